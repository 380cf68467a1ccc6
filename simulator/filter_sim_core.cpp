#include "simulator/filter_sim_core.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "simulator/sim_bytes.h"

namespace qor::sim {
namespace {

// Directions each group accepts, one bit per direction (groups 5 and 13 do not exist).
constexpr std::uint8_t ALLOWED_DIRECTIONS[DRIVER_GROUP_COUNT] = {
    0x1, 0x3, 0x1, 0x3, 0x3, 0x0, 0x2, 0x2, 0x2, 0x1, 0x1, 0x1, 0x1, 0x0, 0x1, 0x1, 0xE, 0x1, 0x3, 0x3, 0x7,
    0x3, 0x2, 0x3, 0x1, 0x3, 0x1, 0x2, 0x2, 0x3, 0x2, 0x2, 0x2, 0x1, 0x7, 0x3, 0x2, 0x1, 0x2, 0x2, 0x2,
};

// The event queue keeps at most this many records; the oldest give way.
constexpr std::size_t EVENT_QUEUE_MAX = 4096;
constexpr std::size_t LAST_FRAMES_KEPT = 4;

void CloseAll(std::vector<int>& fds) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

std::string ChannelCodeName(std::uint32_t code) {
  switch (code) {
    case IOCTL_DRIVER_REQUEST: return "request";
    case IOCTL_DRIVER_SET_OID: return "set-oid";
    case IOCTL_DRIVER_RESET: return "reset";
    case IOCTL_DRIVER_LIST_ADAPTERS: return "list-adapters";
    case QOR_CHANNEL_WRITE_FRAME: return "write-frame";
    case QOR_CHANNEL_READ_FRAME: return "read-frame";
    default: return {};
  }
}

std::uint32_t ChannelCodeOf(const std::string& name) {
  for (const std::uint32_t c : {IOCTL_DRIVER_REQUEST, IOCTL_DRIVER_SET_OID, IOCTL_DRIVER_RESET,
                                IOCTL_DRIVER_LIST_ADAPTERS, QOR_CHANNEL_WRITE_FRAME, QOR_CHANNEL_READ_FRAME}) {
    if (ChannelCodeName(c) == name) return c;
  }
  return 0;
}

std::string HexOf(const std::uint8_t* data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xF];
  }
  return out;
}

bool ParseHex(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

FilterSimCore::FilterSimCore() = default;

FilterSimCore::~FilterSimCore() {
  if (s_.eventFd >= 0) ::close(s_.eventFd);
}

void FilterSimCore::ConnectionOpened() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++connections_;
}

void FilterSimCore::ConnectionClosed() {
  std::lock_guard<std::mutex> hold(mutex_);
  --connections_;
}

DeviceAnswer FilterSimCore::HandleDeviceMessage(std::span<const std::uint8_t> message, bool truncated,
                                                std::vector<int> descriptors) {
  std::lock_guard<std::mutex> hold(mutex_);
  DeviceAnswer answer;
  if (!truncated && message.size() >= QOR_CHANNEL_REQUEST_HEADER && GetU32(message, 0) == QOR_CHANNEL_MAGIC) {
    const std::uint32_t code = GetU32(message, 4);
    const std::uint32_t length = GetU32(message, 8);
    const auto block = message.subspan(QOR_CHANNEL_REQUEST_HEADER);
    if (code == IOCTL_DRIVER_REQUEST) {
      if (block.size() == length) answer = HandleRequest(block, descriptors);
    } else if (descriptors.empty()) {
      answer = HandleOtherCode(code, length, block);
    }
  }
  // Descriptors the request did not keep (all of them, where none belong) are closed at once.
  CloseAll(descriptors);
  return answer;
}

