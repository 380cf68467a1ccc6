#!/usr/bin/env bash
# run.sh: installs what is missing, builds the programs the demo runs, and runs the console in the
# foreground with a private MariaDB server, the driver simulator and the portal stand-in. Data stays in
# var/ between runs.
#
# As root the demo gets a gateway of its own: a network namespace "qordemo" whose LAN adapter
# (qordemo1, 10.77.0.1) is joined by a veth pair to this machine (10.77.0.2), where QorLogin runs as a
# client would, and whose WAN adapter (qordemo2, 10.78.0.1) leads to this machine (10.78.0.2) as its
# upstream router. The database server runs on this machine at 10.77.0.2, where the console reaches it
# over the demo LAN and the backup tool from here. Without root everything runs here, on 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/deps.sh"
# Only what the demo runs: the console, the simulator, the portal stand-in, QorLogin and the driver
# library ($QOR_BUILD_DIR names an existing build folder to take them from).
"$root/scripts/build.sh" --only QorMonitor qorfiltersim qorportalsim QorLogin qormonitor32
bin="${QOR_BUILD_DIR:-$root/build}/bin"

var="$root/var"
home="$var/home"
run="$var/run"
client="$var/client"
mkdir -p "$var/mysql" "$home" "$run" "$client"
port=${QOR_DB_PORT:-13306}
sock="$var/mysql.sock"
pidfile="$var/mysql.pid"
user_args=()
[ "$(id -u)" -eq 0 ] && user_args=(--user=root)

netns=""
lan_client=""
if [ "$(id -u)" -eq 0 ] && [ "${QOR_DEMO_NETNS:-1}" != 0 ] && ip netns list >/dev/null 2>&1; then
  netns=qordemo
  lan_default=10.77.0.1
  lan_client=10.77.0.2
  db_host=$lan_client
else
  lan_default=127.0.0.1
  db_host=127.0.0.1
fi
# The database, the simulator and the portal stand-in run in sessions of their own, so that Ctrl-C
# reaches only the console, which records every session while they still answer; they end after it.
# The prefix that runs a program of the demo on its LAN side (it replaces itself with the program, so
# a pid taken with $! is the program's).
in_lan=()
[ -n "$netns" ] && in_lan=(ip netns exec "$netns")

server_pid=""
sim_pid=""
portal_pid=""
console_pid=""
stop_server() {
  local p=$1
  kill -TERM "$p" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
}
cleanup() {
  # The console records every session at its end, so it goes before the driver and the database.
  if [ -n "$console_pid" ]; then
    kill -TERM "$console_pid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$console_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null || true
  [ -n "$portal_pid" ] && kill -TERM "$portal_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then stop_server "$server_pid"; fi
  if [ -n "$netns" ]; then
    ip link del qordemo0 2>/dev/null || true
    ip link del qordemo3 2>/dev/null || true
    ip netns del "$netns" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "$netns" ]; then
  # A namespace left by a run that was killed goes first, with the server that ran inside it.
  ip netns del "$netns" 2>/dev/null || true
  ip link del qordemo0 2>/dev/null || true
  ip link del qordemo3 2>/dev/null || true
  ip netns add "$netns"
  ip link add qordemo0 type veth peer name qordemo1
  ip link set qordemo1 netns "$netns"
  ip addr add "$lan_client/24" dev qordemo0
  ip link set qordemo0 up
  ip netns exec "$netns" ip link set lo up
  ip netns exec "$netns" ip addr add "$lan_default/24" dev qordemo1
  ip netns exec "$netns" ip link set qordemo1 up
  ip link add qordemo3 type veth peer name qordemo2
  ip link set qordemo2 netns "$netns"
  ip addr add 10.78.0.2/24 dev qordemo3
  ip link set qordemo3 up
  ip netns exec "$netns" ip addr add 10.78.0.1/24 dev qordemo2
  ip netns exec "$netns" ip link set qordemo2 up
  ip netns exec "$netns" ip route add default via 10.78.0.2
fi

live_pid=""
if [ -f "$pidfile" ]; then
  p=$(cat "$pidfile" 2>/dev/null || true)
  if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then live_pid=$p; fi
fi
# A server of an earlier run listened on a demo LAN that is gone: it is started again.
if [ -n "$live_pid" ] && [ -n "$netns" ]; then
  stop_server "$live_pid"
  live_pid=""
fi
if [ -z "$live_pid" ]; then
  # Its own tmpdir: a MariaDB server starting elsewhere on the machine clears the #sql files of its
  # tmpdir, which in a shared /tmp would be this server's.
  mkdir -p "$var/mysql-tmp"
  if [ ! -d "$var/mysql/mysql" ]; then
    mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db \
      "${user_args[@]}" --datadir="$var/mysql" --tmpdir="$var/mysql-tmp" >"$var/mysql-install.log" 2>&1
  fi
  setsid mariadbd --no-defaults "${user_args[@]}" --datadir="$var/mysql" --bind-address="$db_host" --port="$port" \
    --socket="$sock" --pid-file="$pidfile" --log-error="$var/mysql.log" --tmpdir="$var/mysql-tmp" --skip-name-resolve \
    --character-set-server=gb2312 --collation-server=gb2312_chinese_ci </dev/null >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 1 600); do
    mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 || {
    echo "run.sh: the database server did not start; see $var/mysql.log" >&2; exit 1; }
fi
db() { mariadb --no-defaults --socket="$sock" -uroot "$@"; }
# The console and the portal stand-in connect from the demo LAN, QorBackup from this machine's end of it.
if [ -n "$netns" ]; then
  db -e "CREATE USER IF NOT EXISTS 'root'@'10.77.0.%'; GRANT ALL ON *.* TO 'root'@'10.77.0.%' WITH GRANT OPTION"
