// Decodes one file at its own rate and channel count, as an import reads it,
// and exits: the fresh-process figure of bench/user_runs.sh.
//   decode_file <audio file>
#include <cstdio>

#include "dsp/audio_buffer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_file <audio file>\n");
    return 2;
  }
  sqdsp::AudioBuffer buffer;
  if (!sqdsp::LoadAudioFile(argv[1], buffer, 0, 0)) {
    std::fprintf(stderr, "cannot decode %s\n", argv[1]);
    return 1;
  }
  std::printf("%llu frames\n", static_cast<unsigned long long>(buffer.FrameCount()));
  return 0;
}
