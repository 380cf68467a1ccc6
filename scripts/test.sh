#!/usr/bin/env bash
# test.sh [ctest arguments]: installs what is missing, builds the test build and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/deps.sh"
"$root/scripts/build.sh" --test
# Leaks inside Qt's and fontconfig's start-up are not ours; every sanitized program run by a test reads this.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
exec ctest --test-dir "$root/build-test" --output-on-failure -j"$(nproc)" "$@"
