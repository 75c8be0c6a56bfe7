// --normalize TARGET [--tp-ceiling DB]: every project sound of the database
// normalised as the editor's Normalize does it, one line per sound.
#include "app/headless_commands.h"

#include "library/normalize_assets.h"
#include "library/asset_db.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sqed {

namespace {

// A whole, finite number, or false.
bool ParseNumber(const std::string& text, double& value) {
    // Empty text is refused here because strtod would convert nothing and leave end at the
    // terminator, which the test below would accept as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // errno is cleared first because strtod only sets it on range errors, so "1e999" fails through
    // ERANGE, and trailing text such as "-23dB" fails the end check.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

} // namespace

int NormalizeDatabase(const std::string& dbPath, const std::string& targetText, const std::string& ceilingText,
                      std::FILE* out, std::FILE* err) {
    // The ceiling stays at -1 dBTP when no --tp-ceiling text was given; either bad number stops
    // the run before the database is touched.
    double target = 0.0, ceiling = -1.0;
    if (!ParseNumber(targetText, target)) {
        std::fprintf(err, "normalize: the target is not a number: %s\n", targetText.c_str());
        return 1;
    }
    if (!ceilingText.empty() && !ParseNumber(ceilingText, ceiling)) {
        std::fprintf(err, "normalize: the ceiling is not a number: %s\n", ceilingText.c_str());
        return 1;
    }
    AssetDb db;
    if (!db.OpenExisting(dbPath.c_str())) {
        std::fprintf(err, "cannot open asset db: %s\n", dbPath.c_str());
        return 1;
    }
    double ms = 0.0;
    // The empty search text with the Project filter lists every project sound; the search time
    // written to ms is not used.
    const std::vector<Asset> assets = db.Search("", AssetFilter::Project, ms);
    // Every sound is planned first and all results are stored in one StoreNormalized call; if
    // storing fails, no per-sound line is printed and the status is 1.
    const std::vector<AssetNormalize> plan = PlanNormalize(db, assets, target, ceiling);
    if (!StoreNormalized(db, plan)) {
        std::fprintf(err, "normalize: cannot store the chains in %s\n", dbPath.c_str());
        return 1;
    }
    // Each plan entry yields exactly one line: unreadable sounds go to the error stream, and
    // silent or normalised ones go to the report stream, with " (M)" added when the outcome is
    // flagged momentary.
    for (const AssetNormalize& p : plan) {
        const NormalizeOutcome& o = p.outcome;
        if (!p.readable)
            std::fprintf(err, "normalize: %s: cannot decode %s\n", p.name.c_str(), p.path.c_str());
        else if (!o.normalized)
            std::fprintf(out, "normalize: %s: silent, unchanged\n", p.name.c_str());
        else
            std::fprintf(out, "normalize: %s: %.2f LUFS%s, gain %+.2f dB, true peak %.2f dBTP\n", p.name.c_str(),
                         o.loudness, o.momentary ? " (M)" : "", o.gainDb, o.TruePeakAfter());
    }
    // The summary prints the ceiling actually used, e.g. -1.00 dBTP when no --tp-ceiling was
    // given.
    const NormalizeCounts n = CountNormalize(plan);
    std::fprintf(out,
                 "normalize: %d normalised to %.2f LUFS (%d limited by the %.2f dBTP ceiling), %d silent, %d "
                 "unreadable\n",
                 n.normalized, target, n.ceilingLimited, ceiling, n.silent, n.unreadable);
    db.Close();
    // Only unreadable sounds make the status 1; silent ones are a normal outcome.
    return n.unreadable > 0 ? 1 : 0;
}

int RunNormalize(const std::string& dbPath, const std::string& target, const std::string& ceiling) {
    return NormalizeDatabase(dbPath, target, ceiling, stdout, stderr);
}

} // namespace sqed
