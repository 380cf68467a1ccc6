#!/usr/bin/env bash
# upnp_bench.sh (root): the console's UPnP device (build/bin/upnp_host over build/bin/qorfiltersim)
# against Debian's miniupnpd doing the same job, each gateway in network namespaces of its own laid
# out as the namespace test lays them out (client 10.77.0.2 on the LAN veth, 10.77.0.1 the gateway).
# The client is build/bin/upnp_soap_load, THREADS (4) connections at once, so that it is not the limit
# (its own CPU is printed). Each round sends each gateway PAIRS (1,000) AddPortMapping/DeletePortMapping
# pairs, CALLS (2,000) GetExternalIPAddress calls and GETS (1,000) description GETs; after a warm-up,
# ROUNDS (3) rounds alternate which gateway goes first, and each round's figures are printed with the
# medians and the spread. Beside each rate stands the CPU per call of each server (user+system over the
# phase): miniupnpd changes real nftables rules in its namespace, the console the simulator's table,
# so the two port-mapping figures include different firewall work; GetExternalIPAddress touches no
# firewall on either side and compares the HTTP/SOAP handling alone. Then 50 upnpc add/delete pairs,
# the real client, against each. Fails unless the console makes 10x miniupnpd's SOAP port-mapping calls
# per second at 1 ms of CPU per call at most (device and simulator), serves descriptions at least as
# fast and keeps up in the upnpc loop. Every namespace and process it makes goes again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/bench_lib.sh"
[ "$(id -u)" = 0 ] || { echo "upnp_bench: needs root (network namespaces)"; exit 2; }

"$root/scripts/deps.sh" --bench
bench_build upnp_host qorfiltersim upnp_soap_load
bin=$bench_bin
ROUNDS=${ROUNDS:-3}
THREADS=${THREADS:-4}
PAIRS=${PAIRS:-1000}
CALLS=${CALLS:-2000}
GETS=${GETS:-1000}
UPNPC_PAIRS=50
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
sim_pid=$!
for i in $(seq 50); do [ -S "$work/dev/QorMonitor" ] && break; sleep 0.1; done
ip netns exec "upb${tag}qgw" env QOR_HOME="$work/home/" QOR_DEVICE_DIR="$work/dev" \
  "$bin/upnp_host" --lan 10.77.0.1 --wan 11.11.11.11 --allow 10.77.0.2 >"$work/upnp_host.log" 2>&1 &
pids+=($!)
host_pid=$!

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
mini_pid=$!

for i in $(seq 100); do
  grep -q ready "$work/upnp_host.log" && ip netns exec "upb${tag}mgw" ss -ltn | grep -q ':2869' && break
  sleep 0.1
done
grep -q ready "$work/upnp_host.log" || { cat "$work/upnp_host.log"; echo "upnp_host did not start"; exit 1; }

# phase NAME PORT MODE PATH COUNT -> "rate failed device_us_per_call with_sim_us_per_call client_cpu_s latency_ms"
# device: upnp_host or miniupnpd; with_sim adds the simulator for the console (miniupnpd: the same).
phase() {
  local out d0 d1 s0=0 s1=0 pid calls
  if [ "$1" = q ]; then pid=$host_pid; s0=$(bench_cpu_ticks "$sim_pid"); else pid=$mini_pid; fi
  d0=$(bench_cpu_ticks "$pid")
  out=$(ip netns exec "upb$tag$1cli" "$bin/upnp_soap_load" "$3" 10.77.0.1 "$2" "$4" 10.77.0.2 "$5" "$THREADS") || true
  d1=$(bench_cpu_ticks "$pid")
  [ "$1" = q ] && s1=$(bench_cpu_ticks "$sim_pid")
  value() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$out"; }
  calls=$(value calls)
  echo "$(value rate) $(value failed) $(bench_us_per $((d1 - d0)) "${calls:-0}") \
$(bench_us_per $((d1 - d0 + s1 - s0)) "${calls:-0}") $(value client_cpu_s) \
$(awk -v s="$(value seconds)" -v n="${calls:-0}" -v t="$THREADS" 'BEGIN {printf "%.3f", (n > 0 ? 1000 * s * t / n : 0)}')"
}
upnpc_loop() {  # upnpc_loop NAME URL -> "seconds failures"
  local start end fail=0
  start=$(date +%s.%N)
  for i in $(seq $UPNPC_PAIRS); do
    timeout 10 ip netns exec "upb$tag$1cli" upnpc -u "$2" -a @ 5000 6000 TCP >/dev/null 2>&1 || fail=$((fail + 1))
    timeout 10 ip netns exec "upb$tag$1cli" upnpc -u "$2" -d 6000 TCP >/dev/null 2>&1 || fail=$((fail + 1))
  done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v f="$fail" 'BEGIN { printf "%.3f %d\n", b - a, f }'
}

# Warm-up: the first connections, allocations and firewall tables.
for g in q m; do
  if [ $g = q ]; then port=1900 ctl=/ctl/ipconn desc=/igd.xml; else port=2869 ctl=/ctl/IPConn desc=/rootDesc.xml; fi
  phase $g $port pairs $ctl 100 >/dev/null
  phase $g $port info $ctl 200 >/dev/null
  phase $g $port get $desc 100 >/dev/null
done

declare -A v
echo "$(bench_load) at the start; $THREADS connections at once"
echo "miniupnpd changes real nftables rules (its own namespace); the console changes the simulator's table"
printf '%-5s %-9s %10s %6s %9s %9s %10s %7s %7s %9s %10s %7s\n' round gateway "map/s" fail "us/call" "+sim" "ms/call" \
  "info/s" "us/call" "client_s" "GETs/s" "us/GET"
