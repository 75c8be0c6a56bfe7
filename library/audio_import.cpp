// Audio file discovery (folder walk, cloud placeholders) and header probe.
#include "library/audio_import.h"

#include <system_error>

#include "dsp/audio_file_reader.h"

namespace sqed {

namespace fs = std::filesystem;

namespace {

constexpr const char kICloudSuffix[] = ".icloud";
constexpr size_t kICloudSuffixLen = sizeof(kICloudSuffix) - 1;

bool HasAudioExt(const std::string& ext) {
  if (ext.size() < 4 || ext.size() > 5) return false;
  std::string lower = ext;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == ".wav" || lower == ".flac" || lower == ".mp3" || lower == ".ogg";
}

}  // namespace

bool IsAudioFileExt(const fs::path& p) { return HasAudioExt(p.extension().string()); }

bool IsICloudPath(const std::string& path) { return path.find("/Mobile Documents/") != std::string::npos; }

bool CollectAudioFiles(const std::string& root, bool library, std::vector<std::string>& out, std::string& error) {
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (fs::is_regular_file(st)) {
    out.push_back(root);
    return true;
  }
  if (!fs::is_directory(st)) return true;  // missing or special: nothing to collect

  // Folders we may not open are skipped; links to folders are not followed
  // (no follow_directory_symlink), so a link cycle cannot trap the walk.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    error = "scan failed: " + ec.message();
    return false;
  }
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    std::error_code typeEc;
    // Follows links; an entry whose type cannot be read counts as missing.
    const fs::file_status est = entry.status(typeEc);
    if (!typeEc && fs::is_regular_file(est)) {
      const fs::path& p = entry.path();
      if (IsAudioFileExt(p)) {
        out.push_back(p.string());
      } else if (library) {
        // ".song.wav.icloud" stands for "song.wav", not downloaded yet.
        const std::string name = p.filename().string();
        if (name.size() >= 9 && name[0] == '.' &&
            name.compare(name.size() - kICloudSuffixLen, kICloudSuffixLen, kICloudSuffix) == 0) {
          const std::string realName = name.substr(1, name.size() - 1 - kICloudSuffixLen);
          if (IsAudioFileExt(fs::path(realName))) out.push_back((p.parent_path() / realName).string());
        }
      }
    }
    it.increment(ec);
    if (ec) {
      error = "scan aborted: " + ec.message();
      return false;
    }
  }
  return true;
}

bool ReadAudioInfo(const char* path, AudioFileInfo& info, std::string* refusal) {
  sqdsp::AudioFileReader reader;
  const bool opened = reader.Open(path);
  if (refusal) *refusal = reader.Refusal();
  if (!opened) return false;
  const uint64_t length = reader.LengthFrames();
  if (length == 0) return false;
  info.sampleRate = reader.SampleRate();
  info.channels = reader.Channels();
  info.frameCount = length;
  info.durationSec = static_cast<double>(length) / info.sampleRate;
  return true;
}

}  // namespace sqed
