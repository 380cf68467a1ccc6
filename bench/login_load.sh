#!/usr/bin/env bash
# login_load.sh [N] [K] [ROUNDS]: client logins per second, end to end. The console (QorMonitor -1,
# offscreen) and the engine alone (billing_host, no widgets) run in turn over qorfiltersim, the portal
# stand-in and the private MariaDB, all in one network namespace; login_load logs in N accounts (2,048)
# from N loopback addresses with K (16) in flight, ROUNDS (3) alternated rounds each, medians printed.
# Per login it prints the split of the time: database (the login's statements), portal (one check) and
# driver (one admission), each timed alone through the console's code, and the rest; the statements
# the server counted per login; the floor (those statements times the round trip of "select 1", plus
# portal and driver); the process's CPU per login; and the console's memory idle (before the load) and
# with N sessions online. Each round's figures are printed, then the medians and the spread (min-max).
# Targets on an 8-core machine: console >= 1,500/s and within 1.3x of the engine alone; engine >= 2,000/s;
# console RSS with 2,048 sessions <= 36 MB. LOGIN_LOAD_PERF=FOLDER records a profile of each program during its load (with perf,
# from the linux-perf package). As root; every process it starts it stops, and the namespace goes with the trap.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/bench_lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "login_load.sh: run as root" >&2; exit 1; }
N=${1:-2048}
K=${2:-16}
ROUNDS=${3:-3}

"$root/scripts/deps.sh"
bench_build QorMonitor qorfiltersim qorportalsim billing_host login_load
bin=$bench_bin

LAN=127.0.0.2
PORTAL=127.0.0.3
LOGIN_PORT=80

