/*
 * Plans and stores loudness normalization for a list of assets. PlanNormalize builds one entry per
 * asset, reading the stored chain and audio of each non-library asset and keeping the adjusted
 * chain when NormalizeChain succeeds. NormalizedIds and CountNormalize only summarise that plan.
 * StoreNormalized then writes the planned chains and loudness in a single transaction, so planning
 * comes first and the plan carries all state between the steps.
 */
#include "library/normalize_assets.h"

#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"

#include <sqlite3.h>

namespace sqed {

std::vector<AssetNormalize> PlanNormalize(AssetDb& db, const std::vector<Asset>& assets, double targetLufs,
                                          double ceilingDbtp) {
    std::vector<AssetNormalize> plan;
    plan.reserve(assets.size());
    sqdsp::AudioBuffer original;
    for (const Asset& a : assets) {
        AssetNormalize p;
        p.id = a.id;
        p.name = a.name;
        p.path = a.path;
        p.library = a.library;
        if (!a.library) {
            sqdsp::ProcessorChain chain;
            // One buffer is reused for every asset, so it is cleared before each load.
            original.samples.clear();
            // Because of the short-circuit, the audio is loaded only when the chain parses.
            p.readable = sqdsp::ProcessorChain::FromJsonString(db.GetChain(a.id), chain) &&
                         sqdsp::LoadAudioFile(a.path.c_str(), original, 0, 0);
            if (p.readable) {
                p.outcome = NormalizeChain(original, chain, targetLufs, ceilingDbtp);
                if (p.outcome.normalized) p.chain = chain.ToJsonString();
            }
        }
        plan.push_back(std::move(p));
    }
    return plan;
}

std::vector<int64_t> NormalizedIds(const std::vector<AssetNormalize>& plan) {
    std::vector<int64_t> ids;
    for (const AssetNormalize& p : plan)
        if (p.outcome.normalized) ids.push_back(p.id);
    return ids;
}

bool StoreNormalized(AssetDb& db, const std::vector<AssetNormalize>& plan) {
    // One commit for all: a thousand separate ones would each wait for the disk.
    const bool batch = db.Handle() && sqlite3_exec(db.Handle(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    bool ok = true;
    for (const AssetNormalize& p : plan) {
        if (!p.outcome.normalized) continue;
        ok &= db.SetChain(p.id, p.chain);
        // The loop keeps going after a failed SetChain. Loudness is updated only for outcomes
        // measured from the file and not momentary.
        if (p.outcome.measuredFile && !p.outcome.momentary) db.UpdateLufs(p.id, p.outcome.loudness);
    }
    if (!batch) return ok;
    // Any failed SetChain or a failed COMMIT rolls back every row, including the ones that were
    // written.
    if (ok && sqlite3_exec(db.Handle(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

NormalizeCounts CountNormalize(const std::vector<AssetNormalize>& plan) {
    NormalizeCounts n;
    for (const AssetNormalize& p : plan) {
        // The checks run in this order so each asset lands in exactly one of library, unreadable,
        // silent or normalized. ceilingLimited counts only among the normalized ones.
        if (p.library) ++n.library;
        else if (!p.readable) ++n.unreadable;
        else if (!p.outcome.normalized) ++n.silent;
        else {
            ++n.normalized;
            n.ceilingLimited += p.outcome.ceilingLimited;
        }
    }
    return n;
}

} // namespace sqed
