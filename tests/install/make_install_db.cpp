// Prepares what a sound designer would have before `--build-bank`: a sound
// file and an asset database holding it as a looping project asset "hum".
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/wav_writer.h"
#include "library/asset_db.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_install_db DB WORKDIR\n");
    return 2;
  }
  const std::string wav = std::string(argv[2]) + "/hum.wav";
  std::vector<float> samples(48000 * 2);
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 * i / 48000.0));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  if (!sqdsp::WriteWavFloat(wav, samples.data(), samples.size() / 2, 2, 48000)) return 1;

  sqed::AssetDb db;
  if (!db.Open(argv[1])) return 1;
  std::string error;
  double ms = 0;
  if (!db.ImportFile(wav, "install", sqed::ImportMode::Full, error, ms)) {
    std::fprintf(stderr, "import failed: %s\n", error.c_str());
    return 1;
  }
  const auto rows = db.Search("hum", sqed::AssetFilter::Project, ms);
  const bool ok = rows.size() == 1 && db.SetAssetFlags(rows[0].id, true, false, false);
  db.Close();
  return ok ? 0 : 1;
}
