#include "console/upnp/ssdp_response.h"

#include <string>

namespace qor {
namespace {

constexpr std::string_view ROOT_DEVICE = "upnp:rootdevice";
constexpr std::string_view IGD_TARGET = "urn:schemas-upnp-org:device:internetgatewaydevice:1";
constexpr std::string_view WANIP_TARGET = "urn:schemas-upnp-org:service:wanipconnection:1";
constexpr std::string_view IGD_TYPE = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr std::string_view WANIP_TYPE = "urn:schemas-upnp-org:service:WANIPConnection:1";

std::string LowerAsciiUntilNul(const QByteArray& bytes) {
  std::string text;
  text.reserve(static_cast<std::size_t>(bytes.size()));
  for (const char c : bytes) {
    if (c == '\0') break;
    text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return text;
}

}  // namespace

QByteArray BuildSsdpResponse(const QByteArray& request, std::string_view lanText) {
  const std::string text = LowerAsciiUntilNul(request);
  if (text.find("\r\n\r\n") == std::string::npos) return {};
  if (!text.starts_with("m-search * http/1.1\r\n")) return {};
  // One blank after the colon or none; the clients in the field write one of the two.
  if (text.find("\r\nman: \"ssdp:discover\"\r\n") == std::string::npos &&
      text.find("\r\nman:\"ssdp:discover\"\r\n") == std::string::npos) {
    return {};
  }
  std::size_t start = text.find("\r\nst: ");
  if (start != std::string::npos) {
    start += 6;
  } else {
    start = text.find("\r\nst:");
    if (start == std::string::npos) return {};
    start += 5;
  }
  const std::size_t end = text.find("\r\n", start);
  if (end == std::string::npos) return {};
  const std::string_view target(text.data() + start, end - start);
  std::string_view type;
  if (target == ROOT_DEVICE || target == IGD_TARGET) {
    // The root device is answered with the device type, which is what the clients look for.
    type = IGD_TYPE;
  } else if (target == WANIP_TARGET) {
    type = WANIP_TYPE;
  } else {
    return {};
  }
  std::string answer;
  answer.reserve(320);
  answer.append("HTTP/1.1 200 OK\r\nST: ").append(type).append("\r\n");
  answer.append("CACHE-CONTROL: max-age=1800\r\nEXT:\r\n");
  answer.append("LOCATION: http://").append(lanText).append(":1900/igd.xml\r\n");
  answer.append("SERVER: ").append(UPNP_SERVER_TEXT).append("\r\n");
  answer.append("USN: ").append(UPNP_DEVICE_UUID).append("::").append(type).append("\r\n\r\n");
  return QByteArray(answer.data(), static_cast<qsizetype>(answer.size()));
}

bool SsdpDatagramCounts(bool onDeviceSocket, unsigned arrivalIndex, unsigned lanIndex, bool senderAdmitted) {
  // The LAN address is reachable from the WAN side as well; such a datagram reports the WAN
  // interface's index and gets no answer, so nobody outside can use the device as a reflector.
  return onDeviceSocket && lanIndex != 0 && arrivalIndex == lanIndex && senderAdmitted;
}

}  // namespace qor
