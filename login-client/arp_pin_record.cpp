#include "login-client/arp_pin_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/byte_reader.h"

namespace qor {
namespace {

constexpr std::size_t MAC_DAT_BYTES = ARP_PIN_RECORD_SIZE * MAX_ARP_PIN_RECORDS;

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::vector<ArpPinRecord> ParseArpPinRecords(std::span<const std::uint8_t> bytes) {
  std::vector<ArpPinRecord> records;
  ByteReader reader(bytes.first(std::min(bytes.size(), MAC_DAT_BYTES)));
  while (reader.remaining() >= ARP_PIN_RECORD_SIZE) {
    ArpPinRecord record;
    const auto address = reader.bytes(sizeof record.address);
    std::memcpy(&record.address, address.data(), sizeof record.address);  // kept in network byte order
    const auto mac = reader.bytes(record.mac.size());
    std::copy(mac.begin(), mac.end(), record.mac.begin());
    records.push_back(record);
  }
  return records;
}

std::string SerializeArpPinRecords(const std::vector<ArpPinRecord>& records) {
  ByteWriter out;
  for (std::size_t i = 0; i < records.size() && i < MAX_ARP_PIN_RECORDS; ++i) {
    out.bytes(&records[i].address, sizeof records[i].address);  // already in network byte order
    out.bytes(records[i].mac.data(), records[i].mac.size());
  }
  return out.take();
}

std::vector<ArpPinRecord> ReadMacDat(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::uint8_t data[MAC_DAT_BYTES];
  std::size_t size = 0;
  while (size < sizeof data) {
    const ssize_t n = ::read(fd, data + size, sizeof data - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ParseArpPinRecords(std::span<const std::uint8_t>(data, size));
}

bool CreateMacDat(const std::string& path, const std::vector<ArpPinRecord>& records) {
  if (records.empty()) return false;
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 || errno != ENOENT) return false;
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, SerializeArpPinRecords(records)) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  // link() fails with EEXIST instead of replacing, unlike rename().
  ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
  ::unlink(tmp.c_str());
  if (ok) SyncFolderOf(path);
  return ok;
}

}  // namespace qor
