#!/usr/bin/env bash
# refusal_flood_load.sh [SECONDS] [ROUNDS] [BUILD_DIR]: another guest's login answer times, and the
# loop's CPU per dropped datagram, while one address floods the login server with refused logins of
# each kind in turn (wrong password, unknown account, disabled account, prepaid card with a wrong
# password, login limit, portal refusal), then from many forged addresses at 50,000 a second (portal
# refusal from 1,024, unknown account from 4,096, portal refusal from 65,536, varied wrong passwords
# from 200,000); see refusal_flood_load.cpp. Last, the row for the flood from 1,024 addresses beside a
# driver answering at 0.9 of its time-out while ten guests log out (logouts taken, kernel drops,
# longest hold; ROUNDS rounds of about 20 s; see logout_flood_load.cpp). A private MariaDB
# (scripts/testdb.sh) in a temporary folder; the programs are built first when missing or out of date
# (in BUILD_DIR, build/ by default).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/bench_lib.sh"
SECONDS_PER_KIND=${1:-4}
ROUNDS=${2:-3}
[ -n "${3:-}" ] && export QOR_BUILD_DIR=$3
bench_build refusal_flood_load logout_flood_load
work=$(mktemp -d)
trap '"$root/scripts/testdb.sh" stop "$work/db" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$root/scripts/testdb.sh" start "$work/db" >/dev/null
sql() { mariadb --no-defaults --socket="$work/db/mariadb.sock" -uroot "$@"; }
sql -e "create database qordb default character set gb2312"
sql qordb <"$root/setup/sql/mysql_new.sql"
sql qordb -e "insert into users(userid,loginname,password,onlines,checked) values
  ('u-guest','guest','pw',0,'n'),('u-alice','alice','secret',0,'n'),('u-off','off','pw',0,'y'),
  ('u-one','one','pw',1,'n'),('u-bob','bob','pw',0,'n');
  insert into batusers(loginname,password,active) values('card1','cpw','n')"
bench_load
"$bench_bin/refusal_flood_load" "$work/db/env" qordb "$SECONDS_PER_KIND" "$ROUNDS"
QOR_TESTDB_DIR="$work/db" "$bench_bin/logout_flood_load" "$ROUNDS"
