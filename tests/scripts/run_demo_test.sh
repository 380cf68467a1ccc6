#!/usr/bin/env bash
# scripts/run.sh as a newcomer meets it, in a temporary copy of the repository: it must start the
# console on its own LAN without an error of its own making, print a demo account and how to log in,
# and a login with that account over the login protocol must put the client online. The programs come
# from the test build ($1: source folder, $2: build folder). Needs root (the demo's namespace).
set -euo pipefail
src=$1
build=$2
if [ "$(id -u)" -ne 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "run_demo_test: needs root and ip netns"
  exit 77
fi

work=$(mktemp -d)
run_pid=""
finish() {
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    kill -TERM "$run_pid" 2>/dev/null || true
    for _ in $(seq 1 400); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$run_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "run_demo_test: $*"; echo "--- run.sh output"; cat "$work/run.log" 2>/dev/null; exit 1; }

repo="$work/repo"
mkdir -p "$repo"
tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./var -cf - . | tar -C "$repo" -xf -

db_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
QOR_BUILD_DIR="$build" QOR_DB_PORT="$db_port" QT_QPA_PLATFORM=offscreen DISPLAY= WAYLAND_DISPLAY= \
  setsid "$repo/scripts/run.sh" >"$work/run.log" 2>&1 </dev/null &
run_pid=$!

# The paragraph on how to try it, with the account, and billing started by itself.
for _ in $(seq 1 900); do
  grep -q '监视计费器状态：启动' "$work/run.log" 2>/dev/null && break
  kill -0 "$run_pid" 2>/dev/null || fail "run.sh ended early"
  sleep 0.1
done
grep -q '监视计费器状态：启动' "$work/run.log" || fail "billing did not start"
password=$(sed -n 's/.*login name "demo", password "\([0-9a-f]*\)".*/\1/p' "$work/run.log" | head -n 1)
[ -n "$password" ] || fail "no demo account printed"
lan=$(sed -n "s/.*the console's LAN address is \([0-9.]*\),.*/\1/p" "$work/run.log" | head -n 1)
port=$(sed -n 's/.*its login port \([0-9]*\) .*/\1/p' "$work/run.log" | head -n 1)
[ "$lan" = 10.77.0.1 ] || fail "unexpected LAN address '$lan'"
grep -q 'QorLogin' "$work/run.log" || fail "no word on QorLogin"
# No error caused by the demo's own set-up.
if grep -q '局域网IP地址无效\|不能设置过滤驱动程序\|propagateSizeHints' "$work/run.log"; then
  fail "the demo shows an error of its own making"
fi

# The client's login, from this machine's end of the demo LAN.
reply=$(python3 - "$lan" "$port" "$password" <<'PY'
import hashlib, socket, sys
lan, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
name = b"demo"
digest = hashlib.md5(b"user=" + name + b"pass=" + password).digest()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.77.0.2", 0))
s.settimeout(3)
for _ in range(5):
    s.sendto(b"version=2user=" + name + b"hash=" + digest, (lan, port))
    try:
        data, _ = s.recvfrom(512)
        print(data.split(b"\0")[0].decode("gbk", "replace"))
        break
    except socket.timeout:
        pass
PY
)
[ "$reply" = welcome ] || fail "login answered '$reply'"
# The client is online: the driver admitted it.
dump=$("$build/bin/qorfiltersim" ctl --dir "$repo/var/run" '{"cmd":"dump"}')
echo "$dump" | grep -q '"10.77.0.2"' || fail "the client is not in the driver's table: $dump"

# run.sh ends by its pid and takes its namespace with it.
kill -TERM "$run_pid"
for _ in $(seq 1 400); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run_pid" 2>/dev/null && fail "run.sh did not end on SIGTERM"
run_pid=""
ip netns list | grep -q qordemo && fail "the demo's namespace is left behind"

# A second run reuses var/: the same account is shown again, and Ctrl-C (SIGINT to its process
# group) ends it.
mv "$work/run.log" "$work/first.log"
QOR_BUILD_DIR="$build" QOR_DB_PORT="$db_port" QT_QPA_PLATFORM=offscreen DISPLAY= WAYLAND_DISPLAY= \
  setsid "$repo/scripts/run.sh" >"$work/run.log" 2>&1 </dev/null &
run_pid=$!
for _ in $(seq 1 900); do
  grep -q '监视计费器状态：启动' "$work/run.log" 2>/dev/null && break
  kill -0 "$run_pid" 2>/dev/null || fail "the second run ended early"
  sleep 0.1
done
grep -q "login name \"demo\", password \"$password\"" "$work/run.log" || fail "the second run lost the demo account"
kill -INT -- "-$run_pid"
for _ in $(seq 1 400); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run_pid" 2>/dev/null && fail "run.sh did not end on Ctrl-C"
run_pid=""
grep -q '监视计费器状态：停止' <(tail -n 3 "$work/run.log") || fail "the console did not stop billing on Ctrl-C"
echo "run_demo_test: passed"
