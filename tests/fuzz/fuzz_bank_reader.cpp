// libFuzzer target: the editor-side bank reader and event extraction on
// arbitrary bytes. Seeds in corpus/bank_reader/ are real banks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bank/game_bank.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader works on files: one scratch file per fuzzing process.
  static const std::string path = "/tmp/sq_fuzz_bank_" + std::to_string(::getpid()) + ".sqb";
  static const int cleanup = std::atexit([] { std::remove(path.c_str()); });
  (void)cleanup;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  sqed::GameBank bank;
  if (sqed::ReadGameBank(path, bank)) {
    std::vector<float> pcm;
    for (const sqed::GameBankEvent& event : bank.events) sqed::ExtractBankEventPcm(bank, event, pcm);
  }
  return 0;
}
