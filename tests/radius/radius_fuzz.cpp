// A fuzz entry: reads one datagram from a file (or standard input) and runs the request checks and the
// attribute walks over it, as the server would before serving it. Built under the sanitizers, any read
// outside the datagram aborts.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "console/radius/radius_packet.h"

int main(int argc, char** argv) {
  std::string bytes;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "radius_fuzz: cannot read %s\n", argv[1]);
      return 2;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  if (bytes.size() > qor::RADIUS_MAX_DATAGRAM) bytes.resize(qor::RADIUS_MAX_DATAGRAM);
  const auto packet = qor::AsRadiusBytes(bytes);
  bool messageAuthenticator = false;
  const int authCode = qor::CheckAccessRequest(packet, "secret", messageAuthenticator);
  const int acctCode = qor::CheckAccountingRequest(packet, "secret");
  std::size_t found = 0;
  for (int type = 1; type < 256; ++type) {
    const auto t = static_cast<std::uint8_t>(type);
    if (qor::FindRadiusAttribute(t, packet, 253)) ++found;
    found += qor::CopyRadiusAttribute(t, packet).size();
    if (qor::LocateRadiusAttribute(t, packet)) ++found;
  }
  // The hidden password is decoded from whatever length the walk gives.
  if (const auto hidden = qor::FindRadiusAttribute(qor::ATTR_USER_PASSWORD, packet, 253)) {
    found += qor::RevealUserPassword("secret", *hidden, packet.subspan(4, 16)).value_or("").size();
  }
  if (qor::RadiusLengthMatches(packet)) {
    std::string reply = qor::StartRadiusReply(qor::RADIUS_ACCESS_REJECT, packet);
    qor::FinishAccessReply(reply, packet, "secret", messageAuthenticator);
    found += reply.size() + qor::BuildAccountingResponse(packet, "secret").size();
  }
  std::printf("auth %d accounting %d walked %zu\n", authCode, acctCode, found);
  return 0;
}
