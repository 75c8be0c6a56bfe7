// The headless bank commands' work, writing to the given streams so the
// command line (app/bank_commands.cpp) and the tests share it.
#pragma once

#include <cstdio>
#include <string>

namespace sqed {

// --diff-bank: compares two banks by event identifier. Exit status: 0 after
// the diff, 1 (with "cannot read banks" on `err`) when either cannot be read.
int DiffBanks(const std::string& oldPath, const std::string& newPath, std::FILE* out, std::FILE* err);

// --build-bank: builds every project asset of the database at `dbPath` into
// `outPath`, relative paths against the working folder. 0 when built.
int BuildBankFromDatabase(const std::string& dbPath, const std::string& outPath, std::FILE* out, std::FILE* err);

}  // namespace sqed