for round in $(seq "$ROUNDS"); do
  for g in $([ $((round % 2)) = 1 ] && echo "q m" || echo "m q"); do
    if [ $g = q ]; then port=1900 ctl=/ctl/ipconn desc=/igd.xml; else port=2869 ctl=/ctl/IPConn desc=/rootDesc.xml; fi
    read -r v[map,$g,$round] v[mapfail,$g,$round] v[mapcpu,$g,$round] v[mapsim,$g,$round] v[mapclient,$g,$round] \
      v[maplat,$g,$round] < <(phase $g $port pairs $ctl "$PAIRS")
    read -r v[info,$g,$round] v[infofail,$g,$round] v[infocpu,$g,$round] _ v[infoclient,$g,$round] _ \
      < <(phase $g $port info $ctl "$CALLS")
    read -r v[get,$g,$round] v[getfail,$g,$round] v[getcpu,$g,$round] _ _ _ < <(phase $g $port get $desc "$GETS")
    printf '%-5s %-9s %10s %6s %9s %9s %10s %7s %7s %9s %10s %7s\n' "$round" "$([ $g = q ] && echo console || echo miniupnpd)" \
      "${v[map,$g,$round]}" "$((v[mapfail,$g,$round] + v[infofail,$g,$round] + v[getfail,$g,$round]))" \
      "${v[mapcpu,$g,$round]}" "${v[mapsim,$g,$round]}" "${v[maplat,$g,$round]}" "${v[info,$g,$round]}" \
      "${v[infocpu,$g,$round]}" "${v[mapclient,$g,$round]}" "${v[get,$g,$round]}" "${v[getcpu,$g,$round]}"
  done
done
column() { local r; for r in $(seq "$ROUNDS"); do echo "${v[$1,$2,$r]}"; done; }
med() { bench_median $(column "$1" "$2"); }
spr() { bench_spread $(column "$1" "$2"); }
fails() { { column mapfail "$1"; column infofail "$1"; column getfail "$1"; } | awk '{s += $1} END {print s + 0}'; }

read -r q_loop q_loop_fail < <(upnpc_loop q http://10.77.0.1:1900/igd.xml)
read -r m_loop m_loop_fail < <(upnpc_loop m http://10.77.0.1:2869/rootDesc.xml)
left=$("$bin/qorfiltersim" ctl --dir "$work/dev" '{"cmd":"dump"}' | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["upnp"]))')
q_cps=$(med map q) m_cps=$(med map m) q_us=$(med mapsim q) q_gps=$(med get q) m_gps=$(med get m)

echo
echo "medians of $ROUNDS alternated rounds after a warm-up (spread: min-max); $(bench_load) at the end"
printf '%-44s %16s %16s %8s\n' "" "console" "miniupnpd" "ratio"
printf '%-44s %16s %16s %8s\n' "SOAP port-mapping calls/s" "$q_cps" "$m_cps" "$(bench_ratio "$q_cps" "$m_cps")"
printf '%-44s %16s %16s\n' "  spread" "$(spr map q)" "$(spr map m)"
printf '%-44s %16s %16s\n' "  server CPU us/call" "$(med mapcpu q)" "$(med mapcpu m)"
printf '%-44s %16s %16s\n' "    with the firewall work (sim / nftables)" "$q_us" "$(med mapcpu m)"
printf '%-44s %16s %16s\n' "  answer time ms/call (one connection)" "$(med maplat q)" "$(med maplat m)"
printf '%-44s %16s %16s %8s\n' "GetExternalIPAddress calls/s (no firewall)" "$(med info q)" "$(med info m)" \
  "$(bench_ratio "$(med info q)" "$(med info m)")"
printf '%-44s %16s %16s %8s\n' "  server CPU us/call (HTTP/SOAP alone)" "$(med infocpu q)" "$(med infocpu m)" \
  "$(bench_ratio "$(med infocpu q)" "$(med infocpu m)")"
printf '%-44s %16s %16s %8s\n' "description GETs/s" "$q_gps" "$m_gps" "$(bench_ratio "$q_gps" "$m_gps")"
printf '%-44s %16s %16s\n' "  server CPU us/GET" "$(med getcpu q)" "$(med getcpu m)"
printf '%-44s %16s %16s\n' "client CPU s per port-mapping run" "$(med mapclient q)" "$(med mapclient m)"
printf '%-44s %16s %16s\n' "failed calls" "$(fails q)" "$(fails m)"
printf '%-44s %16s %16s %8s\n' "upnpc $UPNPC_PAIRS add/delete pairs (s)" "$q_loop" "$m_loop" "$(bench_ratio "$m_loop" "$q_loop")"
printf '%-44s %16s %16s\n' "upnpc failures" "$q_loop_fail" "$m_loop_fail"
printf '%-44s %16s\n' "driver entries left" "$left"

ok=1
awk -v a="$q_cps" -v b="$m_cps" 'BEGIN { exit !(a >= 10 * b) }' || { echo "SOAP below 10x miniupnpd"; ok=0; }
awk -v a="$q_us" 'BEGIN { exit !(a <= 1000) }' || { echo "SOAP above 1 ms of CPU per call"; ok=0; }
awk -v a="$q_gps" -v b="$m_gps" 'BEGIN { exit !(a >= b) }' || { echo "description GETs slower than miniupnpd"; ok=0; }
awk -v a="$q_loop" -v b="$m_loop" 'BEGIN { exit !(a <= b) }' || { echo "upnpc loop slower than miniupnpd"; ok=0; }
[ "$(fails q)" = 0 ] && [ "$q_loop_fail" = 0 ] || { echo "calls failed"; ok=0; }
[ "$left" = 0 ] || { echo "driver entries left"; ok=0; }
[ $ok = 1 ] && echo "upnp_bench: targets reached" || { echo "upnp_bench: targets missed"; exit 1; }
