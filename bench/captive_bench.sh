#!/usr/bin/env bash
# captive_bench.sh: the captive DNS responder and HTTP redirect (build/bin/captive_host on 127.0.0.2)
# against dnsmasq and nginx doing the same job on 127.0.0.3. Both sides get the same client settings,
# chosen so that each server, not the client, is the limit: dnsperf with 4 clients on 3 threads and up
# to 300 queries in flight, and four ab processes of 12 connections each. The script prints each
# server's CPU over each run in cores and fails when either side stayed below SATURATED (0.85) of a
# core, since such a figure would measure the client. After a warm-up, ROUNDS rounds (3) alternate
# which side goes first; every round's values are printed, then the medians and the spread. Lost DNS
# queries and failed HTTP requests are counted for both sides, and the answer sizes are printed.
# nginx answers with the same 90 bytes as ours (status, Connection and Location, no body: its echo and
# headers-more modules); its own "return 302" answer is measured beside it on 127.0.0.4 for reference.
# Targets: DNS at 2.0x dnsmasq's queries per second or at most 0.5x its CPU per query, on every round,
# nothing lost; HTTP at 1.0x nginx (same bytes, medians) with no failed request. Loopback only; every
# server it starts it stops again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/bench_lib.sh"
OURS=127.0.0.2
THEIRS=127.0.0.3
PLAIN=127.0.0.4
PORTAL=10.0.0.1
URL="http://$PORTAL/login.php"
DNS_PORT=11112
HTTP_PORT=11111
ROUNDS=${ROUNDS:-3}
SATURATED=${SATURATED:-0.85}
DNS_SECONDS=10
HTTP_REQUESTS=60000  # per side and round, over the four ab processes
BACKLOG=$(cat /proc/sys/net/core/somaxconn)

"$root/scripts/deps.sh" --bench
bench_build captive_host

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

"$bench_bin/captive_host" --lan "$OURS" --portal-url "$URL" >"$work/captive.log" 2>&1 &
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

dns() {  # dns SERVER PID SECONDS -> "qps lost cores cpu_us_per_query"
  local before after start end qps lost completed
  before=$(bench_cpu_ticks "$2")
  start=$(bench_now)
  dnsperf -s "$1" -p $DNS_PORT -d "$work/names.txt" -c 4 -T 3 -q 300 -l "$3" >"$work/dnsperf.$1" 2>&1
  end=$(bench_now)
  after=$(bench_cpu_ticks "$2")
  qps=$(awk '/Queries per second:/ {printf "%.0f", $4}' "$work/dnsperf.$1")
  lost=$(awk '/Queries lost:/ {print $3}' "$work/dnsperf.$1")
  completed=$(awk '/Queries completed:/ {print $3}' "$work/dnsperf.$1")
  echo "${qps:-0} ${lost:-unknown} $(bench_cores $((after - before)) "$(awk -v s="$start" -v e="$end" 'BEGIN {print e - s}')") \
$(bench_us_per $((after - before)) "${completed:-0}")"
}
http() {  # http SERVER PID REQUESTS -> "rps failed cores cpu_us_per_request"
  # Four ab processes of 12 connections: one ab alone runs out of CPU before either server does.
  local before after start end rps failed i abs=()
  before=$(bench_cpu_ticks "$2")
  start=$(bench_now)
  for i in 1 2 3 4; do
    ab -q -c 12 -n $(($3 / 4)) "http://$1:$HTTP_PORT/" >"$work/ab$i.$1" 2>&1 &
    abs+=($!)
  done
  wait "${abs[@]}" || true
  end=$(bench_now)
  after=$(bench_cpu_ticks "$2")
  rps=$(awk -v s="$start" -v e="$end" -v n="$3" 'BEGIN {printf "%.0f", n / (e - s)}')
  # A run that ab gave up counts all its requests as failed.
  failed=$(for i in 1 2 3 4; do
    awk -v n=$(($3 / 4)) '/Complete requests:/ {c = $3} /Failed requests:/ {f = $3} END {print (c == n ? f : n - c + f)}' \
      "$work/ab$i.$1"
  done | awk '{f += $1} END {print f + 0}')
  echo "$rps $failed $(bench_cores $((after - before)) "$(awk -v s="$start" -v e="$end" 'BEGIN {print e - s}')") \
$(bench_us_per $((after - before)) "$3")"
}

