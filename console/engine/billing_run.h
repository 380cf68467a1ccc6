#pragma once
// One run of billing: the settings it started with and what its start brought up. The stop takes
// down exactly what is recorded here, so settings changed while billing runs (by a settings command
// or remotely) can neither leave a port bound nor keep billing from stopping.

#include <cstdint>
#include <string>

#include "console/common/basic_config.h"

namespace qor {

class CBillingRun {
 public:
  // The settings of the start.
  BasicConfig basic;                 // config.txt as it was at the start
  std::uint32_t lanAddress = 0;      // line 1 converted, network byte order
  int loginType = 1;                 // 0 portal UDP commands, else the database queue
  std::string portalHostForDns;      // the DNS responder's answer
  std::string portalBaseUrl;         // the portal client's base URL
  std::string portalHostForListener; // the host the portal command listener accepts
  int refreshInterval = 3;           // timer 1's period and the rates' divisor, seconds (at least 1)
  bool arpProbing = false;           // timer 2 probes by ARP (else it counts idle rounds)
  int timer2Seconds = 5;             // timer 2's period

  // What the start brought up; each is set only when its step succeeded.
  bool database = false;       // the database connected
  bool event = false;          // the driver's eventfd made
  bool filtering = false;      // the driver filters
  bool visitLog = false;       // the visit log opened
  bool timer1 = false;
  bool timer2 = false;
  bool timer3 = false;
  bool timer5 = false;
  bool redirect = false;       // the HTTP redirect listens
  bool dnsResponder = false;   // the captive DNS responder runs
  bool plugPlaySocket = false; // the UDP socket on port 11113
  bool dhcp = false;
  bool portalClient = false;
  bool radius = false;
  bool eventThread = false;
  bool portalListener = false;
  bool loginServer = false;
  bool pppoe = false;

  int eventFd = -1;  // the view's copy of the driver's event; the event thread holds its own
};

}  // namespace qor
