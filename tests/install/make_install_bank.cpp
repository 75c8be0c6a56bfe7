// Writes the bank the outside game plays: one looping in-memory event "hum".
#include <cmath>
#include <cstdio>

#include "tests/engine/test_bank_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_install_bank OUT.sqb\n");
    return 2;
  }
  sqtest::TestBank bank;
  sqtest::TestEvent hum{"hum", sqtest::Ramp(48000)};
  hum.looping = true;
  bank.events.push_back(hum);
  return bank.Write(argv[1]) ? 0 : 1;
}
