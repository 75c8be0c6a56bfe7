#!/usr/bin/env bash
# Makes the self-test's fixture: sq_test.wav, 48 kHz stereo, exactly 96,000
# frames (2.0 s) of a sweep with pink noise under it, so it has measurable
# loudness and signal up to its last sample.
#   bash scripts/make-selftest-fixture.sh [folder]   (default: the current one)
set -euo pipefail
out="${1:-.}/sq_test.wav"
mkdir -p "$(dirname "$out")"
sox -n -r 48000 -c 2 -b 24 "$out" synth 96000s sine 220-880 synth 96000s pinknoise mix vol 0.5
frames=$(soxi -s "$out")
if [[ "$frames" != 96000 ]]; then
  echo "fixture has $frames frames, not 96000" >&2
  exit 1
fi
echo "$out"
