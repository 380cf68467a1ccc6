#include "console/access/manage_client_command.h"

#include <cstdint>

#include "console/common/decimal_text.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"

namespace qor {
namespace {

constexpr std::string_view FRAME_START = "<data=";
constexpr std::string_view FRAME_END = "</data>\r\n";

// Whether "name=" at this place starts a field: it stands (a "<" before it allowed) at the start of
// the text, after the ">" that ends the field before it, or after a blank, tab, CR or LF, as a portal
// writes "<data=1 ip=10.0.0.5> id=u1>". Elsewhere it lies inside another field's value, such as a
// user id "atm=0", which must not stand for the time.
bool StartsField(std::string_view text, std::size_t at) {
  std::size_t i = at;
  if (i > 0 && text[i - 1] == '<') --i;
  if (i == 0) return true;
  const char before = text[i - 1];
  return before == '>' || before == ' ' || before == '\t' || before == '\r' || before == '\n';
}

// Where "name=" first starts a field at or after from; npos when nowhere.
std::size_t FieldAt(std::string_view text, const std::string& key, std::size_t from) {
  std::size_t at = text.find(key, from);
  while (at != std::string_view::npos && !StartsField(text, at)) at = text.find(key, at + 1);
  return at;
}

// Whether the field starts more than once. A field given twice has no one value: such a command
// comes from a portal that let a ">" into a value (a user id "x><tm=0" before the real "<tm=3600>").
bool FieldTwice(std::string_view text, std::string_view name) {
  const std::string key = std::string(name) + "=";
  const std::size_t at = FieldAt(text, key, 0);
  return at != std::string_view::npos && FieldAt(text, key, at + key.size()) != std::string_view::npos;
}

// The value of a field: the text after the "name=" that starts a field up to the next ">", when it
// has minBytes..maxBytes bytes and the field is given once; nothing otherwise.
std::optional<std::string_view> FieldValue(std::string_view text, std::string_view name, std::size_t minBytes,
                                           std::size_t maxBytes) {
  const std::string key = std::string(name) + "=";
  const std::size_t at = FieldAt(text, key, 0);
  if (at == std::string_view::npos || FieldAt(text, key, at + key.size()) != std::string_view::npos) {
    return std::nullopt;  // missing, or given twice
  }
  const std::size_t start = at + key.size();
  const std::size_t end = text.find('>', start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t length = end - start;
  if (length < minBytes || length > maxBytes) return std::nullopt;
  return text.substr(start, length);
}

std::optional<PortalCommand> Drop(PortalCommandDrop reason, PortalCommandDrop* why) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

bool ReadAddress(std::string_view text, PortalCommand& command) {
  const auto value = FieldValue(text, "ip", 1, 15);
  if (!value) return false;
  const auto address = ParseAddress(*value);
  if (!address || *address == 0 || *address == 0xFFFFFFFFu) return false;
  command.address = *address;
  command.addressText = AddressText(*address);
  return true;
}

// A GBK text field converted to UTF-8; nothing when it is missing, out of range or not GBK.
std::optional<std::string> ReadText(std::string_view text, std::string_view name, std::size_t maxBytes) {
  const auto value = FieldValue(text, name, 1, maxBytes);
  if (!value) return std::nullopt;
  return Utf8FromGbkStrict(*value);
}

// A number field that is present with 1-8 bytes (blanks and line ends around the number count); its
// value is set when the text is an amount as the portal writes it (ParsePortalAmount).
struct NumberField {
  std::optional<PortalAmount> value;
};

std::optional<NumberField> ReadNumber(std::string_view text, std::string_view name) {
  // An amount given twice is no amount: refused (and logged) like one that is no number.
  if (FieldTwice(text, name)) return NumberField{};
  const auto value = FieldValue(text, name, 1, 8);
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

  if (command.kind != PortalCommand::Kind::TopUp && !ReadAddress(text, command)) {
    return Drop(PortalCommandDrop::BadAddress, why);
  }
  if (command.kind == PortalCommand::Kind::Logout) return command;

  auto userId = ReadText(text, "id", 20);
  if (!userId) return Drop(PortalCommandDrop::BadUserId, why);
  command.userId = std::move(*userId);
  if (command.kind == PortalCommand::Kind::Login) {
    auto userType = ReadText(text, "tp", 8);
    if (!userType) return Drop(PortalCommandDrop::BadUserType, why);
    command.userType = std::move(*userType);
  }
  const auto time = ReadNumber(text, "tm");
  if (!time) return Drop(PortalCommandDrop::BadTime, why);
  const auto flow = ReadNumber(text, "dt");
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

  const auto mac = FieldValue(text, "mc", 0, 20);
  if (!mac) return Drop(PortalCommandDrop::BadMac, why);
  // Lower-cased after decoding: a GBK trail byte may look like an upper-case letter, UTF-8 never.
  command.mac = Utf8FromGbk(*mac);
  for (char& c : command.mac) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return command;
}

}  // namespace qor
