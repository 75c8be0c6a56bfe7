#!/usr/bin/env bash
# Whole processes as users run them: a fresh process for every run, on files
# on disk, with the peers that do the same work beside them in the same run.
#
#   bash bench/user_runs.sh [build/bin] [rounds]
#
# Each row: median over the rounds of wall, user and system seconds and the
# peak resident memory, for a "cold" run (a fresh process right after its
# files were written) and a "warm" one (the same again). Pinned to one core
# when taskset is there. The fixtures go to a fresh folder under $TMPDIR,
# removed at the end.
set -euo pipefail
bin="$(cd "${1:-build/bin}" && pwd)"
rounds="${2:-5}"
editor="$bin/sonorquill-editor"
cli="$bin/sonorquill"
[[ -x "$cli" ]] || cli=""
work="$(mktemp -d "${TMPDIR:-/tmp}/sq_user_runs.XXXXXX")"
trap 'rm -rf "$work"' EXIT
pin=()
command -v taskset >/dev/null && pin=(taskset -c 1)

# One process, timed by the kernel's own accounting: "wall user sys maxrss_kb".
measure() {
  /usr/bin/time -o "$work/time" -f '%e %U %S %M' "${pin[@]}" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/time"
}

# Median of column $1 over the lines on standard input.
median() { awk -v c="$1" '{print $c}' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# row NAME PREPARE -- COMMAND...: PREPARE (a function, may be :) runs before
# every cold run; the warm run follows at once.
row() {
  local name="$1" prepare="$2"
  shift 3
  local cold="" warm=""
  for ((r = 0; r < rounds; r++)); do
    "$prepare"
    cold+="$(measure "$@")"$'\n'
    warm+="$(measure "$@")"$'\n'
  done
  for kind in cold warm; do
    local lines="${!kind}"
    printf '%-44s %-4s wall %6.3f s  user %6.3f s  sys %6.3f s  peak %6.1f MiB\n' "$name" "$kind" \
      "$(median 1 <<<"$lines")" "$(median 2 <<<"$lines")" "$(median 3 <<<"$lines")" \
      "$(awk '{print $1 / 1024}' <<<"$(median 4 <<<"$lines")")"
  done
}

echo "== fixtures in $work"
mkdir -p "$work/long" "$work/sounds"
# 20 three-minute files, five of each format, 44.1 kHz stereo.
for i in $(seq 1 5); do
  sox -n -r 44100 -c 2 -b 16 "$work/long/wav_$i.wav" synth 180 pinknoise gain -12 synth 180 sine mix 220 \
    2>/dev/null
  sox "$work/long/wav_$i.wav" "$work/long/flac_$i.flac"
  ffmpeg -loglevel error -y -i "$work/long/wav_$i.wav" -c:a libmp3lame -b:a 192k "$work/long/mp3_$i.mp3"
  ffmpeg -loglevel error -y -i "$work/long/wav_$i.wav" -c:a libvorbis -q:a 5 "$work/long/ogg_$i.ogg"
done
# 1,000 project sounds of 3.4 s (48 kHz stereo 16-bit) in a database.
sox -n -r 48000 -c 2 -b 16 "$work/sounds/base.wav" synth 3.4 pluck 220 gain -6 2>/dev/null
for i in $(seq 1 1000); do cp "$work/sounds/base.wav" "$work/sounds/s$i.wav"; done
rm "$work/sounds/base.wav"
# Their project rows, as a designer's import makes them.
"$bin/sonorquill" --db "$work/bank.db" --import "$work/sounds" >/dev/null
# A game tree of 20,000 source files and a request sheet of 50 music requests.
mkdir -p "$work/game/src"
for d in $(seq 1 100); do
  mkdir -p "$work/game/src/m$d"
  for f in $(seq 1 200); do
    printf 'func play%d() { Sound.post("SE_Item_%d_%d") }\n' "$f" "$d" "$f" >"$work/game/src/m$d/f$f.swift"
  done
done
{
  echo '{"requests":['
  for i in $(seq 1 50); do
    sep=","; [[ $i == 50 ]] && sep=""
    printf '{"name":"BGM_Theme_%d","description":"calm town music, C major, 100bpm, loop","type":"bgm"}%s\n' "$i" "$sep"
  done
  echo ']}'
} >"$work/game/sq_sound_requests.json"

build_bank() { rm -f "$work/out.sqb"; }
keep() { :; }
fresh_import() { rm -f "$work/import.db"*; }

echo "== whole processes (${rounds} rounds, medians)"
if [[ -n "$cli" ]]; then
  row "import 20 x 3 min (sonorquill --import)" fresh_import -- "$cli" --db "$work/import.db" --import "$work/long"
else
  echo "import 20 x 3 min: no headless 'sonorquill' in $bin (skipped)"
fi
row "peer: ffmpeg -af ebur128, 20 processes" keep -- bash -c \
  "for f in '$work'/long/*; do ffmpeg -nostats -loglevel error -i \"\$f\" -af ebur128 -f null -; done"
row "decode 3 min WAV for import (decode_file)" keep -- "$bin/decode_file" "$work/long/wav_1.wav"
row "peer: sox decoding it to /dev/null" keep -- sox "$work/long/wav_1.wav" -t f32 /dev/null
row "peer: ffmpeg decoding it" keep -- ffmpeg -loglevel error -i "$work/long/wav_1.wav" -f f32le -y /dev/null
row "decode 3 min OGG for import (decode_file)" keep -- "$bin/decode_file" "$work/long/ogg_1.ogg"
row "peer: ffmpeg decoding it" keep -- ffmpeg -loglevel error -i "$work/long/ogg_1.ogg" -f f32le -y /dev/null
row "--build-bank 1,000 sounds" build_bank -- "$editor" --db "$work/bank.db" --build-bank "$work/out.sqb"
# The build's floor in the kernel: the bank's bytes written to the page cache
# of the same folder and renamed into place, as the build does (the cold run
# makes a new file, the warm one replaces the last).
bank_mib=$(( $(stat -c %s "$work/out.sqb") / 1048576 ))
floor_write() { rm -f "$work/floor.bin"; }
row "floor: dd writing the bank's size, renamed" floor_write -- sh -c \
  "dd if=/dev/zero of='$work/floor.tmp' bs=1M count=$bank_mib 2>/dev/null && mv '$work/floor.tmp' '$work/floor.bin'"
row "--scan-project 20,000 files" keep -- "$editor" --scan-project "$work/game"
row "peer: rg over the same tree" keep -- rg -c "SE_Item" "$work/game"
row "--export-sketches 50 requests" keep -- "$editor" --export-sketches "$work/game" "$work/sketches" --all
ls -l "$work/out.sqb" | awk '{printf "bank written: %.1f MiB\n", $5 / 1048576}'
