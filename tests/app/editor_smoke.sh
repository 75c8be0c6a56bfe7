#!/usr/bin/env bash
# Runs the real editor under a virtual display: the screenshot mode on a fresh
# database and on imported files, and the databases it must refuse.
# Usage: editor_smoke.sh <sonorquill-editor>
set -u
editor="$1"
work="$(mktemp -d)"
fail() { echo "FAIL: $*"; exit 1; }
# One private X server for the whole script. It picks a free display number
# itself (-displayfd), so runs beside other X users on the machine cannot
# collide the way a guessed number can.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!"; wait)
read -r _ xvfb_pid <&3
read -r -t 20 display <&3 || fail "Xvfb did not start"
trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=":$display"
run() { "$editor" "$@" 2>"$work/stderr"; }

out="$(run --db "$work/x.db" --screenshot "$work/shot.png")"; rc=$?
[[ $rc -eq 0 ]] || fail "screenshot run exited $rc: $(cat "$work/stderr")"
[[ "$out" == "screenshot: $work/shot.png (1280x720)" ]] || fail "unexpected output: $out"
[[ "$(head -c 8 "$work/shot.png" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || fail "not a PNG"
[[ -f "$work/x.db" ]] || fail "database not created"

# A screenshot that cannot be written still reports its line and exits 0.
out="$(run --db "$work/x.db" --screenshot "$work/no/such/dir/s.png")"; rc=$?
[[ $rc -eq 0 && "$out" == "screenshot: $work/no/such/dir/s.png (1280x720)" ]] || fail "unwritable screenshot: $rc $out"

mkdir -p "$work/snd/sub"
sox -n -r 48000 -c 2 "$work/snd/door.wav" synth 0.5 sine 440 || fail "sox"
sox -n -r 44100 -c 1 "$work/snd/sub/step.flac" synth 0.25 sine 220 || fail "sox"
out="$(run --db "$work/i.db" --import "$work/snd" --import-lib "$work/snd/sub" --screenshot "$work/i.png")"; rc=$?
[[ $rc -eq 0 && "$out" == "screenshot: $work/i.png (1280x720)" ]] || fail "import run: $rc $out"
rows="$(sqlite3 "$work/i.db" "SELECT name, sample_rate, channels, frame_count, library FROM assets ORDER BY name")"
# step.flac is imported as a project file first, then refreshed as a library
# file: the library flag of an existing row is kept.
[[ "$rows" == $'door|48000|2|24000|0\nstep|44100|1|11025|0' ]] || fail "rows: $rows"

out="$(run --db "$work/missing/x.db" --screenshot "$work/m.png")"; rc=$?
[[ $rc -eq 1 ]] || fail "missing folder exited $rc"
grep -qx "cannot open asset db: $work/missing/x.db" "$work/stderr" || fail "message: $(cat "$work/stderr")"
[[ ! -e "$work/missing" && ! -e "$work/m.png" ]] || fail "something was created"

head -c 5000 /dev/urandom > "$work/random.db"
sum="$(md5sum < "$work/random.db")"
run --db "$work/random.db" --screenshot "$work/r.png" >/dev/null; rc=$?
[[ $rc -eq 1 ]] || fail "random bytes exited $rc"
grep -qx "cannot open asset db: $work/random.db" "$work/stderr" || fail "message: $(cat "$work/stderr")"
[[ "$(md5sum < "$work/random.db")" == "$sum" ]] || fail "random file changed"
[[ "$(ls "$work" | grep -c random)" -eq 1 ]] || fail "side files: $(ls "$work")"
echo "editor smoke: ok"
