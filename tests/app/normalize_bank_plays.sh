#!/usr/bin/env bash
# Normalises a click (0.1 s), a hit (3 s, 44.1 kHz) and an ambience (30 s)
# with --normalize, builds the bank and plays each event through the
# engine's player as a game would, then measures what came out with
# libebur128 (not our meter): each at the target within 0.5 LU, or below it
# where its ceiling stopped the gain, and no true peak above -0.9 dBTP.
# SDL's disk driver writes the device's output (48 kHz stereo float).
#
#   normalize_bank_plays.sh EDITOR SQPLAY
set -u
editor="$(realpath "$1")"
sqplay="$(realpath "$2")"
target=-16
ceiling=-1
work="$(mktemp -d)"
fail() { echo "FAIL: $*"; exit 1; }
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!"; wait)
read -r _ xvfb_pid <&3
read -r -t 20 display <&3 || fail "Xvfb did not start"
trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=":$display" SDL_AUDIODRIVER=dummy

mkdir -p "$work/snd"
python3 - "$work/snd" <<'PY' || fail "cannot write the sounds"
import math, random, struct, sys, wave
def write(name, rate, frames, f):
    with wave.open(f"{sys.argv[1]}/{name}.wav", "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            l, r = f(i, rate)
            data += struct.pack("<hh", int(max(-1, min(1, l)) * 32767), int(max(-1, min(1, r)) * 32767))
        w.writeframes(bytes(data))
rnd = random.Random(7)
# A click: a bright, quickly decaying burst, far louder at its peak than on average.
write("ui_click", 48000, 4800, lambda i, sr: (0.9 * math.exp(-i / 300) * math.sin(i * 2.2),) * 2)
# A hit: a low thump with a noisy attack, then a tail.
def hit(i, sr):
    t = i / sr
    v = 0.6 * math.exp(-t * 3) * math.sin(2 * math.pi * 70 * t) + 0.3 * math.exp(-t * 40) * (rnd.random() - 0.5)
    return v, 0.8 * v
write("impact_hit", 44100, 3 * 44100, hit)
# An ambience: quiet, slowly moving noise and a hum.
state = [0.0, 0.0]
def amb(i, sr):
    t = i / sr
    for c in range(2):
        state[c] = 0.98 * state[c] + 0.02 * (rnd.random() - 0.5)
    swell = 0.5 + 0.5 * math.sin(2 * math.pi * t / 7)
    hum = 0.02 * math.sin(2 * math.pi * 110 * t)
    return 0.8 * swell * state[0] + hum, 0.8 * swell * state[1] + hum
write("wind_ambience", 48000, 30 * 48000, amb)
PY

"$editor" --db "$work/a.db" --import "$work/snd" --screenshot "$work/shot.png" >/dev/null 2>"$work/err" ||
  fail "import: $(cat "$work/err")"
"$editor" --db "$work/a.db" --normalize "$target" --tp-ceiling "$ceiling" >"$work/normalize.txt" 2>"$work/err" ||
  fail "normalize: $(cat "$work/normalize.txt" "$work/err")"
cat "$work/normalize.txt"
(cd "$work" && "$editor" --db a.db --build-bank game.sqb) >"$work/build.txt" 2>&1 || fail "build: $(cat "$work/build.txt")"

status=0
for event in ui_click impact_hit wind_ambience; do
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$event.raw" \
    timeout 90 "$sqplay" "$work/game.sqb" "$event" >"$work/sqplay.log" 2>&1 || fail "sqplay $event: $(cat "$work/sqplay.log")"
  limited=0
  grep -q "^normalize: $event: .*true peak $ceiling.00 dBTP" "$work/normalize.txt" && limited=1
  python3 - "$work/$event.raw" "$target" "$limited" "$event" <<'PY' || status=1
import array, ctypes, math, sys
raw, target, limited, name = sys.argv[1], float(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
lib = ctypes.CDLL("libebur128.so.1")
lib.ebur128_init.restype = ctypes.c_void_p
lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
lib.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
for f in ("ebur128_loudness_global", "ebur128_loudness_momentary"):
    getattr(lib, f).argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
lib.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_double)]
lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
MODE_M, MODE_I, MODE_TRUE_PEAK = 1, 5, 49
s = array.array("f")
with open(raw, "rb") as f:
    s.frombytes(f.read())
frames = len(s) // 2
loud = [i for i in range(frames) if max(abs(s[2 * i]), abs(s[2 * i + 1])) > 1e-6]
if not loud:
    sys.exit(f"{name}: the player wrote only silence")
sound = s[2 * loud[0]:2 * loud[-1] + 2]
n = len(sound) // 2
block = int(0.4 * 48000)
short = n < block
if short:  # momentary loudness of the sound as one block
    sound.extend([0.0] * (2 * (block - n)))
def measure(data, mode):
    st = ctypes.c_void_p(lib.ebur128_init(2, 48000, mode))
    buf = (ctypes.c_float * len(data)).from_buffer(data)
    lib.ebur128_add_frames_float(st, buf, len(data) // 2)
    return st
st = measure(sound, MODE_M if short else MODE_I)
v = ctypes.c_double()
(lib.ebur128_loudness_momentary if short else lib.ebur128_loudness_global)(st, ctypes.byref(v))
lufs = v.value
lib.ebur128_destroy(ctypes.byref(st))
st = measure(s, MODE_TRUE_PEAK)
tp = 0.0
for c in range(2):
    lib.ebur128_true_peak(st, c, ctypes.byref(v))
    tp = max(tp, v.value)
lib.ebur128_destroy(ctypes.byref(st))
tp = 20 * math.log10(tp)
print(f"{name}: heard {lufs:.2f} LUFS{' (M)' if short else ''}, true peak {tp:.2f} dBTP"
      f"{' (limited by the ceiling)' if limited else ''}")
errors = []
if limited:
    if lufs > target + 0.5:
        errors.append(f"louder than the target: {lufs:.2f}")
elif abs(lufs - target) > 0.5:
    errors.append(f"heard {lufs:.2f} LUFS, normalised to {target}")
if tp > -0.9:
    errors.append(f"true peak {tp:.2f} dBTP above -0.9")
for e in errors:
    print(f"FAIL: {name}: {e}", file=sys.stderr)
sys.exit(1 if errors else 0)
PY
done
exit $status