work=$(mktemp -d /tmp/login-load.XXXXXX)
ns="qorlogin$$"
pids=()
target=""
cleanup() {
  [ -n "$target" ] && kill "$target" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  "$root/scripts/testdb.sh" stop "$work/db" >/dev/null 2>&1 || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
inns=(ip netns exec "$ns")  # replaces itself with the program: $! of "${inns[@]}" … & is the program's
inns() { "${inns[@]}" "$@"; }
inns ip link set lo up
# The console filters on the adapter that holds the LAN address and needs its MAC: one end of a veth
# pair holds it (the loopback has none); traffic to it stays local.
inns ip link add lan0 type veth peer name lan1
inns ip link set lan0 up
inns ip link set lan1 up
inns ip addr add "$LAN/32" dev lan0
# The other end is the WAN adapter, with an upstream router that never answers.
inns ip addr add 10.99.0.1/24 dev lan1
inns ip neigh add 10.99.0.2 lladdr 02:00:00:00:00:99 dev lan1 nud permanent
inns ip route add default via 10.99.0.2 dev lan1

"$root/scripts/testdb.sh" start "$work/db" >/dev/null
sock="$work/db/mariadb.sock"
sql() { mariadb --no-defaults --socket="$sock" -uroot "$@"; }
sql -e 'CREATE DATABASE qordb DEFAULT CHARACTER SET gb2312'
sql qordb <"$root/setup/sql/mysql_new.sql"
# Accounts u0000 … with the password "pw" and user ids 100000 …; the portal knows every id.
python3 - "$N" >"$work/users.sql" <<'PY'
import sys
n = int(sys.argv[1])
rows = ",".join("('%d','u%04d','pw','1',0,'n')" % (100000 + i, i) for i in range(n))
print("insert into users(userid,loginname,password,type,onlines,checked) values " + rows + ";")
PY
sql qordb <"$work/users.sql"
accounts=()
for ((i = 0; i < N; ++i)); do accounts+=(--account $((100000 + i))); done

home="$work/home"
mkdir -p "$home" "$work/dev"
( umask 077; printf 'localhost\r\n0\r\nroot\r\n\r\nqordb\r\n' >"$home/dbconfig.txt" )
# config.txt: LAN on line 1, the portal's URL on line 3, the refresh every 3 s, the login client on
# (line 24); every other service off.
lines=("$LAN" 0 "http://$PORTAL/" 3 0 3 0 0 15 0 0 0 aaaa 0 0 0 0 0 0 0
       0 0 0 1 0 1 0 1 0 90 0 0 0 0 0 0 0)
printf '%s\r\n' "${lines[@]}" >"$home/config.txt"
printf 'lan1->uplink\r\n' >"$home/wanif.txt"

"${inns[@]}" "$bin/qorportalsim" --listen "$PORTAL:80" "${accounts[@]}" >"$work/portal.log" 2>&1 &
pids+=($!)
"${inns[@]}" "$bin/qorfiltersim" --dir "$work/dev" >"$work/sim.log" 2>&1 &
pids+=($!)
sleep 1

environment=(env QT_QPA_PLATFORM=offscreen QOR_HOME="$home/" QOR_DEVICE_DIR="$work/dev" MYSQL_UNIX_PORT="$sock")
questions() { sql -N -e "show global status like 'Questions'" | awk '{print $2}'; }
rss_kb() { awk -v f="$2" '$1 == f ":" {print $2}' "/proc/$1/status"; }
listening() {
  for _ in $(seq 300); do
    inns ss -ulpn | grep -q "$LAN:$LOGIN_PORT" && return 0
    sleep 0.1
  done
  return 1
}
stop_target() {  # stop_target KIND: the console on SIGTERM, the engine on "quit"; both end their sessions
  if [ "$1" = engine ]; then echo quit >"$work/fifo"; else kill -TERM "$target" 2>/dev/null || true; fi
  for _ in $(seq 600); do kill -0 "$target" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$target" 2>/dev/null || true
  wait "$target" 2>/dev/null || true
  target=""
}

# One round of one program: RATE P99 STATEMENTS CPU_MS_PER_LOGIN RSS_KB IDLE_RSS_KB
round() {
  local kind=$1 pid perf_pid q0 q1 c0 c1 result rss=0 idle=0
  if [ "$kind" = console ]; then
    "${inns[@]}" "${environment[@]}" "$bin/QorMonitor" -1 >"$work/console.log" 2>&1 &
    target=$!
  else
    rm -f "$work/fifo"
    mkfifo "$work/fifo"
    "${inns[@]}" "${environment[@]}" "$bin/billing_host" "$work/fifo" >"$work/engine.log" 2>&1 &
    target=$!
    echo start >"$work/fifo"
  fi
  pid=$target  # ip netns exec and env replace themselves with the program
  if ! listening; then
    echo "login_load: the $kind's login server did not start" >&2
    inns ss -ulpn >&2
    cat "$work/$kind.log" >&2
    exit 1
  fi
  sleep 0.5
  [ "$kind" = console ] && idle=$(rss_kb "$pid" VmRSS)
  q0=$(questions)
  c0=$(bench_cpu_ticks "$pid")
  if [ -n "${LOGIN_LOAD_PERF:-}" ]; then
    # A profile of the program during the load: LOGIN_LOAD_PERF=FOLDER keeps FOLDER/console.data etc.
    perf record -q -F 4000 -g -p "$pid" -o "$LOGIN_LOAD_PERF/$kind.data" >/dev/null 2>&1 &
    perf_pid=$!
    sleep 0.5
  fi
  result=$(inns "$bin/login_load" load "$LAN" "$LOGIN_PORT" "$N" "$K") ||
    { echo "login_load: $kind: $result" >&2; exit 1; }
  if [ -n "${LOGIN_LOAD_PERF:-}" ]; then
    kill -INT "$perf_pid" 2>/dev/null || true
    wait "$perf_pid" || true
  fi
  c1=$(bench_cpu_ticks "$pid")
  echo "$kind: $result" >&2
  q1=$(questions)
  [ "$kind" = console ] && rss=$(rss_kb "$pid" VmRSS)
  stop_target "$kind"
  awk -v r="$result" -v q="$((q1 - q0 - 1))" -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" -v n="$N" -v rss="$rss" \
    -v idle="$idle" 'BEGIN { split(r, f, " "); for (i in f) { split(f[i], kv, "="); v[kv[1]] = kv[2] }
             printf "%s %s %.2f %.3f %s %s\n", v["rate"], v["p99_ms"], q / n, 1000 * c / hz / n, rss, idle }'
}

