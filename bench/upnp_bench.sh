#!/usr/bin/env bash
# upnp_bench.sh (root): the console's UPnP device (build/bin/upnp_host over build/bin/qorfiltersim)
# against Debian's miniupnpd doing the same job, each gateway in network namespaces of its own laid
# out as the namespace test lays them out (client 10.77.0.2 on the LAN veth, 10.77.0.1 the gateway).
# Runs bench/upnp_soap_load.py (1,000 SOAP calls and 300 description GETs) and 50 upnpc add/delete
# pairs against each from its client namespace, prints the figures side by side and fails unless the
# console makes 10x miniupnpd's SOAP calls per second at 1 ms per call at most, serves descriptions
# at least as fast and keeps up in the upnpc loop. Every namespace and process it makes goes again.
# QOR_BENCH_BUILD names another build folder (its bin/ is used as it stands, nothing is built).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "upnp_bench: needs root (network namespaces)"; exit 2; }

if [ -z "${QOR_BENCH_BUILD:-}" ]; then
  "$root/scripts/deps.sh" --bench
  "$root/scripts/build.sh" --only upnp_host qorfiltersim >/dev/null
fi
bin="${QOR_BENCH_BUILD:-$root/build}/bin"
PAIRS=50
tag=$$

work=$(mktemp -d)
pids=()
namespaces=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for n in "${namespaces[@]}"; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# gateway NAME: namespaces gw, cli and out of the layout, the WAN side with a public address too.
gateway() {
  local gw="upb$tag$1gw" cli="upb$tag$1cli" out="upb$tag$1out"
  for n in "$gw" "$cli" "$out"; do ip netns add "$n"; namespaces+=("$n"); done
  ip -n "$gw" link set lo up
  ip -n "$gw" link add lan0 type veth peer name cli0 netns "$cli"
  ip -n "$gw" link add wan0 type veth peer name out0 netns "$out"
  ip -n "$gw" addr add 10.77.0.1/24 dev lan0
  ip -n "$gw" addr add 11.11.11.11/32 dev wan0
  ip -n "$gw" addr add 10.77.1.1/24 dev wan0
  ip -n "$gw" link set lan0 up
  ip -n "$gw" link set wan0 up
  ip netns exec "$gw" sysctl -qw net.ipv4.ip_forward=1
  ip -n "$cli" link set lo up
  ip -n "$cli" addr add 10.77.0.2/24 dev cli0
  ip -n "$cli" link set cli0 up
  ip -n "$cli" route add default via 10.77.0.1
  ip -n "$out" link set lo up
  ip -n "$out" addr add 10.77.1.2/24 dev out0
  ip -n "$out" link set out0 up
  ip -n "$out" route add default via 10.77.1.1
}
gateway q
gateway m

# The console: the simulator in the default namespace (its socket path reaches across), the device
# in its gateway namespace with the shipped documents.
mkdir -p "$work/dev" "$work/home"
cp "$bin/igd.xml" "$bin/conn.xml" "$bin/igd.gif" "$work/home/"
"$bin/qorfiltersim" --dir "$work/dev" >"$work/sim.log" 2>&1 &
pids+=($!)
for i in $(seq 50); do [ -S "$work/dev/QorMonitor" ] && break; sleep 0.1; done
ip netns exec "upb${tag}qgw" env QOR_HOME="$work/home/" QOR_DEVICE_DIR="$work/dev" \
  "$bin/upnp_host" --lan 10.77.0.1 --wan 11.11.11.11 --allow 10.77.0.2 >"$work/upnp_host.log" 2>&1 &
pids+=($!)

# miniupnpd: its nftables chains in the inet family first, then the daemon in the foreground.
ip netns exec "upb${tag}mgw" nft -f - <<'NFT'
table inet filter {
  chain miniupnpd { }
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
}
table inet nat {
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
}
NFT
cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=lan0
port=2869
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
lease_file=$work/miniupnpd.leases
upnp_table_name=filter
upnp_nat_table_name=nat
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
ip netns exec "upb${tag}mgw" miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" \
  >"$work/miniupnpd.log" 2>&1 &
