// Test helper: the npm package "qoa-format" as an independent QOA decoder and
// encoder, driven through node. Installed into the build tree on first use.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace sqtest {

// Converts between the package's floats and 16-bit samples: it maps negative
// samples with 1/32768 and positive ones with 1/32767.
inline const char* kQoaNpmScript = R"JS(
import { encode, decode } from 'qoa-format';
import fs from 'fs';
const [mode, input, output, channelsArg, rateArg] = process.argv.slice(2);
const toS16 = (f) => Math.max(-32768, Math.min(32767, Math.round(f < 0 ? f * 32768 : f * 32767)));
if (mode === 'decode') {
  const audio = decode(fs.readFileSync(input));
  const out = new Int16Array(audio.samples * audio.channels);
  for (let c = 0; c < audio.channels; c++)
    for (let i = 0; i < audio.samples; i++) out[i * audio.channels + c] = toS16(audio.channelData[c][i]);
  fs.writeFileSync(output, Buffer.from(out.buffer));
  console.log(`${audio.channels} ${audio.sampleRate} ${audio.samples}`);
} else {
  const raw = fs.readFileSync(input);
  const pcm = new Int16Array(raw.buffer, raw.byteOffset, raw.length / 2);
  const channels = Number(channelsArg), samples = pcm.length / channels;
  const channelData = [];
  for (let c = 0; c < channels; c++) {
    const data = new Float32Array(samples);
    for (let i = 0; i < samples; i++) { const s = pcm[i * channels + c]; data[i] = s < 0 ? s / 32768 : s / 32767; }
    channelData.push(data);
  }
  fs.writeFileSync(output, encode({ channelData, sampleRate: Number(rateArg) }));
}
)JS";

inline bool HaveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The script beside the package that scripts/deps.sh installs (a pinned
// version, never fetched by a test); returns its path, or "" with `why` set
// and `absent` true when node or the package is missing (skip).
inline std::string PrepareQoaNpm(const std::filesystem::path& npmDir, bool& absent, std::string& why) {
  absent = false;
  std::error_code ec;
  if (!HaveCommand("node") || !std::filesystem::exists(npmDir / "node_modules/qoa-format/package.json", ec)) {
    absent = true;
    why = "node or the npm package qoa-format (scripts/deps.sh installs it) missing: interop not checked";
    return "";
  }
  // Beside the package, where node finds it for the script's import.
  const std::filesystem::path script = npmDir / ("qoa_check_" + std::to_string(::getpid()) + ".mjs");
  std::ofstream(script) << kQoaNpmScript;
  return script.string();
}

// Decodes a QOA file with the package into raw 16-bit interleaved samples.
inline bool NpmDecodeQoa(const std::string& script, const std::string& qoaFile, const std::string& rawOut) {
  const std::string command = "node '" + script + "' decode '" + qoaFile + "' '" + rawOut + "' >/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace sqtest