fi

# The first run creates qordb from the edition script.
schema="$root/setup/sql/mysql_new.sql"
if [ -f "$schema" ] && ! db -e 'USE qordb' 2>/dev/null; then
  db -e 'CREATE DATABASE qordb DEFAULT CHARACTER SET gb2312'
  db qordb <"$schema"
fi
# A database without accounts gets one demo account, whose user id is the portal stand-in's; an
# existing account is never touched.
demo_file="$var/demo-account.txt"
if [ "$(db -N qordb -e 'select count(*) from users')" = 0 ]; then
  demo_password=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
  db --default-character-set=utf8mb4 qordb -e "insert into users(userid,loginname,password,type,onlines,checked,gpid)
    values('1','demo','$demo_password','计时',0,'n',0)"
  ( umask 077; printf 'demo %s\n' "$demo_password" >"$demo_file" )
fi

# The console reaches the private server over TCP: "localhost" would mean the system's socket. A
# dbconfig.txt naming the other demo address (a run with or without root) follows the server.
db_first=$(head -n 1 "$home/dbconfig.txt" 2>/dev/null | tr -d '\r\n' || true)
if [ ! -f "$home/dbconfig.txt" ] || { [ "$db_first" != "$db_host" ] && { [ "$db_first" = 127.0.0.1 ] || [ "$db_first" = 10.77.0.2 ]; }; }; then
  ( umask 077; printf '%s\r\n%s\r\nroot\r\n\r\nqordb\r\n' "$db_host" "$port" >"$home/dbconfig.txt" )
fi

# The help pages go beside the settings files.
cp -r "$bin/help" "$home/" 2>/dev/null || true
# The backup tool's template file, beside the demo's dbconfig.txt.
[ -f "$home/qorbackup.sql" ] || cp "$root/setup/sql/qorbackup.sql" "$home/"
# The UPnP device's documents, when missing (an operator's edited copy stays).
for f in igd.xml conn.xml igd.gif; do
  [ -f "$home/$f" ] || cp "$root/build/bin/$f" "$home/" 2>/dev/null || true
done
# A first run gets the console's default basic settings, with the demo's LAN address (or $QOR_LAN),
# the portal stand-in's URL and the login client supported (lines 1, 3 and 24 of the 37 CR LF lines
# of config.txt).
if [ ! -f "$home/config.txt" ]; then
  lan=${QOR_LAN:-$lan_default}
  lines=("$lan" 0 "http://127.0.0.2/" 3 0 3 0 0 15 0 0 0 aaaa 0 0 0 0 0 0 0
         0 0 0 1 0 1 0 1 0 90 0 0 0 0 0 0 0)
  printf '%s\r\n' "${lines[@]}" >"$home/config.txt"
fi
lan=$(head -n 1 "$home/config.txt" | tr -d '\r\n')
# The demo gateway's WAN adapter, written as setup writes it: the connection's name, "->" and its
# device (the kernel driver behind the interface, else its name: a veth has none).
if [ -n "$netns" ] && [ ! -f "$home/wanif.txt" ]; then
  wan_device=qordemo2
  wan_driver=$("${in_lan[@]}" readlink /sys/class/net/qordemo2/device/driver 2>/dev/null || true)
  [ -n "$wan_driver" ] && wan_device=${wan_driver##*/}
  printf 'qordemo2->%s\r\n' "$wan_device" >"$home/wanif.txt"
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
login_port=$(tr -d '\r\n' <"$home/qorport.txt")
# QorLogin's own folder: the server and the port it logs in to.
cp "$home/qorport.txt" "$client/qorport.txt"
printf '%s\r\n' "$lan" >"$client/serverip.txt"

export QOR_HOME="$home/"
export QOR_DEVICE_DIR="$run"
# Qt's per-user runtime folder, which a root session often lacks.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$run/xdg"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 0700 "$XDG_RUNTIME_DIR"
fi
"${in_lan[@]}" setsid "$bin/qorfiltersim" --dir "$run" &
sim_pid=$!
# The console opens the device once at start-up: wait until the simulator answers.
for _ in $(seq 1 50); do
  "$bin/qorfiltersim" ctl --dir "$run" '{"cmd":"clear-faults"}' >/dev/null 2>&1 && break
  sleep 0.1
done
# The web portal stand-in answers the console's portal requests for the demo account (user id 1).
# Port 80 needs root or CAP_NET_BIND_SERVICE; without them it reports the failed bind and the demo
# runs on without a portal.
"${in_lan[@]}" setsid "$bin/qorportalsim" --listen 127.0.0.2:80 --control "$run/portal.sock" \
  --db "root@$db_host:$port/qordb" --account 1 &
portal_pid=$!
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

# How to try it, once the account is known.
account_line="an account of the users table of qordb"
if [ -f "$demo_file" ]; then
  read -r demo_name demo_password <"$demo_file"
  account_line="login name \"$demo_name\", password \"$demo_password\" (the demo account, var/demo-account.txt)"
fi
cat <<TEXT
run.sh: the console's LAN address is $lan, its login port $login_port (var/home/qorport.txt).
  To log in as a client, start QorLogin with its own folder, which names that server and port:
      QOR_HOME=$client/ $bin/QorLogin
  and log in with $account_line.
  The console's online list then shows the session; billing starts by itself after a few seconds.
TEXT

set +e
"${in_lan[@]}" "$bin/QorMonitor" -1 &
console_pid=$!
wait "$console_pid"
rc=$?
console_pid=""
set -e
exit $rc
