#!/usr/bin/env bash
# The display-free command line against the editor's own: the same bank to
# the byte from the same database, a headless import that names what it
# could not read, the commands it does not carry refused with status 2, and
# no window or GL library behind it.
# Usage: cli_cases.sh <sonorquill> <sonorquill-editor>
set -u
cli="$1"
editor="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/sounds"
sox -n -r 44100 -c 1 -b 16 "$work/sounds/hit.wav" synth 0.3 sine 440 2>/dev/null || fail "sox"
sox -n -r 48000 -c 2 -b 16 "$work/sounds/loop.flac" synth 1.2 pinknoise gain -12 2>/dev/null || fail "sox"
printf 'not audio' >"$work/sounds/broken.wav"

# Headless import: the two sounds land as project rows, the broken file is
# named on standard error, and the status stays 0.
out="$("$cli" --db "$work/a.db" --import "$work/sounds" 2>"$work/err")"; rc=$?
[[ $rc -eq 0 ]] || fail "import exited $rc: $(cat "$work/err")"
grep -q "imported 2 of 3" <<<"$out" || fail "import report: $out"
grep -q "broken.wav" "$work/err" || fail "the unreadable file is not named: $(cat "$work/err")"
rows="$(sqlite3 "$work/a.db" "SELECT COUNT(*) FROM assets WHERE library = 0")"
[[ "$rows" == 2 ]] || fail "project rows: $rows"

# The same database builds the same bytes through either program.
"$cli" --db "$work/a.db" --build-bank "$work/cli.sqb" >/dev/null || fail "cli build"
"$editor" --db "$work/a.db" --build-bank "$work/editor.sqb" >/dev/null || fail "editor build"
cmp -s "$work/cli.sqb" "$work/editor.sqb" || fail "the two banks differ"
"$cli" --diff-bank "$work/cli.sqb" "$work/editor.sqb" >/dev/null || fail "diff-bank"

# What needs the editor is refused; no command at all prints the usage.
"$cli" --selftest "$work/sounds/hit.wav" >/dev/null 2>"$work/err"; rc=$?
[[ $rc -eq 2 ]] && grep -q "not available in this build" "$work/err" || fail "selftest: $rc $(cat "$work/err")"
"$cli" >/dev/null 2>"$work/err"; rc=$?
[[ $rc -eq 2 ]] && grep -q "usage:" "$work/err" || fail "no command: $rc"
"$cli" --db "$work/missing/x.db" --import "$work/sounds" >/dev/null 2>"$work/err"; rc=$?
[[ $rc -eq 1 ]] && grep -q "cannot open asset db" "$work/err" || fail "missing folder: $rc"

# No GUI, window or GL library is linked.
if ldd "$cli" | grep -E 'libGL\.|libGLX|libOpenGL|libEGL\.|libglfw|libX11|libxcb|libwayland'; then fail "GUI libraries linked"; fi
echo "cli cases passed"