std::optional<FilterSimCore::Fault> FilterSimCore::TakeFault(std::uint32_t code, int group, int direction,
                                                             int control) {
  for (auto it = s_.faults.begin(); it != s_.faults.end(); ++it) {
    const Fault& f = *it;
    if (f.code != code) continue;
    if (f.group && *f.group != group) continue;
    if (f.direction && *f.direction != direction) continue;
    if (f.control && (group != 0 || *f.control != control)) continue;
    Fault taken = f;
    if (it->remaining && --*it->remaining == 0) s_.faults.erase(it);
    return taken;
  }
  return std::nullopt;
}

DeviceAnswer FilterSimCore::HandleRequest(std::span<const std::uint8_t> block, std::vector<int>& descriptors) {
  DeviceAnswer out;
  if (block.size() < 4) return out;
  const int group = block[1];
  if (group >= DRIVER_GROUP_COUNT || DRIVER_BLOCK_SIZE[group] == 0 || block.size() != DRIVER_BLOCK_SIZE[group]) {
    return out;  // the device call itself fails: the buffer does not fit the group
  }
  const int direction = block[2];
  const std::uint32_t controlCode = group == 0 ? GetU32(block, 4) : 0;
  const int control = group == 0 ? static_cast<int>(std::min<std::uint32_t>(controlCode, 0x7FFFFFFF)) : -1;
  const std::string key = RequestKey(group, direction);
  s_.calls[key]++;
  s_.lastBlocks[key].assign(block.begin(), block.end());
  if (group == 0) {
    s_.calls[ControlKey(controlCode)]++;
    s_.lastBlocks[ControlKey(controlCode)].assign(block.begin(), block.end());
  }

  Bytes answer(block.begin(), block.end());
  const std::size_t statusAt = answer.size() - 4;
  PutU32(answer, statusAt, 0);
  out.result = 1;
  out.bytesReturned = static_cast<std::uint32_t>(answer.size());
  const bool descriptorsBelong = group == 0 && controlCode == DRIVER_START_FILTERING;
  const auto fault = TakeFault(IOCTL_DRIVER_REQUEST, group, direction, control);
  if ((!descriptors.empty() && !descriptorsBelong) || (fault && fault->mode == FaultMode::Status0)) {
    out.block = std::move(answer);  // refused: status 0
    return out;
  }
  if (fault && fault->mode == FaultMode::Error) {
    out.result = 0;
    out.block = std::move(answer);
    return out;
  }
  const bool valid = block[0] == DRIVER_REQUEST_TAG && direction < 8 &&
                     ((ALLOWED_DIRECTIONS[group] >> direction) & 1) != 0 &&
                     (group != 0 || (controlCode >= DRIVER_ADMIT_CLIENT && controlCode <= DRIVER_MODE_REQUEST));
  const bool done = valid && CarryOut(group, direction, answer, descriptors);
  PutU32(answer, statusAt, done ? 1 : 0);
  if (fault && fault->mode == FaultMode::Patch && fault->offset + 4u <= answer.size()) {
    PutU32(answer, fault->offset, fault->value);
  }
  if (fault && fault->mode == FaultMode::Delay) out.delayMs = fault->ms;
  // Garbage: carried out, but the answer's block comes cut to half its length.
  if (fault && fault->mode == FaultMode::Garbage) answer.resize(answer.size() / 2);
  out.block = std::move(answer);
  return out;
}

