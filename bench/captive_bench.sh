#!/usr/bin/env bash
# captive_bench.sh: the captive DNS responder and HTTP redirect (build/bin/captive_host on 127.0.0.2)
# against dnsmasq and nginx doing the same job on 127.0.0.3, under dnsperf and ab. Prints the figures
# side by side and fails unless DNS reaches 0.8x dnsmasq with nothing lost and HTTP 0.5x nginx with no
# failed request. Loopback only; every server it starts it stops again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OURS=127.0.0.2
THEIRS=127.0.0.3
PORTAL=10.0.0.1
URL="http://$PORTAL/login.php"
DNS_PORT=11112
HTTP_PORT=11111

"$root/scripts/deps.sh" --bench
"$root/scripts/build.sh" >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The packaged nginx service stays stopped: only the instance below, with its own files, runs.
if [ -s /run/nginx.pid ] && kill -0 "$(cat /run/nginx.pid)" 2>/dev/null; then
  service nginx stop >/dev/null 2>&1 || true
fi

"$root/build/bin/captive_host" --lan "$OURS" --portal-url "$URL" >"$work/captive.log" 2>&1 &
pids+=($!)
dnsmasq --no-daemon --port=$DNS_PORT --listen-address=$THEIRS --bind-interfaces --address="/#/$PORTAL" \
  --no-resolv --no-hosts --user=root --pid-file="$work/dnsmasq.pid" >"$work/dnsmasq.log" 2>&1 &
pids+=($!)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  server {
    listen $THEIRS:$HTTP_PORT backlog=5;
    return 302 $URL;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

for i in $(seq 50); do
  grep -q ready "$work/captive.log" && ss -ltn | grep -q "$THEIRS:$HTTP_PORT" && break
  sleep 0.1
done
dig @$OURS -p $DNS_PORT +noadflag +short +tries=1 +time=1 ready.example | grep -qx $PORTAL
dig @$THEIRS -p $DNS_PORT +noadflag +short +tries=1 +time=1 ready.example | grep -qx $PORTAL

for i in $(seq 1000); do echo "host$i.bench.example A"; done >"$work/names.txt"

dns() {  # dns SERVER -> "qps lost"
  dnsperf -s "$1" -p $DNS_PORT -d "$work/names.txt" -c 1 -T 1 -l 10 >"$work/dnsperf.$1" 2>&1
  local qps lost
  qps=$(awk '/Queries per second:/ {print $4}' "$work/dnsperf.$1")
  lost=$(awk '/Queries lost:/ {print $3}' "$work/dnsperf.$1")
  echo "$qps $lost"
}
http() {  # http SERVER -> "rps failed"
  ab -q -c 50 -n 50000 "http://$1:$HTTP_PORT/" >"$work/ab.$1" 2>&1
  local rps failed
  rps=$(awk '/Requests per second:/ {print $4}' "$work/ab.$1")
  failed=$(awk '/Failed requests:/ {print $3}' "$work/ab.$1")
  echo "$rps $failed"
}

read -r our_qps our_lost < <(dns $OURS)
read -r their_qps their_lost < <(dns $THEIRS)
read -r our_rps our_failed < <(http $OURS)
read -r their_rps their_failed < <(http $THEIRS)
sleep 2  # one sweep of captive_host's 1 s timer after the last request
rows=$(ss -tnH state established "( sport = :$HTTP_PORT )" | grep -c "$OURS:$HTTP_PORT" || true)

printf '%-28s %14s %14s %8s\n' "" "captive_host" "reference" "ratio"
printf '%-28s %14s %14s %8s\n' "DNS queries/s (dnsmasq)" "$our_qps" "$their_qps" \
  "$(awk -v a="$our_qps" -v b="$their_qps" 'BEGIN {printf "%.2f", a / b}')"
printf '%-28s %14s %14s\n' "DNS queries lost" "$our_lost" "$their_lost"
printf '%-28s %14s %14s %8s\n' "HTTP requests/s (nginx)" "$our_rps" "$their_rps" \
  "$(awk -v a="$our_rps" -v b="$their_rps" 'BEGIN {printf "%.2f", a / b}')"
printf '%-28s %14s %14s\n' "HTTP failed requests" "$our_failed" "$their_failed"
printf '%-28s %14s\n' "connections left after sweep" "$rows"

ok=1
awk -v a="$our_qps" -v b="$their_qps" 'BEGIN {exit !(a >= 0.8 * b)}' || { echo "DNS below 0.8x dnsmasq"; ok=0; }
awk -v a="$our_rps" -v b="$their_rps" 'BEGIN {exit !(a >= 0.5 * b)}' || { echo "HTTP below 0.5x nginx"; ok=0; }
[ "${our_lost%% *}" = "0" ] || { echo "DNS queries lost"; ok=0; }
[ "$our_failed" = "0" ] || { echo "HTTP requests failed"; ok=0; }
[ "$rows" = "0" ] || { echo "connections left after the sweep"; ok=0; }
[ $ok = 1 ] && echo "captive_bench: targets reached" || { echo "captive_bench: targets missed"; exit 1; }
