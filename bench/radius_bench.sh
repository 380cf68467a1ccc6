#!/usr/bin/env bash
# radius_bench.sh: the console's RADIUS server (QorMonitor -1, offscreen, over qorfiltersim, the
# private MariaDB and the portal stand-in) against FreeRADIUS, both under the same radclient load (32
# in flight) in one network namespace. FreeRADIUS reads the same account from the same MariaDB
# database through its SQL module (a connection pool, its thread pool); ours asks MariaDB and then the
# portal for each Accept, which the output says beside the figure. For Interim-Updates FreeRADIUS runs
# without its detail file, radwtmp and SQL accounting writes, so both sides only check and answer.
# After a warm-up, ROUNDS (3) rounds alternate which side goes first; each round's figures are
# printed, then the medians and the spread. Fails unless PAP Accepts reach 0.5x FreeRADIUS with SQL
# and Interim-Updates 1.0x FreeRADIUS without writes (medians), with no packet lost on either side.
# As root; every process it starts it stops by pid, and the namespace goes with the trap.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/bench_lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "radius_bench.sh: run as root" >&2; exit 1; }

"$root/scripts/deps.sh" --bench
bench_build QorMonitor qorfiltersim qorportalsim

LAN=127.0.0.2
PORTAL=127.0.0.3
NAS=127.0.0.1
SECRET=bench-secret
OUR_AUTH=11812
OUR_ACCT=11813
REQUESTS=${REQUESTS:-20000}
ROUNDS=${ROUNDS:-3}

# The packaged service would hold the standard ports: it stays stopped while the bench runs.
if systemctl is-active --quiet freeradius 2>/dev/null; then
  systemctl stop freeradius
elif [ -s /run/freeradius/freeradius.pid ] && kill -0 "$(cat /run/freeradius/freeradius.pid)" 2>/dev/null; then
  service freeradius stop >/dev/null 2>&1 || true
fi

work=$(mktemp -d /tmp/radius-bench.XXXXXX)
ns="qorradius$$"
pids=()
cleanup() {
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

# MariaDB, reached through its socket from inside the namespace; one account bench/pw.
"$root/scripts/testdb.sh" start "$work/db" >/dev/null
sock="$work/db/mariadb.sock"
sql() { mariadb --no-defaults --socket="$sock" -uroot "$@"; }
sql -e 'CREATE DATABASE qordb DEFAULT CHARACTER SET gb2312'
sql qordb <"$root/setup/sql/mysql_new.sql"
sql qordb -e "insert into users(userid,loginname,password,type,onlines,checked) values('9001','bench','pw','1',0,'n')"

home="$work/home"
mkdir -p "$home" "$work/dev"
( umask 077; printf 'localhost\r\n0\r\nroot\r\n\r\nqordb\r\n' >"$home/dbconfig.txt" )
# config.txt: LAN on line 1, the portal's URL on line 3, RADIUS (line 19) on.
lines=("$LAN" 0 "http://$PORTAL/" 3 0 3 0 0 15 0 0 0 aaaa 0 0 0 0 0 1 0
       0 0 0 0 0 1 0 1 0 90 0 0 0 0 0 0 0)
printf '%s\r\n' "${lines[@]}" >"$home/config.txt"
printf '%s\r\n' "$OUR_AUTH" "$OUR_ACCT" nas "$NAS" "$SECRET" PAP >"$home/radius.txt"
chmod 600 "$home/radius.txt"
printf '%s' "$SECRET" >"$work/secret"
chmod 600 "$work/secret"

"${inns[@]}" "$bench_bin/qorportalsim" --listen "$PORTAL:80" --account 9001 >"$work/portal.log" 2>&1 &
pids+=($!)
"${inns[@]}" "$bench_bin/qorfiltersim" --dir "$work/dev" >"$work/sim.log" 2>&1 &
pids+=($!)
sleep 1
"${inns[@]}" env QT_QPA_PLATFORM=offscreen QOR_HOME="$home/" QOR_DEVICE_DIR="$work/dev" MYSQL_UNIX_PORT="$sock" \
  "$bench_bin/QorMonitor" -1 >"$work/console.log" 2>&1 &
pids+=($!)

# FreeRADIUS from a copy of the packaged configuration: one client, loopback only, the account from
# qordb's users table through the SQL module (no users file entry), and no accounting writes.
fr="$work/freeradius"
cp -r /etc/freeradius/3.0 "$fr"
: >"$fr/mods-config/files/authorize"
cat >"$fr/clients.conf" <<CONF
client loopback {
        ipaddr = 127.0.0.0/8
        secret = $SECRET
}
CONF
rm -f "$fr/sites-enabled/inner-tunnel"
# The SQL module on the console's database: the password from users.password, checked as cleartext;
# no groups, no clients from the database. Its MariaDB driver reads the [client] group of
# $MYSQL_HOME/my.cnf, which names the private server's socket.
python3 - "$fr/mods-available/sql" "$fr/mods-enabled/sql" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
text = re.sub(r'^(\s*)dialect = .*$', r'\1dialect = "mysql"', text, count=1, flags=re.M)
text = re.sub(r'^(\s*)driver = .*$', r'\1driver = "rlm_sql_mysql"', text, count=1, flags=re.M)
text = re.sub(r'^(\s*)radius_db = .*$', r'\1radius_db = "qordb"', text, count=1, flags=re.M)
# The mysql subsection's TLS settings ask for certificates the bench does not have.
start = re.search(r'^\s*mysql \{', text, re.M)
depth, i = 0, start.start()
while True:
    depth += {"{": 1, "}": -1}.get(text[i], 0)
    i += 1
    if depth == 0 and text[i - 1] == "}":
        break
text = text[:start.start()] + "\n\tmysql {\n\t\twarnings = auto\n\t}\n" + text[i:]
settings = """
\tserver = "localhost"
\tlogin = "root"
\tpassword = ""
\tread_groups = no
\tread_clients = no
\tauthorize_check_query = "SELECT 1, loginname, 'Cleartext-Password', password, ':=' FROM users WHERE loginname = '%{SQL-User-Name}'"
\tauthorize_reply_query = "SELECT 1, loginname, 'Session-Timeout', '86400', '=' FROM users WHERE loginname = '%{SQL-User-Name}'"
"""
# Before the included queries, which would otherwise give the first (and used) value of each query.
text = re.sub(r'^(\s*\$INCLUDE \$\{modconfdir\}/\$\{\.:name\}/main/\$\{dialect\}/queries\.conf)', settings + r'\1',
              text, count=1, flags=re.M)
open(sys.argv[2], "w").write(text)
PY
# The default site listens on 127.0.0.1 only, at its own ports: its IPv6 listeners go. SQL stays in
# authorize only; accounting loses the detail file, radwtmp (unix) and SQL, post-auth its SQL log.
python3 - "$fr/sites-enabled/default" <<'PY'
import re, sys
path = sys.argv[1]
lines = open(path).read().split("\n")
out, i, section = [], 0, None
while i < len(lines):
    if re.match(r"^listen\s*\{", lines[i]):
        block, depth = [], 0
        while i < len(lines):
            block.append(lines[i])
            depth += lines[i].count("{") - lines[i].count("}")
            i += 1
            if depth == 0:
                break
        body = "\n".join(block)
        if re.search(r"^\s*ipv6addr\s*=", body, re.M):
            continue
        out.append(re.sub(r"^(\s*)ipaddr\s*=\s*\*", r"\1ipaddr = 127.0.0.1", body, flags=re.M))
        continue
    top = re.match(r"^([a-z][\w-]*)\s*\{", lines[i])
    if top:
        section = top.group(1)
    if section in ("accounting", "post-auth") and re.match(r"^\s*(detail|unix|-?sql)\s*$", lines[i]):
        i += 1
        continue
    out.append(lines[i])
    i += 1
open(path, "w").write("\n".join(out))
PY
sed -i -e "s|^\s*logdir = .*|logdir = $work/frlog|" -e "s|^\s*radacctdir = .*|radacctdir = $work/fracct|" \
  -e '/^\s*user = /d' -e '/^\s*group = /d' "$fr/radiusd.conf"
mkdir -p "$work/frlog" "$work/fracct"
mkdir -p "$work/frmysql"
printf '[client]\nsocket=%s\n' "$sock" >"$work/frmysql/my.cnf"
"${inns[@]}" env MYSQL_HOME="$work/frmysql" freeradius -f -d "$fr" >"$work/freeradius.log" 2>&1 &
pids+=($!)

for _ in $(seq 300); do
  out=$(inns ss -ulpn)
  grep -q "$LAN:$OUR_AUTH" <<<"$out" && grep -q "$LAN:$OUR_ACCT" <<<"$out" && grep -q "127.0.0.1:1812" <<<"$out" && break
  sleep 0.1
done
inns ss -ulpn | grep -q "$LAN:$OUR_AUTH" || { echo "radius_bench: the console's server did not start"; cat "$work/console.log"; exit 1; }
inns ss -ulpn | grep -q "127.0.0.1:1812" || { echo "radius_bench: freeradius did not start"; cat "$work/freeradius.log"; exit 1; }

printf 'User-Name = "bench"\nUser-Password = "pw"\nCalling-Station-Id = "02-00-00-00-00-01"\n' >"$work/pap.req"
printf 'Acct-Status-Type = Interim-Update\nUser-Name = "bench"\nAcct-Session-Id = "B1"\nCalling-Station-Id = "02-00-00-00-00-01"\n' \
  >"$work/interim.req"

load() {  # load SERVER KIND REQUEST -> "requests/s lost_or_rejected seconds"
  local start end summary lost
  start=$(date +%s.%N)
  summary=$(inns radclient -q -s -c $REQUESTS -p 32 -f "$3" -S "$work/secret" "$1" "$2" 2>&1 || true)
  end=$(date +%s.%N)
  # A rejected request counts as lost: a side that refuses the account has not done the work.
  lost=$(awk -F: '/^[[:space:]]*(Packets lost|Lost|Rejected)[[:space:]]*:/ {gsub(/[[:space:]]/, "", $2); n += $2; seen = 1}
                  END {if (seen) print n}' <<<"$summary")
  awk -v s="$start" -v e="$end" -v n=$REQUESTS -v l="${lost:-unknown}" 'BEGIN {printf "%.0f %s %.3f\n", n / (e - s), l, e - s}'
}

# Warm-up: the SQL pools, the portal connection, the first allocations.
REQUESTS=2000 load "$LAN:$OUR_AUTH" auth "$work/pap.req" >/dev/null
REQUESTS=2000 load "127.0.0.1:1812" auth "$work/pap.req" >/dev/null
REQUESTS=2000 load "$LAN:$OUR_ACCT" acct "$work/interim.req" >/dev/null
REQUESTS=2000 load "127.0.0.1:1813" acct "$work/interim.req" >/dev/null

declare -A rate lost
echo "$(bench_load) at the start; $REQUESTS requests per run, 32 in flight"
printf '%-6s %-11s %14s %6s %16s %6s\n' round side "Accepts/s" lost "Interim/s" lost
for round in $(seq "$ROUNDS"); do
  # Odd rounds measure ours first, even rounds FreeRADIUS first.
  for side in $([ $((round % 2)) = 1 ] && echo "ours fr" || echo "fr ours"); do
    if [ "$side" = ours ]; then auth="$LAN:$OUR_AUTH" acct="$LAN:$OUR_ACCT"; else auth=127.0.0.1:1812 acct=127.0.0.1:1813; fi
    read -r rate[pap,$side,$round] lost[pap,$side,$round] _ < <(load "$auth" auth "$work/pap.req")
    read -r rate[int,$side,$round] lost[int,$side,$round] _ < <(load "$acct" acct "$work/interim.req")
    printf '%-6s %-11s %14s %6s %16s %6s\n' "$round" "$([ "$side" = ours ] && echo QorMonitor || echo FreeRADIUS)" \
      "${rate[pap,$side,$round]}" "${lost[pap,$side,$round]}" "${rate[int,$side,$round]}" "${lost[int,$side,$round]}"
  done
done
column() {  # column MAP KIND SIDE -> the rounds' values
  local -n map=$1
  local r
  for r in $(seq "$ROUNDS"); do echo "${map[$2,$3,$r]}"; done
}
med() { bench_median $(column rate "$1" "$2"); }
spr() { bench_spread $(column rate "$1" "$2"); }
lost_total() { column lost "$1" "$2" | awk '$1 != 0 {bad = 1} {s += $1} END {print bad && s == 0 ? "unknown" : s + 0}'; }
our_pap=$(med pap ours) fr_pap=$(med pap fr) our_int=$(med int ours) fr_int=$(med int fr)

echo
echo "medians of $ROUNDS alternated rounds after a warm-up (spread: min-max); $(bench_load) at the end"
printf '%-36s %18s %18s %8s\n' "" "QorMonitor" "FreeRADIUS" "ratio"
printf '%-36s %18s %18s %8s\n' "(a) PAP Access-Accept/s" "$our_pap" "$fr_pap" "$(bench_ratio "$our_pap" "$fr_pap")"
printf '%-36s %18s %18s\n' "    spread" "$(spr pap ours)" "$(spr pap fr)"
printf '%-36s %18s %18s\n' "    per Accept asks" "MariaDB + portal" "MariaDB (SQL)"
printf '%-36s %18s %18s\n' "    packets lost" "$(lost_total pap ours)" "$(lost_total pap fr)"
printf '%-36s %18s %18s %8s\n' "(b) Interim-Update/s" "$our_int" "$fr_int" "$(bench_ratio "$our_int" "$fr_int")"
printf '%-36s %18s %18s\n' "    spread" "$(spr int ours)" "$(spr int fr)"
printf '%-36s %18s %18s\n' "    writes per update" "none" "none (no detail,"
printf '%-36s %18s %18s\n' "" "" "radwtmp or SQL)"
printf '%-36s %18s %18s\n' "    packets lost" "$(lost_total int ours)" "$(lost_total int fr)"
printf '%-36s %18s\n' "our time per Accept (ms)" "$(awk -v r="$our_pap" 'BEGIN {printf "%.3f", (r > 0 ? 1000 / r : 0)}')"

ok=1
for kind in pap int; do
  for side in ours fr; do
    [ "$(lost_total $kind $side)" = 0 ] || { echo "($kind) packets lost on $side: the run does not count"; ok=0; }
  done
done
awk -v a="$our_pap" -v b="$fr_pap" 'BEGIN {exit !(a >= 0.5 * b)}' || { echo "(a) below 0.5x FreeRADIUS with SQL"; ok=0; }
awk -v a="$our_int" -v b="$fr_int" 'BEGIN {exit !(a >= 1.0 * b)}' || { echo "(b) below 1.0x FreeRADIUS without writes"; ok=0; }
[ $ok = 1 ] && echo "radius_bench: targets reached" || { echo "radius_bench: targets missed"; exit 1; }