declare -A col
probe=$(inns "$bin/login_load" probe "$LAN" "$PORTAL" 80 100000 "$work/dev" "$sock" qordb u0000)
echo "round trips timed alone: $probe"
echo "$(bench_load) at the start"
for ((r = 1; r <= ROUNDS; ++r)); do
  if ((r % 2)); then order=(console engine); else order=(engine console); fi
  for kind in "${order[@]}"; do
    round "$kind" >"$work/round"
    line=$(cat "$work/round")
    echo "round $r $kind: logins/s p99_ms statements/login cpu_ms/login rss_kb idle_rss_kb = $line"
    col[$kind]+="$line"$'\n'
  done
done
value() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$probe"; }
portal_ms=$(awk -v u="$(value portal_us)" 'BEGIN {printf "%.3f", u / 1000}')
driver_ms=$(awk -v u="$(value driver_us)" 'BEGIN {printf "%.3f", u / 1000}')
statements_ms=$(awk -v u="$(value statements_us)" 'BEGIN {printf "%.3f", u / 1000}')
select_ms=$(awk -v u="$(value select1_us)" 'BEGIN {printf "%.3f", u / 1000}')

field() { awk -v i="$2" 'NF {print $i}' <<<"${col[$1]}"; }  # field KIND N -> the rounds' values
printf '\n%-48s %18s %18s\n' "N=$N K=$K, medians of $ROUNDS rounds" console engine
echo "$(bench_load) at the end"
declare -A rate stm cpu p99 spread
for kind in console engine; do
  rate[$kind]=$(bench_median $(field "$kind" 1))
  spread[$kind]=$(bench_spread $(field "$kind" 1))
  p99[$kind]=$(bench_median $(field "$kind" 2))
  stm[$kind]=$(bench_median $(field "$kind" 3))
  cpu[$kind]=$(bench_median $(field "$kind" 4))
done
rss=$(bench_median $(field console 5))
idle_rss=$(bench_median $(field console 6))
row() { printf '%-48s %18s %18s\n' "$1" "$2" "$3"; }
per() { awk -v r="$1" 'BEGIN {printf "%.3f", 1000 / r}'; }
floor() { awk -v s="$1" -v m="$select_ms" -v p="$portal_ms" -v d="$driver_ms" 'BEGIN {printf "%.3f", s * m + p + d}'; }
rest() { awk -v r="$1" -v s="$statements_ms" -v p="$portal_ms" -v d="$driver_ms" \
  'BEGIN {printf "%.3f", 1000 / r - s - p - d}'; }
row "logins/s" "${rate[console]}" "${rate[engine]}"
row "  spread of the rounds" "${spread[console]}" "${spread[engine]}"
row "answer time p99 (ms)" "${p99[console]}" "${p99[engine]}"
row "ms per login" "$(per "${rate[console]}")" "$(per "${rate[engine]}")"
row "  database (its statements)" "$statements_ms" "$statements_ms"
row "  portal (one check)" "$portal_ms" "$portal_ms"
row "  driver (one admission)" "$driver_ms" "$driver_ms"
row "  other" "$(rest "${rate[console]}")" "$(rest "${rate[engine]}")"
row "statements per login (server's count)" "${stm[console]}" "${stm[engine]}"
row "floor: statements x select 1 + portal + driver" "$(floor "${stm[console]}")" "$(floor "${stm[engine]}")"
row "CPU ms per login (whole process)" "${cpu[console]}" "${cpu[engine]}"
row "console RSS with $N sessions (MB)" "$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')" ""
row "console RSS idle, before the load (MB)" "$(awk -v k="$idle_rss" 'BEGIN {printf "%.1f", k / 1024}')" ""
ratio=$(awk -v a="${rate[engine]}" -v b="${rate[console]}" 'BEGIN {printf "%.2f", a / b}')
row "engine / console" "${ratio}x" ""

ok=1
awk -v a="${rate[console]}" 'BEGIN {exit !(a >= 1500)}' || { echo "console below 1,500 logins/s"; ok=0; }
awk -v r="$ratio" 'BEGIN {exit !(r <= 1.3)}' || { echo "console not within 1.3x of the engine alone"; ok=0; }
awk -v a="${rate[engine]}" 'BEGIN {exit !(a >= 2000)}' || { echo "engine below 2,000 logins/s"; ok=0; }
awk -v k="$rss" 'BEGIN {exit !(k <= 36864)}' || { echo "console RSS with $N sessions above 36 MB"; ok=0; }
[ $ok = 1 ] && echo "login_load: targets reached" || { echo "login_load: targets missed"; exit 1; }
