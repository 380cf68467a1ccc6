#!/usr/bin/env bash
# deps.sh [--bench]: installs the Debian packages the project needs; only the missing ones, and nothing
# on a second run. With --bench it also installs the peers the benchmark scripts compare against.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
  libmariadb-dev mariadb-server mariadb-client libssl-dev fonts-wqy-microhei util-linux
  # DHCP clients of the DHCP server's namespace tests.
  isc-dhcp-client udhcpc
  # Peers of the network tests: dig, curl, raw streams, nft for the namespace steering, ip netns.
  bind9-dnsutils curl socat nftables iproute2
  desktop-file-utils ifupdown
  # The installer's units are checked with systemd-analyze and enabled offline with systemctl --root.
  systemd
  # A real X server and a scripted operator for the desktop-only paths of the programs.
  xvfb xdotool
  # The PPPoE tests build and dissect PAP frames with scapy.
  python3-scapy
  # The remote-management proof test computes the proof with the openssl command line.
  openssl
  # The UPnP device's peers: upnpc maps ports, xmllint checks the answers, python3 sends raw searches.
  miniupnpc libxml2-utils python3
  # RADIUS peers: radclient and radtest, eapol_test.
  freeradius-utils eapoltest
)

# Reference servers and load generators of bench/*.sh; never needed by the tests.
BENCH_PACKAGES=(
  dnsperf apache2-utils nginx-light dnsmasq-base
  # bench/captive_bench.sh: nginx answers with the console's bytes through its echo and headers-more
  # modules.
  libnginx-mod-http-echo libnginx-mod-http-headers-more-filter
  # bench/dhcp_bench.sh: ISC Kea and its perfdhcp.
  kea-admin kea-dhcp4-server
  # bench/upnp_bench.sh: the reference UPnP daemon alone (no service, no debconf) and python3 for
  # reading the simulator's state.
  miniupnpd-nftables python3
  # bench/radius_bench.sh: FreeRADIUS, reading the accounts from MariaDB through its SQL module.
  freeradius freeradius-mysql
)

wanted=("${PACKAGES[@]}")
[ "${1:-}" = "--bench" ] && wanted+=("${BENCH_PACKAGES[@]}")

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps.sh: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
