#!/usr/bin/env bash
# dhcp_bench.sh: the console's DHCP server (build/bin/dhcp_host) against ISC Kea under perfdhcp, in two
# network namespaces joined by one veth pair. Two series: internal (the 200 fixed MACs of dhcp_host)
# and external (3,000 random MACs: each guest holds a /28 of its own, and the pool has about 4,000).
# In each round both servers run the series once, in alternating order (ours first, then Kea first in
# the next round), so that neither always runs on the warmer or the quieter machine. A run is an
# uncounted warm-up at 1,000/s, then rates rising by about 1.5x from 1,000 to 16,000 exchanges/s; its
# figure is the highest completed 4-way exchange rate with at most 1 % drops. Prints every step, then
# per series the median and range over the rounds of both servers, the ratio of the medians and the
# median average delay at 1,000/s. Fails unless ours reaches 1.0x Kea in both series and at 1,000/s an
# average delay no higher than Kea's.
#
# Both servers get the same datagrams: perfdhcp sends from the client port 68, and every request
# carries a relay-agent option with the relay-port sub-option (RFC 8357), so that Kea, which takes a
# request with giaddr as relayed, answers at the sender's port as ours does.
#
# ROUNDS (default 3) and PERIOD (seconds per step, default 4) may be set in the environment. Root only;
# never touches the packaged kea-dhcp4-server service; every process it starts it ends by its pid.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "dhcp_bench: needs root (namespaces, port 67)"; exit 1; }
ROUNDS=${ROUNDS:-3}
PERIOD=${PERIOD:-4}

"$root/scripts/deps.sh" --bench
# Only what is missing is built, with at most as many jobs as the machine has cores.
[ -x "$root/build/bin/dhcp_host" ] || "$root/scripts/build.sh" --only dhcp_host >/dev/null

if [ -r /sys/kernel/security/apparmor/profiles ] &&
   grep -q 'kea-dhcp4 (enforce)' /sys/kernel/security/apparmor/profiles; then
  echo "dhcp_bench: AppArmor enforces the packaged kea-dhcp4 profile, which forbids a configuration in a"
  echo "temporary folder; set it to complain mode (aa-complain /usr/sbin/kea-dhcp4) to run this benchmark."
  exit 1
fi

SERVER=10.99.0.1
CLIENT=10.99.0.2
RATES=(1000 1500 2250 3375 5060 7590 11390 16000)
GUESTS=3000
# Option 82 with only the relay-port sub-option (19, length 0). perfdhcp's DISCOVER is 262 bytes;
# with these 4 bytes and option 224 with 32 zero bytes it is exactly 300, the least ours answers.
RELAY_PORT="82,1300"
PAD="224,$(printf '0%.0s' $(seq 64))"

