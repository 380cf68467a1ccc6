#!/usr/bin/env bash
# backup_bench.sh: the backup tool's core (build/bin/bench_backup) against the stock client tools on a
# private scripts/testdb.sh server: the backup of 200,000 userlog and 50,000 history rows against
# mariadb-dump, the restore of that file against the mariadb client reading the same statements, and
# the backup's peak memory at 50,000 and 200,000 userlog rows. Prints the figures and the targets
# (backup at most 1.5x the dump's time, restore at most 1.25x the client's, peak memory at most 64 MB
# and flat). Not part of the tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/bench_lib.sh"
"$root/scripts/deps.sh"
bench_build bench_backup

work=$(mktemp -d)
cleanup() { "$root/scripts/testdb.sh" stop "$work/db" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
"$root/scripts/testdb.sh" start "$work/db" >/dev/null
# shellcheck disable=SC1091
. "$work/db/env"
client=(mariadb --no-defaults -h "$host" -P "$port" -u "$user" --default-character-set=gb2312)

make_db() {  # name: an empty database with the edition's tables
  "${client[@]}" -e "drop database if exists $1; create database $1 default character set gb2312"
  "${client[@]}" "$1" <"$root/setup/sql/mysql_new.sql"
}
fill() {  # name userlog-rows history-rows
  "${client[@]}" "$1" -e "
    insert into userlog select seq, concat('u', seq mod 500), '2026-01-01 10:00:00', '2026-01-01 11:00:00',
      concat('192.168.', seq mod 250, '.', seq mod 200), rpad(concat('http://www.example', seq mod 977, '.com/'), 100, 'p'),
      '80', 'tcp' from seq_1_to_$2;
    insert into history select concat('192.168.', seq mod 250, '.', seq mod 200), concat('u', seq mod 500), '1',
      '2026-01-01 10:00:00', '2026-01-01 11:00:00', 3600, seq, 3600, seq, 100, '0', '00-11-22-33-44-55'
      from seq_1_to_$3;"
}
home_for() {  # database -> a program folder naming it
  local h="$work/home-$1"
  mkdir -p "$h"
  printf '%s\r\n%s\r\n%s\r\n\r\n%s\r\n' "$host" "$port" "$user" "$1" >"$h/dbconfig.txt"
  cp "$root/setup/sql/qorbackup.sql" "$h/"
  echo "$h"
}
best() {  # the lowest of the numbers on standard input
  sort -g | head -n 1
}
now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }

make_db bka
fill bka 200000 50000
ha=$(home_for bka)

ours_b=() theirs_b=() ours_r=() theirs_r=()
for round in 1 2 3; do
  t0=$(now)
  "$bench_bin/bench_backup" backup "$ha" "$work/ours.bak" >"$work/ours-backup.txt"
  t1=$(now)
  mariadb-dump --no-defaults -h "$host" -P "$port" -u "$user" --default-character-set=gb2312 --no-create-info \
    --skip-extended-insert --quick bka userlog history >"$work/dump.sql"
  t2=$(now)
  ours_b+=("$(calc "$t1 - $t0")")
  theirs_b+=("$(calc "$t2 - $t1")")

  make_db bkb
  make_db bkc
  hb=$(home_for bkb)
  t0=$(now)
  "$bench_bin/bench_backup" restore "$hb" "$work/ours.bak" >/dev/null
  t1=$(now)
  sed 's/\r$/;/' "$work/ours.bak" | "${client[@]}" bkc
  t2=$(now)
  ours_r+=("$(calc "$t1 - $t0")")
  theirs_r+=("$(calc "$t2 - $t1")")
done
ob=$(printf '%s\n' "${ours_b[@]}" | best); tb=$(printf '%s\n' "${theirs_b[@]}" | best)
or=$(printf '%s\n' "${ours_r[@]}" | best); tr=$(printf '%s\n' "${theirs_r[@]}" | best)
rows_a=$("${client[@]}" -N bkb -e 'select (select count(*) from userlog) + (select count(*) from history)')

make_db bks
fill bks 50000 50000
hs=$(home_for bks)
rss_small=$("$bench_bin/bench_backup" backup "$hs" "$work/small.bak" | sed 's/.*peak_rss_kb=\([0-9]*\).*/\1/')
rss_large=$(sed 's/.*peak_rss_kb=\([0-9]*\).*/\1/' "$work/ours-backup.txt")

printf '%-34s %10s %10s %8s %s\n' "measure (best of 3)" "ours" "peer" "ratio" "target"
printf '%-34s %9.2fs %9.2fs %7.2fx %s\n' "backup vs mariadb-dump" "$ob" "$tb" "$(calc "$ob / $tb")" "<= 1.5x"
printf '%-34s %9.2fs %9.2fs %7.2fx %s\n' "restore vs mariadb client" "$or" "$tr" "$(calc "$or / $tr")" "<= 1.25x"
printf '%-34s %9s\n' "rows restored" "$rows_a"
printf '%-34s %8.1fMB %8.1fMB %8s %s\n' "backup peak RSS 50k / 200k rows" "$(calc "$rss_small / 1024")" \
  "$(calc "$rss_large / 1024")" "" "<= 64 MB, flat"
