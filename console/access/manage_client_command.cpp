#include "console/access/manage_client_command.h"

#include <cstdint>
#include <vector>

#include "console/common/decimal_text.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"

namespace qor {
namespace {

constexpr std::string_view FRAME_START = "<data=";
constexpr std::string_view FRAME_END = "</data>\r\n";

// One field as the text gives it: its name, and its value from after the "=" up to the next ">"
// (npos when no ">" closes it). spilled: text that is no field stood right after its ">" (a user id
// "a>b" as a careless portal writes it), so its value is not all there.
struct FieldSpan {
  std::string_view name;
  std::size_t valueStart = 0;
  std::size_t valueEnd = std::string_view::npos;
  bool spilled = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of "name=" at at: a name of bytes other than blanks, "<", ">" and "=", then "="; 0 when
// the text there is no field.
std::size_t FieldNameLength(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && text[i] != '=' && text[i] != '<' && text[i] != '>' && !IsBlank(text[i])) ++i;
  return i > at && i < text.size() && text[i] == '=' ? i - at + 1 : 0;
}

// The fields of a command, in the order they start. A field starts only where one can: at the text's
// start, after a ">" or after a blank, tab, CR or LF, a "<" before it allowed, as a portal writes
// "<data=1 ip=10.0.0.5> id=u1>"; never inside a value, which runs from its "=" (or from a "<" that
// opens no field) to the next ">". So a user id "a tm=0", "atm=0" or "a <tm=0" holds no time, and
// a command without its own "tm=" has none. The frame's "<data=" carries the command's byte alone:
// the fields may follow it after a blank.
std::vector<FieldSpan> FindFields(std::string_view text, std::size_t frameAt) {
  std::vector<FieldSpan> fields;
  constexpr std::size_t NONE = std::string_view::npos;
  std::size_t lastClosed = NONE;  // the field whose ">" came last, until another field starts
  bool canStart = true;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i == frameAt) {
      i += FRAME_START.size() + 1;
      canStart = false;
      lastClosed = NONE;
      continue;
    }
    const char c = text[i];
    if (IsBlank(c) || c == '>') {
      // A ">" here ends the frame's "<data=1"; after a field's own ">", it was part of its value.
      if (c == '>' && lastClosed != NONE) fields[lastClosed].spilled = true;
      canStart = true;
      ++i;
      continue;
    }
    const bool opened = c == '<';
    const std::size_t nameAt = opened ? i + 1 : i;
    const std::size_t nameLength = canStart ? FieldNameLength(text, nameAt) : 0;
    if (!opened && nameLength == 0) {
      // Text that is no field: after a field's ">", the rest of a value that held a ">".
      if (lastClosed != NONE) fields[lastClosed].spilled = true;
      canStart = false;
      ++i;
      continue;
    }
    // A field, or a "<" that opens none ("</data>"): either way no field starts before the next ">".
    const std::size_t valueStart = nameAt + nameLength;
    const std::size_t end = text.find('>', valueStart);
    if (nameLength > 0) {
      fields.push_back({text.substr(nameAt, nameLength - 1), valueStart, end});
      lastClosed = fields.size() - 1;
    } else {
      lastClosed = NONE;
    }
    if (end == NONE) break;
    i = end + 1;
    canStart = true;
  }
  return fields;
}

// How many times the field starts. A field given twice has no one value: such a command comes from
// a portal that let a ">" into a value (a user id "x><tm=0" before the real "<tm=3600>").
std::size_t FieldCount(const std::vector<FieldSpan>& fields, std::string_view name) {
  std::size_t n = 0;
  for (const FieldSpan& f : fields) n += f.name == name ? 1 : 0;
  return n;
}

// The value of a field when it is given once, closed by its ">" with nothing spilled after it, and
// has minBytes..maxBytes bytes; nothing otherwise.
std::optional<std::string_view> FieldValue(std::string_view text, const std::vector<FieldSpan>& fields,
                                           std::string_view name, std::size_t minBytes, std::size_t maxBytes) {
  if (FieldCount(fields, name) != 1) return std::nullopt;  // missing, or given twice
  for (const FieldSpan& f : fields) {
    if (f.name != name) continue;
    if (f.valueEnd == std::string_view::npos || f.spilled) return std::nullopt;
    const std::size_t length = f.valueEnd - f.valueStart;
    if (length < minBytes || length > maxBytes) return std::nullopt;
    return text.substr(f.valueStart, length);
  }
  return std::nullopt;
}

std::optional<PortalCommand> Drop(PortalCommandDrop reason, PortalCommandDrop* why) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