pids+=($!)

for i in $(seq 100); do
  grep -q ready "$work/upnp_host.log" && ip netns exec "upb${tag}mgw" ss -ltn | grep -q ':2869' && break
  sleep 0.1
done
grep -q ready "$work/upnp_host.log" || { cat "$work/upnp_host.log"; echo "upnp_host did not start"; exit 1; }

load() {  # load NAME PORT CONTROL DESC -> "calls_per_s us_per_call gets_per_s failures"
  local out
  out=$(ip netns exec "upb$tag$1cli" python3 "$root/bench/upnp_soap_load.py" --host 10.77.0.1 --port "$2" \
        --control "$3" --desc "$4" --client 10.77.0.2) || true
  awk '{ printf "%.1f %.1f %.1f %d\n", $2 / $4, 1e6 * $4 / $2, $6 / $8, $10 }' <<<"$out"
}
upnpc_loop() {  # upnpc_loop NAME URL -> "seconds failures"
  local start end fail=0
  start=$(date +%s.%N)
  for i in $(seq $PAIRS); do
    timeout 10 ip netns exec "upb$tag$1cli" upnpc -u "$2" -a @ 5000 6000 TCP >/dev/null 2>&1 || fail=$((fail + 1))
    timeout 10 ip netns exec "upb$tag$1cli" upnpc -u "$2" -d 6000 TCP >/dev/null 2>&1 || fail=$((fail + 1))
  done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v f="$fail" 'BEGIN { printf "%.3f %d\n", b - a, f }'
}

read -r q_cps q_us q_gps q_fail < <(load q 1900 /ctl/ipconn /igd.xml)
read -r m_cps m_us m_gps m_fail < <(load m 2869 /ctl/IPConn /rootDesc.xml)
read -r q_loop q_loop_fail < <(upnpc_loop q http://10.77.0.1:1900/igd.xml)
read -r m_loop m_loop_fail < <(upnpc_loop m http://10.77.0.1:2869/rootDesc.xml)
left=$("$bin/qorfiltersim" ctl --dir "$work/dev" '{"cmd":"dump"}' | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["upnp"]))')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '%-30s %14s %14s %8s\n' "" "console" "miniupnpd" "ratio"
printf '%-30s %14s %14s %8s\n' "SOAP calls/s" "$q_cps" "$m_cps" "$(ratio "$q_cps" "$m_cps")"
printf '%-30s %14s %14s\n' "SOAP us/call" "$q_us" "$m_us"
printf '%-30s %14s %14s %8s\n' "description GETs/s" "$q_gps" "$m_gps" "$(ratio "$q_gps" "$m_gps")"
printf '%-30s %14s %14s\n' "failed calls" "$q_fail" "$m_fail"
printf '%-30s %14s %14s %8s\n' "upnpc $PAIRS add/delete pairs (s)" "$q_loop" "$m_loop" "$(ratio "$m_loop" "$q_loop")"
printf '%-30s %14s %14s\n' "upnpc failures" "$q_loop_fail" "$m_loop_fail"
printf '%-30s %14s\n' "driver entries left" "$left"

ok=1
awk -v a="$q_cps" -v b="$m_cps" 'BEGIN { exit !(a >= 10 * b) }' || { echo "SOAP below 10x miniupnpd"; ok=0; }
awk -v a="$q_us" 'BEGIN { exit !(a <= 1000) }' || { echo "SOAP above 1 ms per call"; ok=0; }
awk -v a="$q_gps" -v b="$m_gps" 'BEGIN { exit !(a >= b) }' || { echo "description GETs slower than miniupnpd"; ok=0; }
awk -v a="$q_loop" -v b="$m_loop" 'BEGIN { exit !(a <= b) }' || { echo "upnpc loop slower than miniupnpd"; ok=0; }
[ "$q_fail" = 0 ] && [ "$q_loop_fail" = 0 ] || { echo "calls failed"; ok=0; }
[ "$left" = 0 ] || { echo "driver entries left"; ok=0; }
[ $ok = 1 ] && echo "upnp_bench: targets reached" || { echo "upnp_bench: targets missed"; exit 1; }
