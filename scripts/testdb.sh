#!/usr/bin/env bash
# testdb.sh start|stop DIR: a private MariaDB server for the tests, data and socket inside DIR.
# testdb.sh kill|restart|pause|resume DIR: the outages the console must survive, on a started DIR:
# kill ends the server with SIGKILL (its data stays), restart runs it again on the same data and port,
# pause and resume stop and continue it (SIGSTOP, SIGCONT).
# It never touches the system's own MariaDB service, and keeps its temporary files in DIR/tmp: a
# MariaDB server that starts clears every #sql file of its tmpdir, so a shared /tmp would let another
# server on the machine break this one's install or its running statements. Its data is thrown away, so a commit is not
# flushed to disk on its own (innodb-flush-log-at-trx-commit=2): a statement costs what the server
# does, not what the disk's sync costs.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: testdb.sh start|stop|kill|restart|pause|resume DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

stop_server() {
  local pidfile="$dir/mariadb.pid"
  if [ -f "$pidfile" ]; then
    local pid
    pid=$(cat "$pidfile" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -CONT "$pid" 2>/dev/null || true  # a paused server would never see the TERM
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
}

free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

user_args=()
[ "$(id -u)" -eq 0 ] && user_args=(--user=root)

# Runs the server on DIR's data and the given port, and waits until it answers.
run_server() {
  local port=$1
  rm -f "$dir/mariadb.sock" "$dir/mariadb.pid"
  mariadbd --no-defaults "${user_args[@]}" --datadir="$dir/data" --bind-address=127.0.0.1 --port="$port" \
    --socket="$dir/mariadb.sock" --pid-file="$dir/mariadb.pid" --log-error="$dir/mariadb.log" \
    --tmpdir="$dir/tmp" --skip-name-resolve --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
    --innodb-flush-log-at-trx-commit=2 \
    --character-set-server=gb2312 --collation-server=gb2312_chinese_ci </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 600); do
    if mariadb-admin --no-defaults --socket="$dir/mariadb.sock" -uroot ping >/dev/null 2>&1; then
      printf 'host=127.0.0.1\nport=%s\nsocket=%s\nuser=root\npassword=\n' "$port" "$dir/mariadb.sock" >"$dir/env"
      echo "testdb: MariaDB on 127.0.0.1:$port"
      return 0
    fi
    sleep 0.1
  done
  echo "testdb: the server did not answer within 60 s" >&2
  cat "$dir/mariadb.log" >&2 || true
  stop_server
  return 1
}

signal_server() {
  local pid
  pid=$(cat "$dir/mariadb.pid" 2>/dev/null || true)
  if [ -z "$pid" ]; then
    echo "testdb: no server runs in $dir" >&2
    exit 1
  fi
  kill "-$1" "$pid"
  if [ "$1" = KILL ]; then
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  fi
}

case "$cmd" in
  start)
    stop_server
    rm -rf "$dir/data" "$dir/tmp" "$dir/env" "$dir/mariadb.sock" "$dir/mariadb.pid"
    mkdir -p "$dir/tmp"
    mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db \
      "${user_args[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2; exit 1; }
    run_server "$(free_port)" || exit 1
    ;;
  kill) signal_server KILL ;;
  pause) signal_server STOP ;;
  resume) signal_server CONT ;;
  restart)
    port=$(sed -n 's/^port=//p' "$dir/env" 2>/dev/null || true)
    if [ -z "$port" ]; then
      echo "testdb: $dir was never started" >&2
      exit 1
    fi
    stop_server
    run_server "$port" || exit 1
    ;;
  stop)
    stop_server
    rm -rf "$dir"
    ;;
  *)
    echo "usage: testdb.sh start|stop DIR" >&2
    exit 2
    ;;
esac