# Warm-up: caches, the servers' first allocations, the loopback's TIME_WAIT buckets.
dns $OURS "$our_pid" 2 >/dev/null
dns $THEIRS "$dnsmasq_pid" 2 >/dev/null
http $OURS "$our_pid" 8000 >/dev/null
http $THEIRS "$nginx_pid" 8000 >/dev/null
http $PLAIN "$plain_pid" 8000 >/dev/null

declare -A qps lost dcores dcpu rps failed hcores hcpu
ok=1
echo "$(bench_load) at the start; dnsperf -c4 -T3 -q300 -l$DNS_SECONDS, four ab -c12 of $((HTTP_REQUESTS / 4))"
printf '%-7s %-9s %9s %6s %6s %8s | %9s %6s %6s %8s\n' round side "DNS q/s" lost cores "us/q" "HTTP r/s" failed cores "us/r"
for round in $(seq "$ROUNDS"); do
  # Odd rounds measure ours first, even rounds the references first.
  for side in $([ $((round % 2)) = 1 ] && echo "ours dnsmasq plain" || echo "dnsmasq plain ours"); do
    case $side in
      ours) address=$OURS; pid=$our_pid ;;
      dnsmasq) address=$THEIRS; pid=$dnsmasq_pid ;;
      plain) address=$PLAIN; pid=$plain_pid ;;
    esac
    k="$side,$round"
    if [ "$side" != plain ]; then
      read -r qps[$k] lost[$k] dcores[$k] dcpu[$k] < <(dns "$address" "$pid" $DNS_SECONDS)
    else
      qps[$k]=- lost[$k]=- dcores[$k]=- dcpu[$k]=-
    fi
    [ "$side" = dnsmasq ] && pid=$nginx_pid
    read -r rps[$k] failed[$k] hcores[$k] hcpu[$k] < <(http "$address" "$pid" $HTTP_REQUESTS)
    name=$side
    [ "$side" = dnsmasq ] && name="ref"
    [ "$side" = plain ] && name="nginx-302"
    printf '%-7s %-9s %9s %6s %6s %8s | %9s %6s %6s %8s\n' "$round" "$name" "${qps[$k]}" "${lost[$k]}" \
      "${dcores[$k]}" "${dcpu[$k]}" "${rps[$k]}" "${failed[$k]}" "${hcores[$k]}" "${hcpu[$k]}"
  done
  # The DNS target holds on every round: either the rate or the CPU per query.
  awk -v a="${qps[ours,$round]}" -v b="${qps[dnsmasq,$round]}" -v ca="${dcpu[ours,$round]}" -v cb="${dcpu[dnsmasq,$round]}" \
    'BEGIN {exit !(a >= 2.0 * b || ca <= 0.5 * cb)}' ||
    { echo "round $round: DNS neither 2.0x dnsmasq's queries/s nor 0.5x its CPU per query"; ok=0; }
  for server in "ours DNS ${dcores[ours,$round]}" "dnsmasq DNS ${dcores[dnsmasq,$round]}" \
                "ours HTTP ${hcores[ours,$round]}" "nginx HTTP ${hcores[dnsmasq,$round]}"; do
    read -r name service c <<<"$server"
    awk -v c="$c" -v s="$SATURATED" 'BEGIN {exit !(c >= s)}' ||
      { echo "round $round: $name ($service) used $c of a core, below $SATURATED: not saturated, the figure measures the client"; ok=0; }
  done
done

column() {  # column MAP SIDE -> the rounds' values
  local -n map=$1
  local r
  for r in $(seq "$ROUNDS"); do echo "${map[$2,$r]}"; done
}
sum() { awk '{s += $1} END {print s + 0}'; }
med() { bench_median $(column "$1" "$2"); }
spr() { bench_spread $(column "$1" "$2"); }
our_lost=$(column lost ours | sum) their_lost=$(column lost dnsmasq | sum)
our_failed=$(column failed ours | sum) their_failed=$(column failed dnsmasq | sum) plain_failed=$(column failed plain | sum)

