// Sketch event timing and the fallback synthesiser.
//
// The tonal voices run their oscillator and decay as recurrences (one
// rotation and one multiply per sample) instead of calling sin and exp for
// every sample: the same waveform within rounding, many times faster.
#include "sketch/sketch_render.h"

#include <algorithm>
#include <cmath>

namespace sqed {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Indexed by tracks 0..2; drums on track 3 use RenderDrum's own levels. A positive pan lowers only
// the left channel.
constexpr double kTrackGain[3] = {0.085, 0.16, 0.075};
constexpr double kTrackPan[3] = {0.0, 0.0, 0.3};
// Caps the fallback's buffer at 600 s of stereo floats, whatever length the caller asks for.
constexpr double kMaxRenderSeconds = 600.0;

// The tempo is clamped to 20..300 bpm here, so 120 bpm gives 0.5 s per beat.
double SecondsPerBeat(const MidiSketchSpec& spec) { return 60.0 / std::clamp(spec.bpm, 20, 300); }

// floor() of a non-negative time in frames; negative or NaN gives 0.
uint64_t FrameOf(double frames) {
    if (!(frames > 0.0)) return 0;
    // Values at or above 9e18 saturate, which keeps the conversion below the uint64 limit.
    if (frames >= 9.0e18) return UINT64_MAX;
    return static_cast<uint64_t>(std::floor(frames));
}

class Noise {
public:
    // Seeded from the pitch alone, so every hit of the same drum sound repeats the same noise.
    explicit Noise(int32_t pitch) {
        state_ = static_cast<uint32_t>(pitch) * 0x9E3779B1u + 0x9E3779B9u;
        if (state_ == 0) state_ = 8u;  // a zero state would stay silent
    }
    // One xorshift step; the state, read as signed and scaled, gives a value in [-1, 1).
    double Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<int32_t>(state_) * (1.0 / 2147483648.0);
    }

private:
    uint32_t state_;
};

void RenderTonal(const SketchNote& n, double spb, double seconds, uint32_t rate, uint64_t f,
                 uint64_t total, float* out) {
    const double d = spb * n.duration;
    // A voice lasts the note plus an 80 ms release, capped by the render length and by the frames
    // left in the buffer.
    const uint64_t voice = FrameOf(std::min(seconds, d + 0.08) * rate);
    const uint64_t count = std::min<uint64_t>(voice, total - f);
    if (count == 0) return;
    const int t = n.track;
    // Equal-tempered pitch with 69 at 440 Hz, as radians per second: pitch 60 gives about 261.6
    // Hz.
    const double omega = 2.0 * kPi * 440.0 * std::pow(2.0, (n.pitch - 69) / 12.0);
    const double amp = kTrackGain[t] * n.velocity / 127.0;
    const double pan = kTrackPan[t];
    // With pan 0.3 the left gain is 0.7 of amp and the right gain stays full.
    const double gl = amp * (1.0 - std::max(pan, 0.0));
    const double gr = amp * (1.0 + std::min(pan, 0.0));
    const double dt = 1.0 / rate;
    // Phasor (cos, sin) of omega * tau, and exp(-1.8 tau), by recurrence.
    const double rc = std::cos(omega * dt), rs = std::sin(omega * dt);
    const double decay = std::exp(-1.8 * dt);
    double c = 1.0, s = 0.0, ex = 1.0;
    float* o = out + 2 * f;
    for (uint64_t i = 0; i < count; ++i) {
        const double tau = static_cast<double>(i) * dt;
        // A 12 ms linear attack. While the note holds, the level decays from 1 toward 0.35; after
        // that it falls linearly to 0 over the 80 ms release.
        const double a = std::min(tau / 0.012, 1.0);
        const double e = tau <= d ? 0.35 + 0.65 * ex : std::max(1.0 - (tau - d) / 0.08, 0.0);
        // sin 2x = 2 sin x cos x; sin 3x = 3 sin x - 4 sin^3 x
        const double w = s + 0.38 * (2.0 * s * c) + 0.16 * (3.0 * s - 4.0 * s * s * s);
        const double v = w * a * e;
        o[2 * i] += static_cast<float>(v * gl);
        o[2 * i + 1] += static_cast<float>(v * gr);
        const double nc = c * rc - s * rs;
        s = s * rc + c * rs;
        c = nc;
        ex *= decay;
        if ((i & 1023) == 1023) {  // keep the phasor on the unit circle
            const double norm = 1.0 / std::sqrt(c * c + s * s);
            c *= norm;
            s *= norm;
        }
    }
}

