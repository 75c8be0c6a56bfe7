// --diff-bank and --build-bank: the entry's bank commands (work in bank/bank_commands.cpp).
#include <cstdio>

#include "app/headless_commands.h"
#include "bank/bank_commands.h"

namespace sqed {

int RunDiffBank(const std::string& oldPath, const std::string& newPath) {
  return DiffBanks(oldPath, newPath, stdout, stderr);
}

int RunBuildBank(const std::string& dbPath, const std::string& outPath) {
  return BuildBankFromDatabase(dbPath, outPath, stdout, stderr);
}

}  // namespace sqed