DeviceAnswer FilterSimCore::HandleOtherCode(std::uint32_t code, std::uint32_t length,
                                            std::span<const std::uint8_t> block) {
  DeviceAnswer out;
  const std::string key = ChannelCodeName(code);
  if (key.empty()) return out;
  const bool shapeOk = code == QOR_CHANNEL_READ_FRAME ? block.empty()
                       : code == IOCTL_DRIVER_SET_OID ? block.size() == DRIVER_OID_BLOCK_SIZE && length == block.size()
                       : code == QOR_CHANNEL_WRITE_FRAME ? block.size() == length && length <= QOR_CHANNEL_MAX_FRAME
                                                         : block.empty() && length == 0;
  if (!shapeOk) return out;
  s_.calls[key]++;
  s_.lastBlocks[key] = Bytes(block.begin(), block.end());
  const auto fault = TakeFault(code, -1, -1, -1);
  if (fault && fault->mode == FaultMode::Error) {
    if (code == IOCTL_DRIVER_SET_OID) out.block.assign(block.begin(), block.end());
    return out;
  }
  out.result = 1;
  switch (code) {
    case IOCTL_DRIVER_SET_OID:
      if (GetU32(block, 0) == DRIVER_OID_PACKET_FILTER && GetU32(block, 4) == 4) s_.packetFilter = GetU32(block, 8);
      out.block.assign(block.begin(), block.end());
      out.bytesReturned = DRIVER_OID_BLOCK_SIZE;
      break;
    case IOCTL_DRIVER_RESET:
      ++s_.resets;
      break;
    case IOCTL_DRIVER_LIST_ADAPTERS:
      out.block = s_.adapterAnswer;
      out.bytesReturned = static_cast<std::uint32_t>(out.block.size());
      break;
    case QOR_CHANNEL_WRITE_FRAME:
      ++s_.framesWritten;
      s_.lastFrames.emplace_back(block.begin(), block.end());
      if (s_.lastFrames.size() > LAST_FRAMES_KEPT) s_.lastFrames.pop_front();
      out.bytesReturned = length;
      break;
    case QOR_CHANNEL_READ_FRAME:
      if (!s_.queuedFrames.empty()) {
        if (s_.queuedFrames.front().size() > length) {
          out.result = 0;  // the caller's buffer is too small; the frame stays queued
          break;
        }
        out.block = std::move(s_.queuedFrames.front());
        s_.queuedFrames.pop_front();
        out.bytesReturned = static_cast<std::uint32_t>(out.block.size());
      }
      break;
  }
  if (fault && fault->mode == FaultMode::Patch && fault->offset + 4u <= out.block.size()) {
    PutU32(out.block, fault->offset, fault->value);
  }
  if (fault && fault->mode == FaultMode::Delay) out.delayMs = fault->ms;
  // Garbage: carried out, but the answer claims more bytes than any caller's buffer holds.
  if (fault && fault->mode == FaultMode::Garbage) out.bytesReturned = 0xFFFFFFFFu;
  return out;
}

// --- the model --------------------------------------------------------------------------------------

bool FilterSimCore::Passed(std::uint32_t address) const {
  const auto host = s_.hosts.find(address);
  const std::optional<Mac> mac = host != s_.hosts.end() ? host->second : std::nullopt;
  // A forbidden MAC never passes, whatever else would let it.
  if (mac && s_.forbiddenSet.count(*mac) != 0) return false;
  const auto client = s_.clients.find(address);
  if (client != s_.clients.end() && client->second.admitted) return true;
  if (host == s_.hosts.end()) return false;
  return (mac && s_.freeSet.count(*mac) != 0) || s_.fixedSet.count(address) != 0;
}

std::vector<FilterSimCore::Listed> FilterSimCore::ListedHosts() {
  std::vector<Listed> out;
  // Both maps are ordered by the address word: merge them in one pass.
  auto host = s_.hosts.begin();
  auto client = s_.clients.begin();
  while (host != s_.hosts.end() || client != s_.clients.end()) {
    const bool takeHost = client == s_.clients.end() || (host != s_.hosts.end() && host->first <= client->first);
    const bool both = takeHost && client != s_.clients.end() && host->first == client->first;
    Listed entry{takeHost ? host->first : client->first, nullptr, nullptr};
    if (takeHost && host->second) entry.mac = &*host->second;
    if (!takeHost || both) entry.client = &client->second;
    bool passed = entry.client != nullptr && entry.client->admitted;
    if (takeHost) {
      passed = passed || (entry.mac != nullptr && s_.freeSet.count(*entry.mac) != 0) || s_.fixedSet.count(entry.address) != 0;
      if (entry.mac != nullptr && s_.forbiddenSet.count(*entry.mac) != 0) passed = false;  // never a forbidden MAC
    }
    if (passed) out.push_back(entry);
    if (takeHost) ++host;
    if (!takeHost || both) ++client;
  }
  if (out.size() > static_cast<std::size_t>(DRIVER_TABLE_ROWS)) out.resize(DRIVER_TABLE_ROWS);
  return out;
}

