#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. ThreadSanitizer build of the threaded parts (tests labelled "tsan")
#   2. libFuzzer targets under AddressSanitizer/UBSan, a fixed number of runs each
#   3. the engine built for arm64 (cross toolchain) and its tests under qemu-user
#   4. the Release build, the editor's self-test on a generated fixture, and
#      the whole test suite (its summary closes the output)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/deps.sh"

echo "== ThreadSanitizer build"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSQ_SANITIZE=thread -DSQ_BUILD_EDITOR=OFF -DSQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" -L tsan --output-on-failure -j"$jobs"

echo "== fuzz targets (clang, ASan + UBSan)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSQ_FUZZ=ON -DSQ_BUILD_EDITOR=OFF -DSQ_BUILD_BENCH=OFF -DSQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-fuzz" -j"$jobs"
ctest --test-dir "$root/build-fuzz" -L fuzz --output-on-failure

echo "== arm64: the engine, its codec and their tests, run under qemu-aarch64"
# No SDL for arm64 here: the engine has no device layer in this build, and the
# tests that need a device skip. The npm interop check needs nothing of arm64
# and runs in the Release stage.
cmake -S "$root" -B "$root/build-arm64" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DSQ_ENGINE_ONLY=ON \
  -DSQ_TEST_DIRS="engine;codec" >/dev/null
cmake --build "$root/build-arm64" -j"$jobs"
ctest --test-dir "$root/build-arm64" -E QoaInterop --output-on-failure -j"$jobs"

echo "== Release build and the whole test suite"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$jobs"

echo "== self-test of the built editor on a generated fixture"
fixture_dir="$(mktemp -d)"
bash "$root/scripts/make-selftest-fixture.sh" "$fixture_dir" >/dev/null
selftest_out="$(cd "$fixture_dir" && SDL_AUDIODRIVER=dummy "$root/build/bin/sonorquill-editor" --selftest "$fixture_dir/sq_test.wav")" || true
echo "$selftest_out"
rm -rf "$fixture_dir"
grep -qx 'SELFTEST PASS' <<<"$selftest_out" || { echo "self-test did not pass" >&2; exit 1; }

ctest --test-dir "$root/build" --output-on-failure -j"$jobs"
