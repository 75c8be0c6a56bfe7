// Writes what the generated-code checks compile and run: an integration kit
// for names whose identifiers collide or that lie outside the Basic
// Multilingual Plane, and a bank holding those events (looping, so a post
// that arrives keeps a voice busy).
//
//   make_kit_fixture OUTDIR TEMPLATES_DIR
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bank/bank_builder.h"
#include "dsp/wav_writer.h"
#include "kit/integration_kit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_kit_fixture OUTDIR TEMPLATES_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path out(argv[1]);
  fs::create_directories(out);
  // a-b/a_b and two-byte é/ü share an identifier; a-b twice must stay one
  // constant; the emoji (U+1F3B5) needs real UTF-8 on its way to the engine.
  // "a_b_1ba46871" already holds the name a_b would get from its hash.
  const std::vector<std::string> names = {"a-b", "a_b_1ba46871", "a_b", "\xC3\xA9", "\xC3\xBC",
                                          "\xF0\x9F\x8E\xB5", "a-b", "q\"$x\\n"};
  std::vector<sqed::Asset> assets;
  for (const std::string& n : names) {
    sqed::Asset a;
    a.name = n;
    assets.push_back(a);
  }
  std::string message;
  if (!sqed::WriteIntegrationKit(assets, (out / "kit").string(), "", argv[2], message)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  std::vector<float> tone(4800 * 2);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.25f * std::sin(0.05f * static_cast<float>(i / 2));
  const std::string wav = (out / "tone.wav").string();
  if (!sqdsp::WriteWavFloat(wav, tone.data(), 4800, 2, 48000)) return 1;
  nlohmann::json events = nlohmann::json::array();
  for (std::size_t i = 3; i < 6; ++i) events.push_back({{"name", names[i]}, {"file", wav}, {"looping", true}});
  std::string log;
  if (!sqbank::BuildBank({{"events", events}}, out, (out / "names.sqb").string(), log)) {
    std::fprintf(stderr, "%s", log.c_str());
    return 1;
  }
  std::printf("%s\n", message.c_str());
  return 0;
}