void FilterSimCore::ForgetClient(std::uint32_t address) {
  const auto it = s_.clients.find(address);
  if (it == s_.clients.end()) return;
  if (it->second.slot >= 0) s_.sessionSlots[static_cast<std::size_t>(it->second.slot)] = Slot{};
  s_.clients.erase(it);
}

void FilterSimCore::SignalEvent() const {
  if (s_.eventFd < 0) return;
  const std::uint64_t one = 1;
  while (::write(s_.eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void FilterSimCore::DrainEvent() const {
  if (s_.eventFd < 0) return;
  // The descriptor shares its file status with the console's: its blocking mode is restored at once.
  const int flags = ::fcntl(s_.eventFd, F_GETFL);
  if (flags < 0) return;
  if ((flags & O_NONBLOCK) == 0) ::fcntl(s_.eventFd, F_SETFL, flags | O_NONBLOCK);
  std::uint64_t v;
  while (::read(s_.eventFd, &v, sizeof v) < 0 && errno == EINTR) {
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(s_.eventFd, F_SETFL, flags);
}

void FilterSimCore::QueueEvent(std::uint8_t type, std::uint32_t value) {
  s_.events.emplace_back(type, value);
  if (s_.events.size() > EVENT_QUEUE_MAX) {
    s_.events.pop_front();
    ++s_.eventsDropped;
  }
  SignalEvent();
}

bool FilterSimCore::Traffic(std::uint32_t address, std::uint32_t down, std::uint32_t up) {
  // The driver sees a translated host's packets before any login: they mark its translation active.
  for (auto& [host, t] : s_.translations) {
    if (host == address || t.translated == address) t.active = true;
  }
  if (!s_.running || !Passed(address)) {
    ++s_.blockedCount;
    s_.blockedBytes += static_cast<std::uint64_t>(down) + up;
    return false;
  }
  Client& c = s_.clients[address];
  c.bytesDown += down;
  c.bytesUp += up;
  c.totalBytes += down + up;
  c.active = true;
  s_.total += down + up;
  return true;
}

bool FilterSimCore::AppendUrl(std::uint32_t address, std::uint32_t time, const std::string& url) {
  // The extension is that of the URL's last path segment, before any query or fragment.
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto scheme = path.find("://");
  if (scheme != std::string::npos) path = path.substr(scheme + 3);
  const auto slash = path.find('/');
  std::string ext;
  if (slash != std::string::npos) {
    const std::string last = path.substr(path.rfind('/') + 1);
    const auto dot = last.rfind('.');
    if (dot != std::string::npos) ext = last.substr(dot + 1);
  }
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (!ext.empty()) {
    std::string list = s_.urlExtensions;
    std::transform(list.begin(), list.end(), list.begin(), [](unsigned char ch) { return std::tolower(ch); });
    std::size_t start = 0;
    while (start <= list.size()) {
      const auto bar = list.find('|', start);
      const std::string item = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      if (item == ext) return false;
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  Client& c = s_.clients[address];
  const bool wasEmpty = c.urlLog.empty();
  c.urlLog.push_back(UrlEntry{time, url});
  if (wasEmpty) QueueEvent(DRIVER_EVENT_URL_LOG, address);
  return true;
}

void FilterSimCore::ResetState() {
  if (s_.eventFd >= 0) ::close(s_.eventFd);
  s_ = State{};
}

}  // namespace qor::sim