dns_bytes() { dig @"$1" -p $DNS_PORT +noadflag +tries=1 +time=1 host1.bench.example | awk '/MSG SIZE/ {print $NF}'; }
http_bytes() { curl -0 -si --max-redirs 0 "http://$1:$HTTP_PORT/" | wc -c; }
sleep 2  # one sweep of captive_host's 1 s timer after the last request
rows=$(ss -tnH state established "( sport = :$HTTP_PORT )" | grep -c "$OURS:$HTTP_PORT" || true)

echo
echo "medians of $ROUNDS alternated rounds after a warm-up (spread: min-max); listen backlog $BACKLOG on both sides"
echo "$(bench_load) at the end"
printf '%-28s %14s %14s %8s\n' "" "captive_host" "reference" "ratio"
printf '%-28s %14s %14s %8s\n' "DNS queries/s (dnsmasq)" "$(med qps ours)" "$(med qps dnsmasq)" \
  "$(bench_ratio "$(med qps ours)" "$(med qps dnsmasq)")"
printf '%-28s %14s %14s\n' "  spread" "$(spr qps ours)" "$(spr qps dnsmasq)"
printf '%-28s %14s %14s %8s\n' "DNS CPU us per query" "$(med dcpu ours)" "$(med dcpu dnsmasq)" \
  "$(bench_ratio "$(med dcpu ours)" "$(med dcpu dnsmasq)")"
printf '%-28s %14s %14s\n' "DNS server cores" "$(med dcores ours)" "$(med dcores dnsmasq)"
printf '%-28s %14s %14s\n' "DNS queries lost" "$our_lost" "$their_lost"
printf '%-28s %14s %14s\n' "DNS answer bytes" "$(dns_bytes $OURS)" "$(dns_bytes $THEIRS)"
printf '%-28s %14s %14s %8s\n' "HTTP requests/s (nginx)" "$(med rps ours)" "$(med rps dnsmasq)" \
  "$(bench_ratio "$(med rps ours)" "$(med rps dnsmasq)")"
printf '%-28s %14s %14s\n' "  spread" "$(spr rps ours)" "$(spr rps dnsmasq)"
printf '%-28s %14s %14s %8s\n' "  nginx's own return 302" "" "$(med rps plain)" \
  "$(bench_ratio "$(med rps ours)" "$(med rps plain)")"
printf '%-28s %14s %14s %8s\n' "HTTP CPU us per request" "$(med hcpu ours)" "$(med hcpu dnsmasq)" \
  "$(bench_ratio "$(med hcpu ours)" "$(med hcpu dnsmasq)")"
printf '%-28s %14s %14s\n' "  nginx's own return 302" "" "$(med hcpu plain)"
printf '%-28s %14s %14s\n' "HTTP server cores" "$(med hcores ours)" "$(med hcores dnsmasq)"
printf '%-28s %14s %14s\n' "HTTP failed requests" "$our_failed" "$their_failed"
printf '%-28s %14s %14s\n' "HTTP answer bytes" "$(http_bytes $OURS)" "$(http_bytes $THEIRS)"
printf '%-28s %14s %14s\n' "  nginx's own return 302" "" "$(http_bytes $PLAIN)"
printf '%-28s %14s\n' "connections left after sweep" "$rows"

awk -v a="$(med rps ours)" -v b="$(med rps dnsmasq)" 'BEGIN {exit !(a >= 1.0 * b)}' || { echo "HTTP below 1.0x nginx"; ok=0; }
[ "$our_lost" = "0" ] || { echo "DNS queries lost by captive_host"; ok=0; }
[ "$their_lost" = "0" ] || echo "note: dnsmasq lost $their_lost queries"
[ "$our_failed" = "0" ] || { echo "HTTP requests failed on captive_host"; ok=0; }
[ "$their_failed" = "0" ] || echo "note: $their_failed HTTP requests failed on nginx"
[ "$rows" = "0" ] || { echo "connections left after the sweep"; ok=0; }
[ $ok = 1 ] && echo "captive_bench: targets reached" || { echo "captive_bench: targets missed"; exit 1; }
