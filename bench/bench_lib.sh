# bench_lib.sh: helpers the benchmark scripts share; sourced, never run. Expects $root (the source tree).

# bench_build TARGET...: builds the named programs of the release build (build/, or $QOR_BUILD_DIR)
# with scripts/build.sh --only, which runs at most as many jobs as the machine has cores; a program
# already built and up to date costs nothing. Sets bench_bin to the folder of the programs.
bench_build() {
  "$root/scripts/build.sh" --only "$@" >/dev/null
  bench_bin="${QOR_BUILD_DIR:-$root/build}/bin"
}

# bench_cpu_ticks PID -> user+system clock ticks of the process and its direct children (nginx's worker).
bench_cpu_ticks() {
  local p total=0
  for p in "$1" $(pgrep -P "$1" || true); do
    [ -r "/proc/$p/stat" ] && total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$total"
}

# bench_cores TICKS SECONDS -> the share of one core the ticks took over the seconds ("0.97").
bench_cores() {
  awk -v t="$1" -v s="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", (s > 0 ? t / hz / s : 0)}'
}

# bench_us_per TICKS COUNT -> microseconds of CPU per item ("5.3").
bench_us_per() {
  awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0)}'
}

# bench_now -> seconds since the epoch with nanoseconds, for elapsed times.
bench_now() { date +%s.%N; }

# bench_median VALUES... -> the middle value; of an even count the mean of the two middle ones.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# bench_spread VALUES... -> "min-max (±P%)": the range of the rounds and its half-width against the median.
bench_spread() {
  local m
  m=$(bench_median "$@")
  printf '%s\n' "$@" | sort -g | awk -v m="$m" 'NR == 1 {lo = $1} {hi = $1}
    END {printf "%s-%s (+-%.0f%%)", lo, hi, (m > 0 ? 50 * (hi - lo) / m : 0)}'
}

# bench_ratio A B -> A / B with two decimals, 0 when B is 0.
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# bench_load -> the machine's load average and core count, to print beside the figures.
bench_load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }
