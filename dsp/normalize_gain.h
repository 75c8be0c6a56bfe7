// Loudness normalisation as a chain edit: measure, then append the gain
// that moves the measured loudness to the target, without letting the true
// peak pass a ceiling.
#pragma once

#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"

namespace sqed {

// Measures `source` (integrated LUFS) into `measured` and appends a gain of
// target - measured to `chain`. False, with nothing appended, when the
// sound has nothing measurable or the target is not a finite number.
bool AppendLoudnessGain(const sqdsp::AudioBuffer& source, float targetLufs, sqdsp::ProcessorChain& chain,
                        double& measured);

// What normalising one sound found and did.
struct NormalizeOutcome {
    bool normalized = false;      // a gain was set; false: silent or unmeasurable
    double loudness = -100.0;     // LUFS before the gain
    bool momentary = false;       // loudness of a sound shorter than one block
    double truePeak = -200.0;     // dBTP before the gain
    double gainDb = 0.0;
    bool ceilingLimited = false;  // the ceiling, not the target, set the gain
    bool replacedGain = false;    // the gain at the chain's end was replaced
    bool measuredFile = false;    // the chain before the gain was empty
    double LoudnessAfter() const { return loudness + gainDb; }
    double TruePeakAfter() const { return truePeak + gainDb; }
};

// The gain for a sound of `loudness` LUFS and `truePeak` dBTP: the smaller
// of target - loudness and ceiling - truePeak.
double NormalizingGain(double loudness, double truePeak, double targetLufs, double ceilingDbtp, bool& ceilingLimited);

// Normalises `original` as `chain` renders it: a gain at the end of the
// chain (an earlier normalisation) is set aside, the rest rendered and
// measured (integrated loudness, or momentary for a sound shorter than one
// block, on the bank's two channels, a mono sound copied to both; and the
// true peak, at the bank's rate too when the sound's rate differs), and one
// gain appended. When nothing can be
// measured, or target or ceiling is not a finite number, the chain is left
// as it was.
NormalizeOutcome NormalizeChain(const sqdsp::AudioBuffer& original, sqdsp::ProcessorChain& chain, double targetLufs,
                                double ceilingDbtp);

} // namespace sqed
