#!/usr/bin/env bash
# build.sh [--test|--tsan|--only TARGET...]: builds build/ (RelWithDebInfo); with --test, build-test/
# (Debug with AddressSanitizer and UndefinedBehaviorSanitizer); with --tsan, build-tsan/ (Debug with
# ThreadSanitizer in their place), only the test of the driver event thread; with --only, just the
# named targets of build/ (or of $QOR_BUILD_DIR, an existing build folder).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

targets=()
case "${1:-}" in
  --test)
    dir="$root/build-test"
    args=(-DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=ON)
    ;;
  --tsan)
    dir="$root/build-tsan"
    tsan="-fsanitize=thread -fno-omit-frame-pointer"
    args=(-DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=OFF -DQOR_BUILD_BENCH=OFF
          "-DCMAKE_C_FLAGS=$tsan" "-DCMAKE_CXX_FLAGS=$tsan"
          "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread")
    targets=(--target test_engine_events)
    ;;
  --only)
    shift
    dir="${QOR_BUILD_DIR:-$root/build}"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=OFF)
    targets=(--target "$@")
    ;;
  *)
    dir="$root/build"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=OFF)
    ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}"
fi
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