work=$(mktemp -d)
srv="qdbs$$"
cli="qdbc$$"
server_pid=
cleanup() {
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$srv"
ip netns add "$cli"
ip link add bsrv0 netns "$srv" type veth peer name bcli0 netns "$cli"
ip -n "$srv" addr add "$SERVER/16" dev bsrv0
ip -n "$cli" addr add "$CLIENT/16" dev bcli0
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set bsrv0 up
ip -n "$cli" link set bcli0 up

# The fixed MACs of dhcp_host, for perfdhcp -M.
for i in $(seq 0 199); do printf '02:00:00:00:%02x:%02x\n' $((i >> 8)) $((i & 255)); done >"$work/macs.txt"

mkdir -p "$work/kea"
cat >"$work/kea/kea-dhcp4.conf" <<CONF
{ "Dhcp4": {
    "interfaces-config": { "interfaces": [ "bsrv0" ], "dhcp-socket-type": "udp" },
    "lease-database": { "type": "memfile", "persist": false, "lfc-interval": 0 },
    "valid-lifetime": 43200, "renew-timer": 21600, "rebind-timer": 37800,
    "subnet4": [ { "subnet": "10.99.0.0/16", "pools": [ { "pool": "10.99.1.0 - 10.99.235.95" } ],
                   "option-data": [ { "name": "routers", "data": "$SERVER" },
                                    { "name": "domain-name-servers", "data": "$SERVER" } ] } ],
    "loggers": [ { "name": "kea-dhcp4", "output_options": [ { "output": "stdout" } ], "severity": "WARN" } ]
} }
CONF

start_ours() {
  ip netns exec "$srv" "$root/build/bin/dhcp_host" --lan "$SERVER" >"$work/ours.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do grep -q ready "$work/ours.log" && return 0; sleep 0.1; done
  echo "dhcp_bench: dhcp_host did not start"; cat "$work/ours.log"; exit 1
}
start_kea() {
  KEA_LOCKFILE_DIR="$work/kea" KEA_PIDFILE_DIR="$work/kea" \
    ip netns exec "$srv" kea-dhcp4 -c "$work/kea/kea-dhcp4.conf" >"$work/kea.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do ip netns exec "$srv" ss -lun | grep -q ':67 ' && return 0; sleep 0.1; done
  echo "dhcp_bench: kea-dhcp4 did not start"; cat "$work/kea.log"; exit 1
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# step SERVER KIND RATE -> "rate drops% avg_ms max_ms" (perfdhcp counts a NAKed REQUEST as a drop)
step() {
  local server=$1 kind=$2 rate=$3 args=() out="$work/perf.$1.$2.$3"
  [ "$kind" = internal ] && args+=(-M "$work/macs.txt") || args+=(-R "$GUESTS")
  ip netns exec "$cli" perfdhcp -4 -l bcli0 -L 68 -p "$PERIOD" -r "$rate" -o "$RELAY_PORT" -o "$PAD" \
    "${args[@]}" "$SERVER" >"$out" 2>&1 || true
  awk '
    /^Rate:/ { rate = $2 }
    /sent packets:/ { sent += $3 }
    /^drops:/ { drops += $2 }
    /avg delay:/ { avg += $3 }
    /max delay:/ { if ($3 > max) max = $3 }
    END { printf "%.0f %.2f %.3f %.3f\n", rate, sent ? 100 * drops / sent : 100, avg, max }
  ' "$out"
}

# series SERVER KIND ROUND: one run; records its best rate and its average delay at 1,000/s.
declare -A best avg1000
series() {
  local server=$1 kind=$2 round=$3 top=0 got drops avg max
  "start_$server"
  # Not counted: the fixed clients get their remembered addresses and each server its leases, so
  # that the steps measure the steady state.
  step "$server" "$kind" 1000 >/dev/null
  for rate in "${RATES[@]}"; do
    read -r got drops avg max < <(step "$server" "$kind" "$rate")
    printf '%-5s %-6s %-9s %8s %10s %8s %10s %10s\n' "$round" "$server" "$kind" "$rate" "$got" "$drops" "$avg" "$max"
    [ "$rate" = 1000 ] && avg1000[$server.$kind]+="$avg "
    if awk -v d="$drops" 'BEGIN {exit !(d <= 1.0)}'; then
      awk -v a="$got" -v b="$top" 'BEGIN {exit !(a > b)}' && top=$got
    fi
  done
  best[$server.$kind]+="$top "
  stop_server
}

# median and range of a list of numbers -> "median min max"
stats() {
  tr ' ' '\n' <<<"$1" | awk 'NF' | sort -g | awk '
    { v[NR] = $1 }
    END { if (NR == 0) { print "0 0 0"; exit }
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.0f %.0f %.0f\n", m, v[1], v[NR] }'
}
stats3() {
  tr ' ' '\n' <<<"$1" | awk 'NF' | sort -g | awk '
    { v[NR] = $1 }
    END { if (NR == 0) { print "0"; exit }
          printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "dhcp_bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
printf '%-5s %-6s %-9s %8s %10s %8s %10s %10s\n' round server clients target "exch/s" "drops%" "avg ms" "max ms"
for kind in internal external; do
  for round in $(seq "$ROUNDS"); do
    if [ $((round % 2)) = 1 ]; then order=(ours kea); else order=(kea ours); fi
    for server in "${order[@]}"; do series "$server" "$kind" "$round"; done
  done
done
echo "dhcp_bench: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"

echo
printf '%-9s %22s %22s %8s %14s %14s\n' clients "ours median (range)" "kea median (range)" ratio \
  "ours avg@1000" "kea avg@1000"
ok=1
for kind in internal external; do
  read -r om olo ohi < <(stats "${best[ours.$kind]}")
  read -r km klo khi < <(stats "${best[kea.$kind]}")
  oa=$(stats3 "${avg1000[ours.$kind]:-}")
  ka=$(stats3 "${avg1000[kea.$kind]:-}")
  ratio=$(awk -v a="$om" -v b="$km" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  printf '%-9s %22s %22s %8s %14s %14s\n' "$kind" "$om ($olo-$ohi)" "$km ($klo-$khi)" "$ratio" "$oa" "$ka"
  awk -v r="$ratio" 'BEGIN {exit !(r >= 1.0)}' || { echo "$kind: below 1.0x Kea"; ok=0; }
  awk -v a="$oa" -v b="$ka" 'BEGIN {exit !(a <= b)}' || { echo "$kind: average delay at 1,000/s above Kea's"; ok=0; }
done
[ $ok = 1 ] && echo "dhcp_bench: targets reached" || { echo "dhcp_bench: targets missed"; exit 1; }
