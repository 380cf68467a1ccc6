#!/usr/bin/env bash
# run.sh: installs what is missing, builds, and runs the console in the foreground with a private
# MariaDB server and, when built, the driver simulator. Data stays in var/ between runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/deps.sh"
"$root/scripts/build.sh"

var="$root/var"
home="$var/home"
run="$var/run"
mkdir -p "$var/mysql" "$home" "$run"
port=${QOR_DB_PORT:-13306}
sock="$var/mysql.sock"
pidfile="$var/mysql.pid"
user_args=()
[ "$(id -u)" -eq 0 ] && user_args=(--user=root)

server_pid=""
sim_pid=""
portal_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null || true
  [ -n "$portal_pid" ] && kill -TERM "$portal_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

live_pid=""
if [ -f "$pidfile" ]; then
  p=$(cat "$pidfile" 2>/dev/null || true)
  if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then live_pid=$p; fi
fi
if [ -z "$live_pid" ]; then
  if [ ! -d "$var/mysql/mysql" ]; then
    mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db \
      "${user_args[@]}" --datadir="$var/mysql" >"$var/mysql-install.log" 2>&1
  fi
  mariadbd --no-defaults "${user_args[@]}" --datadir="$var/mysql" --bind-address=127.0.0.1 --port="$port" \
    --socket="$sock" --pid-file="$pidfile" --log-error="$var/mysql.log" --skip-name-resolve \
    --character-set-server=gb2312 --collation-server=gb2312_chinese_ci </dev/null >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 1 600); do
    mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 || {
    echo "run.sh: the database server did not start; see $var/mysql.log" >&2; exit 1; }
fi

# The first run creates qordb from the edition script.
schema="$root/setup/sql/mysql_new.sql"
if [ -f "$schema" ] && ! mariadb --no-defaults --socket="$sock" -uroot -e 'USE qordb' 2>/dev/null; then
  mariadb --no-defaults --socket="$sock" -uroot -e 'CREATE DATABASE qordb DEFAULT CHARACTER SET gb2312'
  mariadb --no-defaults --socket="$sock" -uroot qordb <"$schema"
fi

# The console reaches the private server over TCP: "localhost" would mean the system's socket.
if [ ! -f "$home/dbconfig.txt" ]; then
  ( umask 077; printf '127.0.0.1\r\n%s\r\nroot\r\n\r\nqordb\r\n' "$port" >"$home/dbconfig.txt" )
fi

# The help pages go beside the settings files.
cp -r "$root/build/bin/help" "$home/" 2>/dev/null || true
# The backup tool's template file, beside the demo's dbconfig.txt.
[ -f "$home/qorbackup.sql" ] || cp "$root/setup/sql/qorbackup.sql" "$home/"
# The UPnP device's documents, when missing (an operator's edited copy stays).
for f in igd.xml conn.xml igd.gif; do
  [ -f "$home/$f" ] || cp "$root/build/bin/$f" "$home/" 2>/dev/null || true
done
# A first run gets the console's default basic settings, with the LAN address 127.0.0.1 (or
# $QOR_LAN), the portal stand-in's URL and the login client supported (lines 1, 3 and 24 of the
# 37 CR LF lines of config.txt).
if [ ! -f "$home/config.txt" ]; then
  lan=${QOR_LAN:-127.0.0.1}
  lines=("$lan" 0 "http://127.0.0.2/" 3 0 3 0 0 15 0 0 0 aaaa 0 0 0 0 0 0 0
         0 0 0 1 0 1 0 1 0 90 0 0 0 0 0 0 0)
  printf '%s\r\n' "${lines[@]}" >"$home/config.txt"
fi

# A free non-privileged port for the login server (qorport.txt): one not bound by any TCP or UDP
# socket now, read from the kernel's socket tables.
free_port() {
  local used p
  used=$(awk '{ n = split($2, a, ":"); print a[n] }' /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 \
    2>/dev/null | sort -u)
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 30000))
    grep -qx "$(printf '%04X' "$p")" <<<"$used" || { echo "$p"; return 0; }
  done
  return 1
}
if [ ! -f "$home/qorport.txt" ]; then
  login_port=$(free_port) || { echo "run.sh: no free port for qorport.txt" >&2; exit 1; }
  printf '%s\r\n' "$login_port" >"$home/qorport.txt"
fi
echo "run.sh: login port $(tr -d '\r\n' <"$home/qorport.txt") (var/home/qorport.txt)"

export QOR_HOME="$home/"
export QOR_DEVICE_DIR="$run"
if [ -x "$root/build/bin/qorfiltersim" ]; then
  "$root/build/bin/qorfiltersim" --dir "$run" &
  sim_pid=$!
  # The console opens the device once at start-up: wait until the simulator answers.
  for _ in $(seq 1 50); do
    "$root/build/bin/qorfiltersim" ctl --dir "$run" '{"cmd":"clear-faults"}' >/dev/null 2>&1 && break
    sleep 0.1
  done
fi
# The web portal stand-in answers the console's portal requests for one demo account (user id 1).
# Port 80 needs root or CAP_NET_BIND_SERVICE; without them it reports the failed bind and the demo
# runs on without a portal.
if [ -x "$root/build/bin/qorportalsim" ]; then
  "$root/build/bin/qorportalsim" --listen 127.0.0.2:80 --control "$run/portal.sock" \
    --db "root@127.0.0.1:$port/qordb" --account 1 &
  portal_pid=$!
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
set +e
"$root/build/bin/QorMonitor" -1
rc=$?
set -e
exit $rc