bool ReadAddress(std::string_view text, const std::vector<FieldSpan>& fields, PortalCommand& command) {
  const auto value = FieldValue(text, fields, "ip", 1, 15);
  if (!value) return false;
  const auto address = ParseAddress(*value);
  if (!address || *address == 0 || *address == 0xFFFFFFFFu) return false;
  command.address = *address;
  command.addressText = AddressText(*address);
  return true;
}

// A GBK text field converted to UTF-8; nothing when it is missing, out of range or not GBK.
std::optional<std::string> ReadText(std::string_view text, const std::vector<FieldSpan>& fields,
                                   std::string_view name, std::size_t maxBytes) {
  const auto value = FieldValue(text, fields, name, 1, maxBytes);
  if (!value) return std::nullopt;
  return Utf8FromGbkStrict(*value);
}

// A number field that is present with 1-8 bytes (blanks and line ends around the number count); its
// value is set when the text is an amount as the portal writes it (ParsePortalAmount).
struct NumberField {
  std::optional<PortalAmount> value;
};

std::optional<NumberField> ReadNumber(std::string_view text, const std::vector<FieldSpan>& fields,
                                      std::string_view name) {
  // An amount given twice is no amount: refused (and logged) like one that is no number.
  if (FieldCount(fields, name) > 1) return NumberField{};
  const auto value = FieldValue(text, fields, name, 1, 8);
  if (!value) return std::nullopt;
  return NumberField{ParsePortalAmount(*value)};
}

}  // namespace

std::optional<PortalCommand> ParsePortalCommand(std::string_view datagram, PortalCommandDrop* why) {
  if (why != nullptr) *why = PortalCommandDrop::None;
  // The portal writes text; a NUL ends it, as it ends the text the console reads.
  const std::string_view text = datagram.substr(0, datagram.find('\0'));
  const std::size_t start = text.find(FRAME_START);
  if (start == std::string_view::npos || text.find(FRAME_END) == std::string_view::npos) {
    return Drop(PortalCommandDrop::NoFrame, why);
  }
  // One datagram is one command. A second frame cannot be told from a value that let a frame in, nor
  // its fields from the first command's, so neither is done.
  if (text.find(FRAME_START, start + 1) != std::string_view::npos) {
    return Drop(PortalCommandDrop::SeveralCommands, why);
  }
  PortalCommand command;
  const std::vector<FieldSpan> fields = FindFields(text, start);
  const std::size_t kindAt = start + FRAME_START.size();
  const char kind = kindAt < text.size() ? text[kindAt] : '\0';
  if (kind == '1') {
    command.kind = PortalCommand::Kind::Login;
  } else if (kind == '2') {
    command.kind = PortalCommand::Kind::Logout;
  } else if (kind == '3') {
    command.kind = PortalCommand::Kind::TopUp;
  } else {
    return Drop(PortalCommandDrop::UnknownCommand, why);
  }

  if (command.kind != PortalCommand::Kind::TopUp && !ReadAddress(text, fields, command)) {
    return Drop(PortalCommandDrop::BadAddress, why);
  }
  if (command.kind == PortalCommand::Kind::Logout) return command;

  auto userId = ReadText(text, fields, "id", 20);
  if (!userId) return Drop(PortalCommandDrop::BadUserId, why);
  command.userId = std::move(*userId);
  if (command.kind == PortalCommand::Kind::Login) {
    auto userType = ReadText(text, fields, "tp", 8);
    if (!userType) return Drop(PortalCommandDrop::BadUserType, why);
    command.userType = std::move(*userType);
  }
  const auto time = ReadNumber(text, fields, "tm");
  if (!time) return Drop(PortalCommandDrop::BadTime, why);
  const auto flow = ReadNumber(text, fields, "dt");
  if (!flow) return Drop(PortalCommandDrop::BadFlow, why);
  // A value that is not a number is no amount at all: read leniently it would be 0, which for a login
  // means "not metered". Such a command carries no credit, like a negative remaining time.
  if (!time->value || !flow->value) return Drop(PortalCommandDrop::NoCredit, why);
  command.time = time->value->value;
  command.flow = flow->value->value;
  if (command.kind == PortalCommand::Kind::TopUp) return command;
  // A remaining time of 0 means "not metered": one written with a minus sign must not become that,
  // "-0" (a portal's rounding of an account just overdrawn) least of all.
  if (time->value->minusSign || flow->value->minusSign) return Drop(PortalCommandDrop::NoCredit, why);

  const auto mac = FieldValue(text, fields, "mc", 0, 20);
  if (!mac) return Drop(PortalCommandDrop::BadMac, why);
  // Lower-cased after decoding: a GBK trail byte may look like an upper-case letter, UTF-8 never.
  command.mac = Utf8FromGbk(*mac);
  for (char& c : command.mac) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return command;
}

}  // namespace qor
