// upnp_soap_load: the client side of upnp_bench.sh.
//   upnp_soap_load pairs|info|get HOST PORT PATH CLIENT COUNT THREADS
//     Sends COUNT requests to one UPnP gateway at HOST:PORT from THREADS threads at once, one new
//     connection per request ("Connection: close", as upnpc and most stacks call). pairs: COUNT
//     AddPortMapping/DeletePortMapping pairs of WANIPConnection:1 to the control URL PATH, each thread
//     on an external port of its own (40000 + thread) for CLIENT; info: COUNT GetExternalIPAddress
//     calls, which touch no firewall; get: COUNT GETs of the description PATH. Prints one line of
//     NAME=VALUE: calls, failed (no answer or a status other than 200), seconds, rate (calls a second)
//     and client_cpu_s, the client's own CPU, so that the script can show the client was not the limit.
//     Every exchange has a 5 s time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char SERVICE[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

struct Target {
  sockaddr_in address{};
  std::string host;
  std::string path;
  std::string client;
};

std::string Envelope(const std::string& action, const std::string& arguments) {
  return std::string("<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
         action + " xmlns:u=\"" + SERVICE + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>\r\n";
}

std::string SoapRequest(const Target& t, const std::string& action, const std::string& arguments) {
  const std::string body = Envelope(action, arguments);
  return "POST " + t.path + " HTTP/1.1\r\nHost: " + t.host + "\r\nConnection: close\r\n" +
         "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + SERVICE + "#" + action + "\"\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One exchange on a new connection: the answer's status, or -1 without a whole answer.
int Exchange(const Target& t, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int status = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&t.address), sizeof t.address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string answer;
    char buffer[4096];
    std::size_t wanted = std::string::npos;  // header and body length, once the header is whole
    while (answer.size() < wanted) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
      const std::size_t end = answer.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        std::string head = answer.substr(0, end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t length = head.find("\r\ncontent-length:");
        if (length != std::string::npos) wanted = end + 4 + std::strtoul(head.c_str() + length + 17, nullptr, 10);
      }
    }
    const bool whole = wanted == std::string::npos ? !answer.empty() : answer.size() >= wanted;
    if (whole && answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12) status = std::atoi(answer.c_str() + 9);
  }
  ::close(fd);
  return status;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: upnp_soap_load pairs|info|get HOST PORT PATH CLIENT COUNT THREADS\n");
    return 2;
  }
  const std::string mode = argv[1];
  Target t;
  t.address.sin_family = AF_INET;
  t.address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[3])));
  if (::inet_pton(AF_INET, argv[2], &t.address.sin_addr) != 1 || (mode != "pairs" && mode != "info" && mode != "get")) {
    std::fprintf(stderr, "upnp_soap_load: bad mode or address\n");
    return 2;
  }
  t.host = std::string(argv[2]) + ":" + argv[3];
  t.path = argv[4];
  t.client = argv[5];
  const long count = std::atol(argv[6]);
  const int threads = std::max(1, std::atoi(argv[7]));

  std::atomic<long> next{0};
  std::atomic<long> calls{0};
  std::atomic<long> failed{0};
  auto worker = [&](int index) {
    const std::string port = std::to_string(40000 + index);
    const std::string add = SoapRequest(t, "AddPortMapping",
        "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + port + "</NewExternalPort><NewProtocol>TCP</NewProtocol>"
        "<NewInternalPort>" + port + "</NewInternalPort><NewInternalClient>" + t.client + "</NewInternalClient>"
        "<NewEnabled>1</NewEnabled><NewPortMappingDescription>bench</NewPortMappingDescription>"
        "<NewLeaseDuration>0</NewLeaseDuration>");
    const std::string remove = SoapRequest(t, "DeletePortMapping",
        "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + port + "</NewExternalPort><NewProtocol>TCP</NewProtocol>");
    const std::string info = SoapRequest(t, "GetExternalIPAddress", "");
    const std::string get = "GET " + t.path + " HTTP/1.1\r\nHost: " + t.host + "\r\nConnection: close\r\n\r\n";
    while (next.fetch_add(1) < count) {
      if (mode == "pairs") {
        if (Exchange(t, add) != 200) ++failed;
        if (Exchange(t, remove) != 200) ++failed;
        calls += 2;
      } else {
        if (Exchange(t, mode == "info" ? info : get) != 200) ++failed;
        ++calls;
      }
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);
  for (std::thread& th : pool) th.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("calls=%ld failed=%ld seconds=%.6f rate=%.1f client_cpu_s=%.3f\n", calls.load(), failed.load(), seconds,
              seconds > 0 ? static_cast<double>(calls.load()) / seconds : 0.0, CpuSeconds());
  return failed.load() == 0 ? 0 : 1;
}
