#!/usr/bin/env bash
# outage_load.sh [BUILD_DIR]: the answer times of the login server and the captive DNS responder while
# one address floods the login server with wrong passwords, with the database well, stopped (SIGSTOP)
# for 30 s and back; see outage_load.cpp. A private MariaDB (scripts/testdb.sh) in a temporary folder.
# outage_load is built first when missing or out of date (in BUILD_DIR, build/ by default).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/bench_lib.sh"
[ -n "${1:-}" ] && export QOR_BUILD_DIR=$1
bench_build outage_load
work=$(mktemp -d)
trap '"$root/scripts/testdb.sh" stop "$work/db" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$root/scripts/testdb.sh" start "$work/db" >/dev/null
sock="$work/db/mariadb.sock"
mariadb --no-defaults --socket="$sock" -uroot -e "create database qordb default character set gb2312"
mariadb --no-defaults --socket="$sock" -uroot qordb <"$root/setup/sql/mysql_new.sql"
mariadb --no-defaults --socket="$sock" -uroot qordb -e \
  "insert into users(userid,loginname,password,checked) values('u-alice','alice','secret','n'),('u-bob','bob','pw','n')"
"$bench_bin/outage_load" "$work/db/env" "$work/db/mariadb.pid" qordb
