// --import and --import-lib of the display-free command line.
#include "app/run_command.h"

#include "library/asset_db.h"
#include "library/audio_import.h"
#include "library/import_batch.h"

#include <cstdio>
#include <string>
#include <vector>

namespace sqed {

namespace {

// One path into the database, with its report.
void ImportOne(AssetDb& db, const std::string& path, bool library) {
    std::vector<std::string> files;
    std::string note;
    CollectAudioFiles(path, library, files, note);
    if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    if (files.empty()) {
        if (note.empty()) std::fprintf(stderr, "no audio files found at: %s\n", path.c_str());
        return;
    }
    const ImportBatchResult batch = ImportFiles(db, files, "", library);
    // One line per file that could not be read, as the editor's --import.
    for (const ImportFailure& f : batch.failures) std::fprintf(stderr, "%s\n", f.reason.c_str());
    if (batch.failures.empty() && batch.failed > 0) std::fprintf(stderr, "%s\n", batch.lastError.c_str());
    std::printf("imported %d of %zu file(s) from %s (%s, %.0f ms)\n", batch.imported, files.size(), path.c_str(),
                library ? "library" : "project", batch.totalMs);
}

} // namespace

int RunHeadlessImport(const CommandLine& cl) {
    AssetDb db;
    if (!db.Open(cl.dbPath.c_str())) {
        std::fprintf(stderr, "cannot open asset db: %s\n", cl.dbPath.c_str());
        return 1;
    }
    if (cl.importPath) ImportOne(db, *cl.importPath, false);
    if (cl.importLibPath) ImportOne(db, *cl.importLibPath, true);
    return 0;
}

} // namespace sqed
