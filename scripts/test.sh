#!/usr/bin/env bash
# test.sh [ctest arguments]: installs what is missing, builds the test build and runs every test; then
# builds the driver event thread's test under ThreadSanitizer and runs it there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/deps.sh"
"$root/scripts/build.sh" --test
# Leaks inside Qt's and fontconfig's start-up are not ours; every sanitized program run by a test reads this.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
status=0
ctest --test-dir "$root/build-test" --output-on-failure -j"$(nproc)" "$@" || status=$?

# The one worker thread under ThreadSanitizer. Qt is not instrumented, so what its library does by
# itself is left out (tests/tsan.supp); the worker's own hand-over is ordered by locks TSan sees.
"$root/scripts/build.sh" --tsan
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$root/build-tsan" --output-on-failure -j"$(nproc)" -R '^test_engine_events\.' || status=$?
exit $status
