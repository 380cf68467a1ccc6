#include "tests/pppoe/pap_peer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/paths.h"

namespace qor::test {

std::string PapPeerScript() { return SourceDir() + "/tests/pppoe/pap_peer.py"; }

bool ScapyAvailable(std::string* why) {
  static const int status = std::system("/usr/bin/python3 -c 'import scapy.all' >/dev/null 2>&1");
  if (status != 0 && why != nullptr) *why = "python3-scapy is not installed (scripts/deps.sh installs it)";
  return status == 0;
}

std::vector<std::string> RunPapPeer(const std::string& command, const std::vector<std::string>& lines) {
  char inputPath[] = "/tmp/pap_peer_inXXXXXX";
  const int fd = ::mkstemp(inputPath);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  ::close(fd);
  {
    std::ofstream input(inputPath);
    for (const std::string& line : lines) input << line << "\n";
  }
  const std::string shell = "/usr/bin/python3 '" + PapPeerScript() + "' " + command + " < '" + inputPath + "'";
  std::vector<std::string> output;
  FILE* pipe = ::popen(shell.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe != nullptr) {
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << shell;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      output.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  ::unlink(inputPath);
  EXPECT_EQ(output.size(), lines.size()) << command;
  return output;
}

std::vector<JunkPapRequest> JunkPapRequests(int count, char separator, const std::string& account) {
  std::mt19937 random(31);
  std::vector<JunkPapRequest> requests;
  for (int i = 0; i < count; ++i) {
    JunkPapRequest r;
    r.mac = "02";  // locally administered
    for (int octet = 0; octet < 5; ++octet) {
      r.mac += separator;
      r.mac += ToHex(std::string(1, static_cast<char>(random() & 0xFF)));
    }
    r.peerId = i % 4 == 0 ? "junk" + std::to_string(i) : i % 4 == 3 ? std::string(21, 'j') : account;
    r.password = i % 4 == 1 ? "guess" + std::to_string(i) : i % 4 == 2 ? "" : "pw";
    requests.push_back(std::move(r));
  }
  return requests;
}

std::string ToHex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace qor::test
