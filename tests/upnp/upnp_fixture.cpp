#include "tests/upnp/upnp_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

#include "tests/access/captive_test_util.h"
#include "tests/support/paths.h"

namespace qor::test {

std::string FreeUpnpLoopback() {
  const int pid = static_cast<int>(::getpid());
  for (int i = 0; i < 250; ++i) {
    const int n = (pid + i * 7919) % 62500;
    const std::string address = "127.19." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1900);
    a.sin_addr.s_addr = Ip(address);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    if (free) return address;
  }
  return "127.19.0.1";
}

void CopyUpnpData(const std::string& folder) {
  for (const char* name : {"igd.xml", "conn.xml", "igd.gif"}) {
    std::filesystem::copy_file(SourceDir() + "/console/upnp/data/" + name, folder + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

std::string SoapRequest(const std::string& action, const std::string& args, const std::string& prefix) {
  const std::string body =
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><" +
      prefix + ":" + action + " xmlns:" + prefix + "=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + args +
      "</" + prefix + ":" + action + "></s:Body></s:Envelope>\r\n";
  return "POST /ctl/ipconn HTTP/1.1\r\nHOST: 127.0.0.1:1900\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:WANIPConnection:1#" +
         action + "\"\r\n\r\n" + body;
}

std::string AddArgs(const std::string& externalPort, const std::string& protocol, const std::string& client,
                    const std::string& internalPort, const std::string& description, const std::string& lease,
                    const std::string& remote, const std::string& enabled) {
  return "<NewRemoteHost>" + remote + "</NewRemoteHost><NewExternalPort>" + externalPort +
         "</NewExternalPort><NewProtocol>" + protocol + "</NewProtocol><NewInternalPort>" + internalPort +
         "</NewInternalPort><NewInternalClient>" + client + "</NewInternalClient><NewEnabled>" + enabled +
         "</NewEnabled><NewPortMappingDescription>" + description +
         "</NewPortMappingDescription><NewLeaseDuration>" + lease + "</NewLeaseDuration>";
}

std::string KeyArgs(const std::string& externalPort, const std::string& protocol, const std::string& remote) {
  return "<NewRemoteHost>" + remote + "</NewRemoteHost><NewExternalPort>" + externalPort +
         "</NewExternalPort><NewProtocol>" + protocol + "</NewProtocol>";
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string BodyOf(const std::string& answer) {
  const std::size_t blank = answer.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : answer.substr(blank + 4);
}

bool WellFormed(const std::string& xml, const TempHome& home) {
  EXPECT_TRUE(HavePeer("xmllint")) << "xmllint (libxml2-utils) is missing";
  home.Write("check.xml", xml);
  const PeerResult r = RunPeer("xmllint", {"--noout", home.File("check.xml")});
  if (r.exitCode != 0) ADD_FAILURE() << r.err << "\n" << xml;
  return r.exitCode == 0;
}

void UpnpTest::SetUp() {
  CopyUpnpData(home_.Path());
  lan_ = FreeUpnpLoopback();
  view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
  view_->OnInitialUpdate();
  ASSERT_TRUE(view_->DriverOpen()) << "the simulator does not answer";
  view_->Basic().lanAddress = lan_;
  view_->Basic().mode = 0;
  view_->Basic().upnp = 1;
}

void UpnpTest::TearDown() { view_.reset(); }

void UpnpTest::StartDevice(const std::string& wan) {
  Device().Start(view_->ProgramFolderPath(), lan_, wan);
  Device().AllowClient(Ip("127.0.0.1"));
}

std::string UpnpTest::Request(const std::string& raw, const std::string& peer) {
  std::string lowered = raw;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const HttpOutcome o = Device().HandleHttpRequest(lowered, peer);
  if (o.kind == HttpOutcome::NOT_DONE) return "(waiting)";
  if (o.kind == HttpOutcome::DONE_SILENT) return "(silent)";
  return o.answer.toStdString();
}

int UpnpTest::Count(const std::string& address) {
  for (const UpnpClient& c : Device().Clients()) {
    if (c.address == Ip(address)) return c.mappingCount;
  }
  return -1;
}

void UpnpTest::Sim(const std::string& json) {
  const QJsonObject a = sim_.Control(json);
  ASSERT_TRUE(a.value("ok").toBool()) << json << " " << QJsonDocument(a).toJson().toStdString();
}

}  // namespace qor::test