void RenderDrum(const SketchNote& n, uint32_t rate, uint64_t f, uint64_t total, float* out) {
    const double v = n.velocity / 127.0;
    double length = 0.22;
    switch (n.pitch) {
    case 36: length = 0.18; break;
    case 38: length = 0.16; break;
    case 42: length = 0.05; break;
    case 49: length = 1.0; break;
    default: break;
    }
    // Each drum sound has a fixed length, 0.22 s for pitches not listed, and the end of the buffer
    // can cut it short.
    const uint64_t count = std::min<uint64_t>(FrameOf(length * rate), total - f);
    Noise noise(n.pitch);
    const double dt = 1.0 / rate;
    const double tomFreq = n.pitch == 47 ? 150.0 : 105.0;
    float* o = out + 2 * f;
    for (uint64_t i = 0; i < count; ++i) {
        const double tau = static_cast<double>(i) * dt;
        double x;
        switch (n.pitch) {
        case 36:
            // A sine whose frequency sweeps from 165 Hz down toward 45 Hz under a fast decay.
            x = std::sin(2.0 * kPi * (45.0 + 120.0 * std::exp(-28.0 * tau)) * tau) * std::exp(-16.0 * tau) * 0.5;
            break;
        case 38:
            x = (0.7 * noise.Next() + 0.3 * std::sin(2.0 * kPi * 185.0 * tau)) * std::exp(-22.0 * tau) * 0.32;
            break;
        case 42: {
            const double eta = noise.Next();
            const double zeta = noise.Next();
            x = (eta - 0.5 * zeta) * std::exp(-70.0 * tau) * 0.16;
            break;
        }
        case 49: {
            const double eta = noise.Next();
            const double zeta = noise.Next();
            x = (eta - 0.4 * zeta) * std::exp(-3.2 * tau) * 0.18;
            break;
        }
        default:
            // Tones that glide from 150 Hz (pitch 47) or 105 Hz down toward 70% of that frequency.
            x = std::sin(2.0 * kPi * tomFreq * (0.7 + 0.3 * std::exp(-18.0 * tau)) * tau) * std::exp(-12.0 * tau) * 0.4;
            break;
        }
        // Drum sounds are mono and are added equally to both channels.
        const float s = static_cast<float>(x * v);
        o[2 * i] += s;
        o[2 * i + 1] += s;
    }
}

}  // namespace

std::vector<AuMidiEvent> BuildSketchEvents(const MidiSketch& sketch, const MidiSketchSpec& spec,
                                           uint32_t sampleRate, uint64_t totalFrames) {
    std::vector<AuMidiEvent> events;
    events.reserve(4 + 2 * sketch.notes.size());
    for (int slot = 0; slot < 4; ++slot) {
        // One program change per slot at frame 0; slot 3 uses channel 9, like the drum notes
        // below.
        events.push_back({0, slot, static_cast<uint8_t>(slot == 3 ? 0xC9 : 0xC0),
                          static_cast<uint8_t>(sketch.programs[slot] & 0x7F), 0});
    }
    const double spb = SecondsPerBeat(spec);
    for (const SketchNote& n : sketch.notes) {
        const uint64_t on = FrameOf(spb * n.start * sampleRate);
        // Notes that start at or after the end are dropped. A kept note's off event is clamped to
        // the last frame, so every note-on has a matching note-off.
        if (on >= totalFrames) continue;
        const uint64_t off = std::min(totalFrames - 1, FrameOf(spb * (n.start + n.duration) * sampleRate));
        const bool drum = n.track == 3;
        const int32_t slot = std::clamp(n.track, 0, 3);
        const uint8_t pitch = static_cast<uint8_t>(std::clamp(n.pitch, 0, 127));
        events.push_back({on, slot, static_cast<uint8_t>(drum ? 0x99 : 0x90), pitch,
                          static_cast<uint8_t>(std::clamp(n.velocity, 1, 127))});
        // Events follow note order, not time order, and every note-off carries velocity 64.
        events.push_back({off, slot, static_cast<uint8_t>(drum ? 0x89 : 0x80), pitch, 64});
    }
    return events;
}

void RenderSketchFallback(const MidiSketch& sketch, const MidiSketchSpec& spec, double seconds,
                          uint32_t sampleRate, std::vector<float>& out) {
    // The length is held to 0.1..600 s; NaN also becomes 0.1.
    if (!(seconds >= 0.1)) seconds = 0.1;
    seconds = std::min(seconds, kMaxRenderSeconds);
    out.clear();
    // A zero sample rate leaves out empty.
    if (sampleRate == 0) return;
    const uint64_t total = FrameOf(seconds * sampleRate);
    out.assign(2 * total, 0.0f);
    const double spb = SecondsPerBeat(spec);
    for (const SketchNote& n : sketch.notes) {
        const uint64_t f = FrameOf(spb * n.start * sampleRate);
        if (f >= total) continue;
        // Notes on tracks outside 0..3 add nothing.
        if (n.track >= 0 && n.track <= 2) RenderTonal(n, spb, seconds, sampleRate, f, total, out.data());
        else if (n.track == 3) RenderDrum(n, sampleRate, f, total, out.data());
    }
    // Soft saturation keeps every sample's size below 1 / 0.6: a sum of 1.0 becomes 0.625, and 0.1
    // becomes about 0.094.
    for (float& x : out) x = x / (1.0f + 0.6f * std::fabs(x));
}

}  // namespace sqed
