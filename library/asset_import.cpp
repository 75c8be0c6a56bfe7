// AssetDb::ImportFile: one audio file into one asset row.
//
// A full import decodes the file once: the same native samples give the
// peaks, the file facts and the loudness (decoding twice would give
// bit-identical samples, so the stored results are the same). Each decoded
// block is measured while it is in cache, and the file is never held whole.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include "dsp/loudness.h"
#include "library/asset_db.h"

namespace sqed {

namespace {

constexpr double kLufsNotMeasured = 999.0;

// The decoder writes straight into the loudness meter's memory.
struct MeasuringTarget final : SampleTarget {
  std::unique_ptr<sqdsp::LoudnessMeter> meter;
  void Begin(uint32_t channels, uint32_t sampleRate) override {
    meter = std::make_unique<sqdsp::LoudnessMeter>(channels, sampleRate);
  }
  float* Room(uint64_t& frames) override { return meter->Room(frames); }
  void Commit(uint64_t frames) override { meter->Commit(frames); }
};

const char* const kUpsertSql =
    "INSERT INTO assets (path, name, category, duration_sec, sample_rate, channels, frame_count, peaks, "
    "library, lufs, file_size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(path) DO "
    "UPDATE SET name=?2, category=?3, duration_sec=?4, sample_rate=?5, channels=?6, frame_count=?7, "
    "lufs=?10, file_size=?11";

}  // namespace

bool AssetDb::ImportFile(const std::string& path, const std::string& category, ImportMode mode,
                         std::string& error, double& elapsedMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto elapsed = [&] {
    elapsedMs = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
                1000000.0;
  };
  error.clear();
  if (!db_) {
    error = "database not open";
    elapsed();
    return false;
  }

  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  const int64_t fileSize = ec ? 0 : static_cast<int64_t>(size);

  WaveformCache cache;
  AudioFileInfo info;
  double lufs = kLufsNotMeasured;
  int library = 1;
  switch (mode) {
    case ImportMode::Full: {
      MeasuringTarget measure;
      std::string refusal;
      if (!BuildWaveformCache(path.c_str(), cache, info, &measure, &refusal) || !measure.meter) {
        error = "decode failed: " + path + (refusal.empty() ? "" : " (" + refusal + ")");
        elapsed();
        return false;
      }
      lufs = measure.meter->Finish();
      library = 0;
      break;
    }
    case ImportMode::FastScan: {
      std::string refusal;
      if (!ReadAudioInfo(path.c_str(), info, &refusal)) {
        error = "probe failed: " + path + (refusal.empty() ? "" : " (" + refusal + ")");
        elapsed();
        return false;
      }
      break;
    }
    case ImportMode::NameOnly:
    default:
      break;  // not opened: a cloud placeholder would be downloaded
  }

  const std::vector<uint8_t> blob = cache.Encode();
  const std::string name = std::filesystem::path(path).stem().string();

  if (!importStmt_ && sqlite3_prepare_v2(db_, kUpsertSql, -1, &importStmt_, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
    sqlite3_finalize(importStmt_);
    importStmt_ = nullptr;
    return false;
  }
  sqlite3_stmt* const stmt = importStmt_;
  sqlite3_bind_text(stmt, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, category.c_str(), static_cast<int>(category.size()), SQLITE_TRANSIENT);
  sqlite3_bind_double(stmt, 4, info.durationSec);
  sqlite3_bind_int(stmt, 5, static_cast<int>(info.sampleRate));
  sqlite3_bind_int(stmt, 6, static_cast<int>(info.channels));
  sqlite3_bind_int64(stmt, 7, static_cast<sqlite3_int64>(info.frameCount));
  if (blob.empty())
    sqlite3_bind_null(stmt, 8);
  else
    sqlite3_bind_blob(stmt, 8, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(stmt, 9, library);
  sqlite3_bind_double(stmt, 10, lufs);
  sqlite3_bind_int64(stmt, 11, fileSize);

  const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
  if (!ok) error = sqlite3_errmsg(db_);
  // Ready for the next file; the bound copies (a peak blob can be 600 KB)
  // are released now rather than with the next import.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  elapsed();
  return ok;
}

}  // namespace sqed
