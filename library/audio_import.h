// Audio file discovery and probing for import.
//
// CollectAudioFiles expands a dropped or chosen path into importable files;
// ReadAudioInfo probes a file's header without decoding it. The import itself
// is AssetDb::ImportFile (declared in asset_db.h, defined in asset_import.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sqed {

// A file's probed format. All zero by default.
struct AudioFileInfo {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint64_t frameCount = 0;
  double durationSec = 0.0;  // frameCount / sampleRate
};

// How ImportFile reads a file.
enum class ImportMode : int {
  Full = 0,      // decoded: facts, all peak levels, loudness; project row
  FastScan = 1,  // header probe only; library row
  NameOnly = 2,  // not opened (cloud placeholders); library row
};

// Appends the importable files under `root` (or `root` itself when it is a
// regular file) to `out`. Walks folders recursively, skipping folders it may
// not open and not following links to folders. With `library`, a cloud
// placeholder ".name.wav.icloud" stands for "name.wav" in the same folder.
// False only when the walk fails ("scan failed: ..." / "scan aborted: ...").
bool CollectAudioFiles(const std::string& root, bool library, std::vector<std::string>& out,
                       std::string& error);

// ".wav", ".flac", ".mp3", ".ogg", compared case-insensitively.
bool IsAudioFileExt(const std::filesystem::path& p);

// True when `path` lies in the desktop cloud drive ("/Mobile Documents/").
bool IsICloudPath(const std::string& path);

// Header probe: native rate, channels and length. True only when the length
// is known and not 0; `info` is unchanged on failure. `refusal`, when given,
// receives the reason a readable file was refused (an absurd sample rate),
// "" otherwise.
bool ReadAudioInfo(const char* path, AudioFileInfo& info, std::string* refusal = nullptr);

}  // namespace sqed
