#!/usr/bin/env bash
# captive_bench.sh: the captive DNS responder and HTTP redirect (build/bin/captive_host on 127.0.0.2)
# against dnsmasq and nginx doing the same job on 127.0.0.3, under dnsperf and two ab processes. Fair by design: both
# sides get a warm-up, then ROUNDS rounds (3 by default) alternate which side goes first, every run uses
# the same client settings and saturates its server, both listen with the system's largest backlog
# (SOMAXCONN), and beside requests per second each side's CPU time per request is printed (user+system
# of the server's processes over the run: nginx's master and worker), with the size of each answer.
# nginx answers with the same 90 bytes as ours (status, Connection and Location, no body: its echo and
# headers-more modules); its own "return 302" answer (Server, Date, Content-Type, Content-Length and an
# HTML page) is measured beside it on 127.0.0.4 for reference. Prints the medians side by side and fails
# unless DNS reaches 1.4x dnsmasq with nothing lost and HTTP 1.0x nginx (same bytes) with no failed
# request. Loopback only; every server it starts it stops again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OURS=127.0.0.2
THEIRS=127.0.0.3
PLAIN=127.0.0.4
PORTAL=10.0.0.1
URL="http://$PORTAL/login.php"
DNS_PORT=11112
HTTP_PORT=11111
ROUNDS=${ROUNDS:-3}
BACKLOG=$(cat /proc/sys/net/core/somaxconn)

"$root/scripts/deps.sh" --bench
"$root/scripts/build.sh" --only captive_host >/dev/null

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
our_pid=$!
dnsmasq --no-daemon --port=$DNS_PORT --listen-address=$THEIRS --bind-interfaces --address="/#/$PORTAL" \
  --no-resolv --no-hosts --user=root --pid-file="$work/dnsmasq.pid" >"$work/dnsmasq.log" 2>&1 &
pids+=($!)
dnsmasq_pid=$!
# nginx_instance NAME ADDRESS LOCATION_BODY: one nginx with one worker, its own folder, on ADDRESS.
nginx_instance() {
  mkdir -p "$work/$1/logs"
  cat >"$work/$1/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
load_module /usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so;
daemon off;
worker_processes 1;
pid $work/$1/nginx.pid;
error_log $work/$1/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/$1/body;
  server {
    listen $2:$HTTP_PORT backlog=$BACKLOG;
    location / { $3 }
  }
}
CONF
  nginx -p "$work/$1" -c "$work/$1/nginx.conf" &
}
nginx_instance nginx "$THEIRS" \
  "more_clear_headers Server Date Content-Type; more_set_headers 'Location: $URL'; echo_status 302; echo -n '';"
pids+=($!)
nginx_pid=$!
nginx_instance nginx-plain "$PLAIN" "return 302 $URL;"
pids+=($!)
plain_pid=$!

for i in $(seq 50); do
  grep -q ready "$work/captive.log" && ss -ltn | grep -q "$THEIRS:$HTTP_PORT" && ss -ltn | grep -q "$PLAIN:$HTTP_PORT" &&
    break
  sleep 0.1
done
dig @$OURS -p $DNS_PORT +noadflag +short +tries=1 +time=1 ready.example | grep -qx $PORTAL
dig @$THEIRS -p $DNS_PORT +noadflag +short +tries=1 +time=1 ready.example | grep -qx $PORTAL

for i in $(seq 1000); do echo "host$i.bench.example A"; done >"$work/names.txt"

