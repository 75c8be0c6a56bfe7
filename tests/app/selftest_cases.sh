#!/usr/bin/env bash
# The self-test's own edge cases, on the real executable: a fixture with
# another name fails exactly the loudness and export checks; without an
# output device the playback checks are skipped; without the kit templates
# the export check fails; every scratch file stays inside the private folder
# named on the first line.
# Usage: selftest_cases.sh <sonorquill-editor> <repository root>
set -u
editor="$1"
root="$2"
work="$(mktemp -d)"
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
line() { grep -E "^$1" <<<"$2" | head -1; }

bash "$root/scripts/make-selftest-fixture.sh" "$work/fix" >/dev/null || fail "fixture"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# Another name: lufs (nothing stored under "sq_test") and export (kit
# constants) fail, the file-independent checks pass.
cp "$work/fix/sq_test.wav" "$work/fix/other.wav"
out="$(SDL_AUDIODRIVER=dummy "$editor" --selftest "$work/fix/other.wav")"; rc=$?
[[ $rc -eq 1 ]] || fail "other name exited $rc"
[[ "$(line 'lufs   :' "$out")" == "lufs   : FAIL (stored 999.00,"* ]] || fail "lufs line: $(line 'lufs' "$out")"
[[ "$(line 'export :' "$out")" == "export : FAIL"* ]] || fail "export line: $(line 'export' "$out")"
for check in 'chain  : ok' 'library: ok' 'vargrp : ok' 'rename : ok' 'bus    : ok' 'scan   : ok'; do
  grep -q "^$check" <<<"$out" || fail "expected '$check' in: $out"
done
[[ "$(tail -1 <<<"$out")" == "SELFTEST FAIL" ]] || fail "verdict: $(tail -1 <<<"$out")"

# The scratch folder is private, fresh, and holds the run's files.
scratch="$(head -1 <<<"$out" | sed -n 's/^selftest: scratch folder //p')"
[[ "$scratch" == "$TMPDIR"/sq_selftest.* ]] || fail "scratch line: $(head -1 <<<"$out")"
[[ "$(stat -c %a "$scratch")" == 700 ]] || fail "scratch folder mode $(stat -c %a "$scratch")"
[[ -f "$scratch/sq_editor_selftest.db" && -f "$scratch/sq_selftest_build.sqb" ]] || fail "scratch files missing"
ls /tmp/sq_editor_selftest.db 2>/dev/null && [[ /tmp/sq_editor_selftest.db -nt "$work/fix/other.wav" ]] && fail "wrote the fixed /tmp name"

# No output device: the skip line, no sync line.
out="$(SDL_AUDIODRIVER=no_such_driver "$editor" --selftest "$work/fix/sq_test.wav")"
grep -qx 'loop   : skipped (no audio device)' <<<"$out" || fail "no skip line: $out"
grep -q '^sync' <<<"$out" && fail "sync line without a device"

# No templates beside the language folder: the export check fails at the kit.
mkdir -p "$work/app"
cp "$editor" "$work/app/"
cp -r "$(dirname "$editor")/lang" "$work/app/lang"
out="$(SDL_AUDIODRIVER=dummy "$work/app/$(basename "$editor")" --selftest "$work/fix/sq_test.wav")"
[[ "$(line 'export :' "$out")" == "export : FAIL"* ]] || fail "export without templates: $(line 'export' "$out")"
grep -q '^chain  : ok' <<<"$out" || fail "chain without templates: $out"
echo "selftest cases: ok"
