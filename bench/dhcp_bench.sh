#!/usr/bin/env bash
# dhcp_bench.sh: the console's DHCP server (build/bin/dhcp_host) against ISC Kea under perfdhcp, in two
# network namespaces joined by one veth pair. For each server and client kind (internal: the 200 fixed
# MACs; external: 20,000 random MACs) the rate rises by about 1.5x from 1,000 to 16,000 exchanges/s;
# prints completed 4-way exchanges/s, drops and the average and maximum delays, then the highest rate
# each reached with at most 1 % drops. Fails unless ours reaches 1.5x Kea's internal rate, 1.0x its
# external rate, and at 1,000/s an average delay no higher than Kea's. Each series follows an uncounted
# warm-up round. Root only; never touches the packaged kea-dhcp4-server service; every process it
# starts it ends by its pid.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "dhcp_bench: needs root (namespaces, port 67)"; exit 1; }

"$root/scripts/deps.sh" --bench
[ -x "$root/build/bin/dhcp_host" ] || "$root/scripts/build.sh" >/dev/null

if [ -r /sys/kernel/security/apparmor/profiles ] &&
   grep -q 'kea-dhcp4 (enforce)' /sys/kernel/security/apparmor/profiles; then
  echo "dhcp_bench: AppArmor enforces the packaged kea-dhcp4 profile, which forbids a configuration in a"
  echo "temporary folder; set it to complain mode (aa-complain /usr/sbin/kea-dhcp4) to run this benchmark."
  exit 1
fi

SERVER=10.99.0.1
CLIENT=10.99.0.2
RATES=(1000 1500 2250 3375 5060 7590 11390 16000)
# perfdhcp's DISCOVER is 262 bytes; option 224 with 36 zero bytes makes it exactly 300.
PAD="224,$(printf '0%.0s' $(seq 72))"

work=$(mktemp -d)
srv="qdbs$$"
cli="qdbc$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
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
}

# run SERVER KIND RATE -> "rate drops% avg_ms max_ms"
run() {
  local server=$1 kind=$2 rate=$3 args=()
  [ "$kind" = internal ] && args+=(-M "$work/macs.txt") || args+=(-R 20000)
  # perfdhcp sends as a relay from port 67. Kea answers at giaddr:67; ours serves no relayed request,
  # so perfdhcp sends from port 68 and ours answers the sender there.
  [ "$server" = ours ] && args+=(-L 68)
  ip netns exec "$cli" perfdhcp -4 -l bcli0 -p 5 -r "$rate" -o "$PAD" "${args[@]}" "$SERVER" \
    >"$work/perf.$server.$kind.$rate" 2>&1 || true
  awk '
    /^Rate:/ { rate = $2 }
    /sent packets:/ { sent += $3 }
    /^drops:/ { drops += $2 }
    /avg delay:/ { avg += $3 }
    /max delay:/ { if ($3 > max) max = $3 }
    END { printf "%.0f %.2f %.3f %.3f\n", rate, sent ? 100 * drops / sent : 100, avg, max }
  ' "$work/perf.$server.$kind.$rate"
}

declare -A best first_avg
printf '%-6s %-9s %8s %10s %8s %10s %10s\n' server clients target "exch/s" "drops%" "avg ms" "max ms"
for server in ours kea; do
  for kind in internal external; do
    "start_$server"
    # A first round at 1,000/s, not counted: the fixed clients get their remembered addresses and each
    # server its leases, so that the series measures the steady state.
    run "$server" "$kind" 1000 >/dev/null
    best[$server.$kind]=0
    for rate in "${RATES[@]}"; do
      read -r got drops avg max < <(run "$server" "$kind" "$rate")
      printf '%-6s %-9s %8s %10s %8s %10s %10s\n' "$server" "$kind" "$rate" "$got" "$drops" "$avg" "$max"
      [ "$rate" = 1000 ] && first_avg[$server.$kind]=$avg
      if awk -v d="$drops" 'BEGIN {exit !(d <= 1.0)}'; then
        awk -v a="$got" -v b="${best[$server.$kind]}" 'BEGIN {exit !(a > b)}' && best[$server.$kind]=$got
      fi
    done
    stop_server
  done
done

echo
printf '%-9s %12s %12s %8s %14s %14s\n' clients ours kea ratio "ours avg@1000" "kea avg@1000"
ok=1
for kind in internal external; do
  ratio=$(awk -v a="${best[ours.$kind]}" -v b="${best[kea.$kind]}" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  printf '%-9s %12s %12s %8s %14s %14s\n' "$kind" "${best[ours.$kind]}" "${best[kea.$kind]}" "$ratio" \
    "${first_avg[ours.$kind]}" "${first_avg[kea.$kind]}"
  need=$([ "$kind" = internal ] && echo 1.5 || echo 1.0)
  awk -v r="$ratio" -v n="$need" 'BEGIN {exit !(r >= n)}' || { echo "$kind: below ${need}x Kea"; ok=0; }
  awk -v a="${first_avg[ours.$kind]}" -v b="${first_avg[kea.$kind]}" 'BEGIN {exit !(a <= b)}' ||
    { echo "$kind: average delay at 1,000/s above Kea's"; ok=0; }
done
[ $ok = 1 ] && echo "dhcp_bench: targets reached" || { echo "dhcp_bench: targets missed"; exit 1; }