cpu_ticks() {  # cpu_ticks PID -> user+system clock ticks of the process and its children (nginx's worker)
  local p total=0
  for p in "$1" $(pgrep -P "$1"); do total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$total"
}
per_request_us() {  # per_request_us TICKS REQUESTS
  awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0)}'
}
dns() {  # dns SERVER PID SECONDS -> "qps lost cpu_us_per_query"
  local before after
  before=$(cpu_ticks "$2")
  dnsperf -s "$1" -p $DNS_PORT -d "$work/names.txt" -c 1 -T 1 -l "$3" >"$work/dnsperf.$1" 2>&1
  after=$(cpu_ticks "$2")
  local qps lost done
  qps=$(awk '/Queries per second:/ {print $4}' "$work/dnsperf.$1")
  lost=$(awk '/Queries lost:/ {print $3}' "$work/dnsperf.$1")
  done=$(awk '/Queries completed:/ {print $3}' "$work/dnsperf.$1")
  echo "$qps $lost $(per_request_us $((after - before)) "$done")"
}
http() {  # http SERVER PID REQUESTS -> "rps failed cpu_us_per_request"
  # Two ab processes of 25 connections each: one ab alone runs out of CPU before either server does.
  local before after start end
  before=$(cpu_ticks "$2")
  start=$(date +%s.%N)
  ab -q -c 25 -n $(($3 / 2)) "http://$1:$HTTP_PORT/" >"$work/ab1.$1" 2>&1 &
  ab -q -c 25 -n $(($3 / 2)) "http://$1:$HTTP_PORT/" >"$work/ab2.$1" 2>&1
  wait $!
  end=$(date +%s.%N)
  after=$(cpu_ticks "$2")
  local rps failed
  rps=$(awk -v s="$start" -v e="$end" -v n="$3" 'BEGIN {printf "%.0f", n / (e - s)}')
  failed=$(cat "$work/ab1.$1" "$work/ab2.$1" | awk '/Failed requests:/ {f += $3} END {print f + 0}')
  echo "$rps $failed $(per_request_us $((after - before)) "$3")"
}
median() {  # median VALUES... -> the middle one (the lower of the two middle ones)
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

# Warm-up: caches, the servers' first allocations, the loopback's TIME_WAIT buckets.
dns $OURS "$our_pid" 2 >/dev/null
dns $THEIRS "$dnsmasq_pid" 2 >/dev/null
http $OURS "$our_pid" 5000 >/dev/null
http $THEIRS "$nginx_pid" 5000 >/dev/null
http $PLAIN "$plain_pid" 5000 >/dev/null

our_qps_all=() their_qps_all=() our_dns_cpu_all=() their_dns_cpu_all=()
our_rps_all=() their_rps_all=() our_http_cpu_all=() their_http_cpu_all=() plain_rps_all=() plain_http_cpu_all=()
our_lost=0 their_lost=0 our_failed=0 their_failed=0
for round in $(seq "$ROUNDS"); do
  # Odd rounds measure ours first, even rounds the reference first.
  for side in $([ $((round % 2)) = 1 ] && echo "ours theirs" || echo "theirs ours"); do
    if [ "$side" = ours ]; then
      read -r q l c < <(dns $OURS "$our_pid" 10)
      our_qps_all+=("$q"); our_dns_cpu_all+=("$c"); our_lost=$((our_lost + ${l%% *}))
      read -r r f c < <(http $OURS "$our_pid" 50000)
      our_rps_all+=("$r"); our_http_cpu_all+=("$c"); our_failed=$((our_failed + f))
    else
      read -r q l c < <(dns $THEIRS "$dnsmasq_pid" 10)
      their_qps_all+=("$q"); their_dns_cpu_all+=("$c"); their_lost=$((their_lost + ${l%% *}))
      read -r r f c < <(http $THEIRS "$nginx_pid" 50000)
      their_rps_all+=("$r"); their_http_cpu_all+=("$c"); their_failed=$((their_failed + f))
      read -r r f c < <(http $PLAIN "$plain_pid" 50000)
      plain_rps_all+=("$r"); plain_http_cpu_all+=("$c")
    fi
  done
done
our_qps=$(median "${our_qps_all[@]}"); their_qps=$(median "${their_qps_all[@]}")
our_rps=$(median "${our_rps_all[@]}"); their_rps=$(median "${their_rps_all[@]}")
our_dns_cpu=$(median "${our_dns_cpu_all[@]}"); their_dns_cpu=$(median "${their_dns_cpu_all[@]}")
our_http_cpu=$(median "${our_http_cpu_all[@]}"); their_http_cpu=$(median "${their_http_cpu_all[@]}")
plain_rps=$(median "${plain_rps_all[@]}"); plain_http_cpu=$(median "${plain_http_cpu_all[@]}")
our_bytes=$(curl -0 -si --max-redirs 0 "http://$OURS:$HTTP_PORT/" | wc -c)
their_bytes=$(curl -0 -si --max-redirs 0 "http://$THEIRS:$HTTP_PORT/" | wc -c)
plain_bytes=$(curl -0 -si --max-redirs 0 "http://$PLAIN:$HTTP_PORT/" | wc -c)
sleep 2  # one sweep of captive_host's 1 s timer after the last request
rows=$(ss -tnH state established "( sport = :$HTTP_PORT )" | grep -c "$OURS:$HTTP_PORT" || true)

echo "medians of $ROUNDS alternated rounds after a warm-up; listen backlog $BACKLOG on both sides"
printf '%-28s %14s %14s %8s\n' "" "captive_host" "reference" "ratio"
printf '%-28s %14s %14s %8s\n' "DNS queries/s (dnsmasq)" "$our_qps" "$their_qps" \
  "$(awk -v a="$our_qps" -v b="$their_qps" 'BEGIN {printf "%.2f", a / b}')"
printf '%-28s %14s %14s\n' "DNS queries lost" "$our_lost" "$their_lost"
printf '%-28s %14s %14s %8s\n' "HTTP requests/s (nginx)" "$our_rps" "$their_rps" \
  "$(awk -v a="$our_rps" -v b="$their_rps" 'BEGIN {printf "%.2f", a / b}')"
printf '%-28s %14s %14s %8s\n' "  nginx's own return 302" "" "$plain_rps" \
  "$(awk -v a="$our_rps" -v b="$plain_rps" 'BEGIN {printf "%.2f", a / b}')"
printf '%-28s %14s %14s\n' "HTTP failed requests" "$our_failed" "$their_failed"
printf '%-28s %14s %14s\n' "DNS CPU us per query" "$our_dns_cpu" "$their_dns_cpu"
printf '%-28s %14s %14s\n' "HTTP CPU us per request" "$our_http_cpu" "$their_http_cpu"
printf '%-28s %14s %14s\n' "  nginx's own return 302" "" "$plain_http_cpu"
printf '%-28s %14s %14s\n' "HTTP answer bytes" "$our_bytes" "$their_bytes"
printf '%-28s %14s %14s\n' "  nginx's own return 302" "" "$plain_bytes"
printf '%-28s %14s\n' "connections left after sweep" "$rows"

ok=1
awk -v a="$our_qps" -v b="$their_qps" 'BEGIN {exit !(a >= 1.4 * b)}' || { echo "DNS below 1.4x dnsmasq"; ok=0; }
awk -v a="$our_rps" -v b="$their_rps" 'BEGIN {exit !(a >= 1.0 * b)}' || { echo "HTTP below 1.0x nginx"; ok=0; }
[ "$our_lost" = "0" ] || { echo "DNS queries lost"; ok=0; }
[ "$our_failed" = "0" ] || { echo "HTTP requests failed"; ok=0; }
[ "$rows" = "0" ] || { echo "connections left after the sweep"; ok=0; }
[ $ok = 1 ] && echo "captive_bench: targets reached" || { echo "captive_bench: targets missed"; exit 1; }
