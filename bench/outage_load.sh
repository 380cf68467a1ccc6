#!/usr/bin/env bash
# outage_load.sh [BUILD_DIR]: the answer times of the login server and the captive DNS responder while
# one address floods the login server with wrong passwords, with the database well, stopped (SIGSTOP)
# for 30 s and back; see outage_load.cpp. A private MariaDB (scripts/testdb.sh) in a temporary folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap '"$root/scripts/testdb.sh" stop "$work/db" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$root/scripts/testdb.sh" start "$work/db" >/dev/null
sock="$work/db/mariadb.sock"
mariadb --no-defaults --socket="$sock" -uroot -e "create database qordb default character set gb2312"
mariadb --no-defaults --socket="$sock" -uroot qordb <"$root/setup/sql/mysql_new.sql"
mariadb --no-defaults --socket="$sock" -uroot qordb -e \
  "insert into users(userid,loginname,password,checked) values('u-alice','alice','secret','n'),('u-bob','bob','pw','n')"
"$build/bin/outage_load" "$work/db/env" "$work/db/mariadb.pid" qordb
