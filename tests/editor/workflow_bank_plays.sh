#!/usr/bin/env bash
# Plays the bank that the editing session (edit_workflow_test.cpp) built, as a
# game would, through the engine's player, and checks what came out:
#   - its length is the trimmed length the editor showed;
#   - its integrated loudness, by ffmpeg's meter (not ours), is the target
#     the editor normalised to.
# SDL's disk driver writes the device's output to a file: the engine opens it
# at 48 kHz stereo 32-bit float and allows no change, so that is the format.
#
#   workflow_bank_plays.sh SQPLAY DIR   (DIR holds session.sqb and session.env)
set -euo pipefail
sqplay="$1"
dir="$2"

# session.env: KEY=VALUE lines written by the session; read, not sourced.
value() { sed -n "s/^$1=//p" "$dir/session.env" | head -n 1; }
event="$(value EVENT)"
length_ms="$(value LENGTH_MS)"
target="$(value TARGET_LUFS)"
[[ -n "$event" && -n "$length_ms" && -n "$target" ]] || { echo "incomplete $dir/session.env" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The player leaves once no voice is active (the disk driver keeps real
# time); the time limit is a safeguard.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" \
  timeout 30 "$sqplay" "$dir/session.sqb" "$event" >"$work/sqplay.log" 2>&1 ||
  { cat "$work/sqplay.log" >&2; exit 1; }

# The sound as heard: from its first to its last sample above -120 dBFS (the
# device plays exact zeros around it). The faded end loses a sample or two to
# the threshold; a higher one would lose up to half a period of the tone.
python3 - "$work/out.raw" "$work/sound.raw" >"$work/span" <<'EOF'
import array, sys
samples = array.array('f')
with open(sys.argv[1], 'rb') as f:
    samples.frombytes(f.read())
frames = len(samples) // 2
loud = [i for i in range(frames) if max(abs(samples[2 * i]), abs(samples[2 * i + 1])) > 1e-6]
if not loud:
    sys.exit("the player wrote only silence")
with open(sys.argv[2], 'wb') as f:
    f.write(samples[2 * loud[0]:2 * loud[-1] + 2].tobytes())
print((loud[-1] - loud[0] + 1) / 48.0)
EOF
heard_ms="$(cat "$work/span")"

# Integrated loudness of what sounds. The whole capture, printed beside it,
# measures a few tenths off, more or less as the player adds silence: the
# 400 ms blocks that reach into it still pass the gates for a one-second sound.
meter() {
  ffmpeg -hide_banner -nostats -f f32le -ar 48000 -ac 2 -i "$1" -af ebur128 -f null - 2>&1 |
    sed -n 's/^ *I: *\(-*[0-9.]*\) LUFS.*/\1/p' | tail -n 1
}
heard_lufs="$(meter "$work/sound.raw")"
capture_lufs="$(meter "$work/out.raw")"

echo "trimmed ${length_ms} ms, heard ${heard_ms} ms"
echo "target ${target} LUFS, heard ${heard_lufs} LUFS (whole capture ${capture_lufs} LUFS)"
python3 - "$length_ms" "$heard_ms" "$target" "$heard_lufs" <<'EOF'
import sys
length, heard, target, lufs = (float(v) for v in sys.argv[1:5])
errors = []
if abs(heard - length) > 0.5:
    errors.append(f"heard {heard:.2f} ms, trimmed to {length:.2f} ms")
if abs(lufs - target) > 0.5:
    errors.append(f"heard {lufs} LUFS, normalised to {target}")
for e in errors:
    print("FAIL:", e, file=sys.stderr)
sys.exit(1 if errors else 0)
EOF
