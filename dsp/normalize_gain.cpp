#include "dsp/normalize_gain.h"

#include "dsp/loudness.h"
#include "dsp/processor.h"
#include "dsp/short_loudness.h"
#include "dsp/true_peak.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace sqed {

bool AppendLoudnessGain(const sqdsp::AudioBuffer& source, float targetLufs, sqdsp::ProcessorChain& chain,
                        double& measured) {
    // A target typed as "inf" or "nan" would store a gain that no longer
    // reads back as a number, and the whole chain would be dropped.
    if (!std::isfinite(targetLufs)) return false;
    measured = sqdsp::MeasureLufs(source);
    if (measured <= -99.0) return false;  // silence: nothing to aim at
    auto gain = std::make_unique<sqdsp::GainProcessor>();
    gain->db = static_cast<float>(targetLufs - measured);
    chain.Add(std::move(gain));
    return true;
}

double NormalizingGain(double loudness, double truePeak, double targetLufs, double ceilingDbtp, bool& ceilingLimited) {
    const double toTarget = targetLufs - loudness;
    const double toCeiling = ceilingDbtp - truePeak;
    ceilingLimited = toCeiling < toTarget;
    return ceilingLimited ? toCeiling : toTarget;
}

namespace {

// The rate and channel count every bank is built at (BuildBankJsonObject).
constexpr uint32_t kBankRate = 48000;
constexpr uint32_t kBankChannels = 2;

// The true peak of `b`, and of `b` converted to the bank's rate where it
// differs: the converted samples can peak higher between the original ones
// than the interpolator reads at the file's own rate, and the game plays
// those.
double BankTruePeak(const sqdsp::AudioBuffer& b) {
    double peak = sqdsp::MeasureTruePeak(b);
    std::vector<float> converted;
    if (b.sampleRate != kBankRate && b.channels > 0 && b.FrameCount() > 0 &&
        sqdsp::ConvertAudio(b.samples.data(), b.FrameCount(), b.channels, b.sampleRate, b.channels, kBankRate,
                            converted))
        peak = std::max(peak, sqdsp::MeasureTruePeak(converted.data(), converted.size() / b.channels, b.channels,
                                                     kBankRate));
    return peak;
}

} // namespace

NormalizeOutcome NormalizeChain(const sqdsp::AudioBuffer& original, sqdsp::ProcessorChain& chain, double targetLufs,
                                double ceilingDbtp) {
    NormalizeOutcome out;
    if (!std::isfinite(targetLufs) || !std::isfinite(ceilingDbtp)) return out;

    // A second press replaces its own gain instead of stacking another.
    std::unique_ptr<sqdsp::AudioProcessor> setAside;
    if (!chain.Empty() && dynamic_cast<sqdsp::GainProcessor*>(chain.processors.back().get())) {
        setAside = std::move(chain.processors.back());
        chain.processors.pop_back();
    }
    out.measuredFile = chain.Empty();
    sqdsp::AudioBuffer rendered;
    const sqdsp::AudioBuffer* source = &original;
    if (!chain.Empty()) {
        rendered = original;
        chain.Render(rendered);
        source = &rendered;
    }
    // Loudness as the bank plays it: every sound is stereo there, so a mono
    // file sounds on both channels, 3 dB louder than measured alone.
    sqdsp::AudioBuffer stereo;
    const sqdsp::AudioBuffer* heard = source;
    if (source->channels != kBankChannels && source->channels > 0 && source->FrameCount() > 0 &&
        sqdsp::ConvertAudio(source->samples.data(), source->FrameCount(), source->channels, source->sampleRate,
                            kBankChannels, source->sampleRate, stereo.samples)) {
        stereo.channels = kBankChannels;
        stereo.sampleRate = source->sampleRate;
        heard = &stereo;
    }
    const sqdsp::LoudnessReading reading = sqdsp::MeasureLoudness(*heard);
    out.loudness = reading.lufs;
    out.momentary = reading.momentary;
    out.truePeak = BankTruePeak(*source);
    bool limited = false;
    const double gain = NormalizingGain(out.loudness, out.truePeak, targetLufs, ceilingDbtp, limited);
    // Silence (or a sample that is not finite) leaves nothing to aim at.
    if (out.loudness <= -99.0 || out.truePeak <= sqdsp::kTruePeakSilent || !std::isfinite(gain)) {
        if (setAside) chain.processors.push_back(std::move(setAside));
        return out;
    }
    out.normalized = true;
    out.gainDb = static_cast<float>(gain);  // as stored
    out.ceilingLimited = limited;
    out.replacedGain = setAside != nullptr;
    auto processor = std::make_unique<sqdsp::GainProcessor>();
    processor->db = static_cast<float>(gain);
    chain.Add(std::move(processor));
    return out;
}

} // namespace sqed
