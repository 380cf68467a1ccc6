#!/usr/bin/env bash
# build.sh [--test]: builds build/ (RelWithDebInfo) or, with --test, build-test/ (Debug with sanitizers).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ "${1:-}" = "--test" ]; then
  dir="$root/build-test"
  args=(-DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=ON)
else
  dir="$root/build"
  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=OFF)
fi

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}"
fi
cmake --build "$dir" -j"$(nproc)"
