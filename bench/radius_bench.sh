#!/usr/bin/env bash
# radius_bench.sh: the console's RADIUS server (QorMonitor -1, offscreen, over qorfiltersim, the
# private MariaDB and the portal stand-in) against FreeRADIUS answering the same account from a file,
# both under the same radclient load in one network namespace. Prints the figures side by side and
# fails unless (a) PAP Accepts reach 0.12x FreeRADIUS and (b) Interim-Updates 0.9x, with no packet lost.
# As root; every process it starts it stops by pid, and the namespace goes with the trap.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "radius_bench.sh: run as root" >&2; exit 1; }

"$root/scripts/deps.sh" --bench
"$root/scripts/build.sh" --only QorMonitor qorfiltersim qorportalsim >/dev/null

LAN=127.0.0.2
PORTAL=127.0.0.3
NAS=127.0.0.1
SECRET=bench-secret
OUR_AUTH=11812
OUR_ACCT=11813
REQUESTS=20000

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

"${inns[@]}" "$root/build/bin/qorportalsim" --listen "$PORTAL:80" --account 9001 >"$work/portal.log" 2>&1 &
pids+=($!)
"${inns[@]}" "$root/build/bin/qorfiltersim" --dir "$work/dev" >"$work/sim.log" 2>&1 &
pids+=($!)
sleep 1
"${inns[@]}" env QT_QPA_PLATFORM=offscreen QOR_HOME="$home/" QOR_DEVICE_DIR="$work/dev" MYSQL_UNIX_PORT="$sock" \
  "$root/build/bin/QorMonitor" -1 >"$work/console.log" 2>&1 &
pids+=($!)

# FreeRADIUS from a copy of the packaged configuration: one user, one client, loopback only.
fr="$work/freeradius"
cp -r /etc/freeradius/3.0 "$fr"
cat >"$fr/mods-config/files/authorize" <<CONF
bench Cleartext-Password := "pw"
        Session-Timeout = 86400
CONF
cat >"$fr/clients.conf" <<CONF
client loopback {
        ipaddr = 127.0.0.0/8
        secret = $SECRET
}
CONF
rm -f "$fr/sites-enabled/inner-tunnel"
# The default site listens on 127.0.0.1 only, at its own ports: its IPv6 listeners go.
python3 - "$fr/sites-enabled/default" <<'PY'
import re, sys
path = sys.argv[1]
lines = open(path).read().split("\n")
out, i = [], 0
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
    out.append(lines[i])
    i += 1
open(path, "w").write("\n".join(out))
PY
sed -i -e "s|^\s*logdir = .*|logdir = $work/frlog|" -e "s|^\s*radacctdir = .*|radacctdir = $work/fracct|" \
  -e '/^\s*user = /d' -e '/^\s*group = /d' "$fr/radiusd.conf"
mkdir -p "$work/frlog" "$work/fracct"
"${inns[@]}" freeradius -f -d "$fr" >"$work/freeradius.log" 2>&1 &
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

load() {  # load SERVER KIND REQUEST -> "requests/s lost seconds"
  local start end summary lost
  start=$(date +%s.%N)
  summary=$(inns radclient -q -s -c $REQUESTS -p 32 -f "$3" -S "$work/secret" "$1" "$2" 2>&1 || true)
  end=$(date +%s.%N)
  lost=$(awk -F: '/^[[:space:]]*(Packets lost|Lost)[[:space:]]*:/ {gsub(/[[:space:]]/, "", $2); print $2}' <<<"$summary")
  awk -v s="$start" -v e="$end" -v n=$REQUESTS -v l="${lost:-unknown}" 'BEGIN {printf "%.0f %s %.3f\n", n / (e - s), l, e - s}'
}

read -r our_pap our_pap_lost our_pap_s < <(load "$LAN:$OUR_AUTH" auth "$work/pap.req")
read -r fr_pap fr_pap_lost _ < <(load "127.0.0.1:1812" auth "$work/pap.req")
read -r our_int our_int_lost _ < <(load "$LAN:$OUR_ACCT" acct "$work/interim.req")
read -r fr_int fr_int_lost _ < <(load "127.0.0.1:1813" acct "$work/interim.req")

printf '%-32s %12s %12s %8s\n' "" "QorMonitor" "FreeRADIUS" "ratio"
printf '%-32s %12s %12s %8s\n' "(a) PAP Access-Accept/s" "$our_pap" "$fr_pap" \
  "$(awk -v a="$our_pap" -v b="$fr_pap" 'BEGIN {printf "%.2f", a / b}')"
printf '%-32s %12s %12s\n' "(a) packets lost" "$our_pap_lost" "$fr_pap_lost"
printf '%-32s %12s %12s %8s\n' "(b) Interim-Update/s" "$our_int" "$fr_int" \
  "$(awk -v a="$our_int" -v b="$fr_int" 'BEGIN {printf "%.2f", a / b}')"
printf '%-32s %12s %12s\n' "(b) packets lost" "$our_int_lost" "$fr_int_lost"
printf '%-32s %12s\n' "our time per Accept (ms)" "$(awk -v s="$our_pap_s" -v n=$REQUESTS 'BEGIN {printf "%.3f", 1000 * s / n}')"

ok=1
[ "$our_pap_lost" = "0" ] && [ "$fr_pap_lost" = "0" ] || { echo "(a) packets lost: the run does not count"; ok=0; }
[ "$our_int_lost" = "0" ] && [ "$fr_int_lost" = "0" ] || { echo "(b) packets lost: the run does not count"; ok=0; }
awk -v a="$our_pap" -v b="$fr_pap" 'BEGIN {exit !(a >= 0.12 * b)}' || { echo "(a) below 0.12x FreeRADIUS"; ok=0; }
awk -v a="$our_int" -v b="$fr_int" 'BEGIN {exit !(a >= 0.9 * b)}' || { echo "(b) below 0.9x FreeRADIUS"; ok=0; }
[ $ok = 1 ] && echo "radius_bench: targets reached" || { echo "radius_bench: targets missed"; exit 1; }
