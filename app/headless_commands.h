// Commands the entry runs instead of the interactive editor. Each prints its
// report to standard output, errors to standard error, and returns the
// process exit status.
#pragma once

#include <cstdio>
#include <string>

namespace sqed {

// Self-test on one fixture audio file.
int RunSelftest(const char* fixturePath, const std::string& langDir);
// Headless scan of a game project folder.
int RunScanProject(const std::string& dir);
// Comparison of two bank files.
int RunDiffBank(const std::string& oldPath, const std::string& newPath);
// Bank build from the project assets of the database at dbPath.
int RunBuildBank(const std::string& dbPath, const std::string& outPath);
// Loudness normalisation of every project sound of the database at dbPath;
// `ceiling` is the --tp-ceiling text ("" for the default, -1 dBTP).
int RunNormalize(const std::string& dbPath, const std::string& target, const std::string& ceiling);
// The same writing to the given streams (for the tests).
int NormalizeDatabase(const std::string& dbPath, const std::string& target, const std::string& ceiling,
                      std::FILE* out, std::FILE* err);
// Sketch export; `index` is the position of "--export-sketches" in argv.
int RunExportSketches(int argc, char** argv, int index);

} // namespace sqed
