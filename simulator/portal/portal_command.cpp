#include "simulator/portal/portal_command.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console/common/gbk.h"

namespace qor::portalsim {
namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

bool ToSockaddr(const std::string& text, std::uint16_t port, sockaddr_in& out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return ::inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

}  // namespace

std::string PortalCommandText(std::string_view command,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text = "<data=" + std::string(command) + ">";
  for (const auto& [name, value] : fields) text += "<" + name + "=" + value + ">";
  text += "</data>\r\n";
  return GbkFromUtf8(text);
}

bool SendDatagramFrom(const std::string& from, const std::string& to, std::uint16_t port, std::string_view bytes,
                      std::string* error) {
  sockaddr_in source{};
  sockaddr_in target{};
  if (!ToSockaddr(from, 0, source)) return Fail(error, "source address '" + from + "' is not dotted IPv4");
  if (!ToSockaddr(to, port, target)) return Fail(error, "target address '" + to + "' is not dotted IPv4");
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(error, std::string("socket: ") + std::strerror(errno));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
  if (!ok) {
    Fail(error, "bind " + from + ": " + std::strerror(errno));
  } else {
    const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    ok = n == static_cast<ssize_t>(bytes.size());
    if (!ok) Fail(error, std::string("sendto: ") + std::strerror(errno));
  }
  ::close(fd);
  return ok;
}

}  // namespace qor::portalsim
