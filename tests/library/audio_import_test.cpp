/*
 * Tests the audio import path of the asset library: collecting candidate files from a root
 * (extension filter, iCloud placeholders, links, unreadable folders), probing headers with
 * ReadAudioInfo, and importing rows into an AssetDb in Full, FastScan and NameOnly modes. Each
 * test writes real audio with the sqtest helpers into a TempFolder, runs the import, then reads
 * the result back through Search or raw SQL on the assets table. Most tests open a fresh
 * ":memory:" database so no row leaks between cases; ImportStatement uses two on-disk files to
 * follow one connection through Close and Open. Failures are checked for their exact message and
 * for leaving no row.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "../dsp/test_audio_files.h"
#include "dsp/audio_buffer.h"
#include "dsp/loudness.h"
#include "library/asset_db.h"
#include "library/audio_import.h"
#include "library/waveform_cache.h"

using namespace sqed;
using namespace sqtest;
namespace fs = std::filesystem;

namespace {

// Takes its argument by value and returns the sorted copy, so FolderWalk can compare results
// without depending on the order the walk produces.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Counts whatever Search returns for an empty query under AssetFilter::All; the timing it reports
// is discarded.
int64_t CountRows(AssetDb& db) {
  double ms = 0;
  return static_cast<int64_t>(db.Search("", AssetFilter::All, ms).size());
}

// Reads the raw peaks column (NULL -> empty, flagged by isNull).
std::vector<uint8_t> PeaksColumn(AssetDb& db, const std::string& path, bool& isNull) {
  // Returns an empty vector with isNull still true when the statement fails to prepare, when no
  // row matches, or when the column is NULL, so those three cases look alike to callers.
  std::vector<uint8_t> out;
  isNull = true;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.Handle(), "SELECT peaks FROM assets WHERE path = ?1", -1, &st, nullptr) != SQLITE_OK)
    return out;
  sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
  // Only a BLOB value clears isNull; any other stored type is treated the same as NULL here.
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_BLOB) {
    isNull = false;
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
    // The blob pointer belongs to the statement, so the bytes are copied before sqlite3_finalize
    // releases it.
    out.assign(p, p + sqlite3_column_bytes(st, 0));
  }
  sqlite3_finalize(st);
  return out;
}

// Yields a default Asset when there are zero or several rows, so field checks fail cleanly instead
// of indexing past the end.
Asset Only(AssetDb& db) {
  double ms = 0;
  auto rows = db.Search("", AssetFilter::All, ms);
  return rows.size() == 1 ? rows[0] : Asset{};
}

}  // namespace

// ---- collection --------------------------------------------------------------

TEST(Collect, FolderWalk) {
  TempFolder dir("collect");
  fs::create_directories(dir.path() / "sub" / ".hidden");
  WriteText(dir.File("a.WAV"), "x");
  WriteText(dir.File("b.txt"), "x");
  WriteText(dir.File("sub/c.flac"), "x");
  WriteText(dir.File("sub/.hidden/d.Mp3"), "x");
  WriteText(dir.File("sub/e.ogg"), "x");
  WriteText(dir.File("sub/f.oga"), "x");
  WriteText(dir.File(".wav"), "x");  // no extension, only a name
  // Seeded with "kept" to show that CollectAudioFiles appends to the caller's vector instead of
  // clearing it.
  std::vector<std::string> out{"kept"};
  std::string error;
  ASSERT_TRUE(CollectAudioFiles(dir.path().string(), false, out, error));
  EXPECT_TRUE(error.empty());
  // Expected: extensions match regardless of case (WAV, Mp3), hidden folders are still walked, and
  // .txt, .oga and the bare ".wav" name are left out.
  EXPECT_EQ(Sorted(out), Sorted({"kept", dir.File("a.WAV"), dir.File("sub/c.flac"), dir.File("sub/.hidden/d.Mp3"),
                                 dir.File("sub/e.ogg")}));
}

// One iCloud placeholder file name, whether the walk runs in library mode, and the real name the
// walk should report for it.
struct PlaceholderCase {
  const char* file;
  bool library;
  const char* expected;  // file name collected, or nullptr
};

class CollectPlaceholders : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(CollectPlaceholders, RealNameRule) {
  const PlaceholderCase& c = GetParam();
  TempFolder dir("icloud");
  WriteText(dir.File(c.file), "");
  std::vector<std::string> out;
  std::string error;
  ASSERT_TRUE(CollectAudioFiles(dir.path().string(), c.library, out, error));
  if (c.expected) {
    EXPECT_EQ(out, std::vector<std::string>{dir.File(c.expected)}) << c.file;
  } else {
    EXPECT_TRUE(out.empty()) << c.file;
  }
}

// A placeholder ".NAME.icloud" is reported as NAME only in library mode and only when NAME itself
// has an audio extension; "a.icloud" lacks the leading dot, "x" and "a.txt" are not audio names,
// and ".icloud" has an empty NAME.
INSTANTIATE_TEST_SUITE_P(Cases, CollectPlaceholders,
                         ::testing::Values(PlaceholderCase{".song.wav.icloud", true, "song.wav"},
                                           PlaceholderCase{".song.wav.icloud", false, nullptr},
                                           PlaceholderCase{".Take 2.FLAC.icloud", true, "Take 2.FLAC"},
                                           PlaceholderCase{"a.icloud", true, nullptr},
                                           PlaceholderCase{".x.icloud", true, nullptr},
                                           PlaceholderCase{".a.txt.icloud", true, nullptr},
                                           PlaceholderCase{".icloud", true, nullptr}));

TEST(Collect, RootsThatAreNotFolders) {
  TempFolder dir("roots");
  WriteText(dir.File("notes.txt"), "x");
  std::vector<std::string> out;
  std::string error;
  // A root that is a file is returned as given.
  ASSERT_TRUE(CollectAudioFiles(dir.File("notes.txt"), false, out, error));
  EXPECT_EQ(out, std::vector<std::string>{dir.File("notes.txt")});  // named directly: no extension test
  out.clear();
  // A root that does not exist still succeeds, with no files and no error, even in library mode.
  EXPECT_TRUE(CollectAudioFiles(dir.File("missing"), true, out, error));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(error.empty());
}

TEST(Collect, LinksToFoldersAreNotFollowedLinksToFilesAre) {
  TempFolder dir("links");
  TempFolder other("linktarget");
  WriteText(other.File("far.wav"), "x");
  // The folder link would expose far.wav a second time; the expected result shows it is not
  // entered.
  fs::create_directory_symlink(other.path(), dir.path() / "folderlink");
  fs::create_symlink(other.path() / "far.wav", dir.path() / "filelink.wav");
  // The dangling link points at a file that is never created, so it must be dropped even though
  // its name ends in .wav.
  fs::create_symlink(dir.path() / "nowhere.wav", dir.path() / "dangling.wav");
  fs::create_directory_symlink(dir.path(), dir.path() / "loop");  // a cycle must not trap the walk
  std::vector<std::string> out;
  std::string error;
  ASSERT_TRUE(CollectAudioFiles(dir.path().string(), false, out, error));
  // Only the link to a file survives, reported under the link's own path rather than its target's.
  EXPECT_EQ(out, std::vector<std::string>{dir.File("filelink.wav")});
}

TEST(Collect, FolderWithoutPermissionIsSkipped) {
  TempFolder dir("perm");
  fs::create_directory(dir.path() / "locked");
  WriteText(dir.File("locked/in.wav"), "x");
  WriteText(dir.File("open.wav"), "x");
  ::chmod(dir.File("locked").c_str(), 0);
  EXPECT_TRUE(RunWithoutRoot([&] {
    std::vector<std::string> out;
    std::string error;
    // The unreadable folder is skipped silently: the call succeeds, error stays empty and only
    // open.wav is found.
    return CollectAudioFiles(dir.path().string(), false, out, error) && error.empty() &&
           out == std::vector<std::string>{dir.File("open.wav")};
  }));
  ::chmod(dir.File("locked").c_str(), 0700);
}

TEST(ImportUnreadable, FailsWithMessageAndNoRow) {
  TempFolder dir("unreadableimport");
  const std::string p = dir.File("locked.wav");
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(1000, 1, 8000), 1, 8000));
  ::chmod(p.c_str(), 0);
  EXPECT_TRUE(RunWithoutRoot([&] {
    AssetDb db;
    if (!db.Open(":memory:")) return false;
    std::string e1, e2;
    double ms = 0;
    // The same unreadable file fails differently per mode: Full reports "decode failed: " and
    // FastScan "probe failed: ", each followed by the path.
    const bool full = db.ImportFile(p, "x", ImportMode::Full, e1, ms);
    const bool scan = db.ImportFile(p, "x", ImportMode::FastScan, e2, ms);
    return !full && !scan && e1 == "decode failed: " + p && e2 == "probe failed: " + p && CountRows(db) == 0;
  }));
}

TEST(Collect, CloudPaths) {
  struct Case {
    const char* path;
    bool cloud;
  };
  // "Mobile Documents" counts only as a complete folder component followed by a slash, and the
  // match is case-sensitive; the empty path is not a cloud path.
  const Case cases[] = {{"/Users/me/Library/Mobile Documents/com~x/Sounds/a.wav", true},
                        {"/Users/me/Mobile Documents", false},
                        {"/Users/me/Mobile Documents/", true},
                        {"/Users/me/mobile documents/a.wav", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsICloudPath(c.path), c.cloud) << c.path;
  // The extension test ignores case, needs a real dot-extension (a file named "wav" fails) and
  // does not accept "wave".
  EXPECT_TRUE(IsAudioFileExt("x/Y.OGG"));
  EXPECT_FALSE(IsAudioFileExt("x/wav"));
  EXPECT_FALSE(IsAudioFileExt("x/a.wave"));
}

// ---- probe ---------------------------------------------------------------------

TEST(Probe, HeaderFactsPerFormat) {
  TempFolder dir("probe");
  struct Case {
    const char* name;
    int format;
    uint32_t rate, channels;
  };
  // One case per container; for c.ogg the expected duration is 12345 / 48000 = 0.2571875 s.
  const Case cases[] = {{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 1},
                        {"b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2},
                        {"c.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2}};
  for (const Case& c : cases) {
    const std::string p = dir.File(c.name);
    ASSERT_TRUE(WriteSnd(p, c.format, Tone(12345, c.channels, c.rate), c.channels, c.rate)) << c.name;
    AudioFileInfo info;
    ASSERT_TRUE(ReadAudioInfo(p.c_str(), info)) << c.name;
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.frameCount, 12345u) << c.name;
    EXPECT_DOUBLE_EQ(info.durationSec, 12345.0 / c.rate);
  }
  const std::string zero = dir.File("zero.wav");
  WriteText(zero, "");
  const std::string text = dir.File("text.wav");
  WriteText(text, "RIFF but not really");
  const std::string noFrames = dir.File("noframes.wav");
  WriteLyingWav(noFrames, 0, 0);
  // Empty, non-audio, frameless, missing and directory paths must all be refused.
  for (const std::string& p : {zero, text, noFrames, dir.File("missing.wav"), dir.path().string()}) {
    AudioFileInfo info;
    // Preset to 5 so the check below proves a failed probe leaves the caller's struct untouched.
    info.sampleRate = 5;
    EXPECT_FALSE(ReadAudioInfo(p.c_str(), info)) << p;
    EXPECT_EQ(info.sampleRate, 5u);
  }
}

// ---- import ----------------------------------------------------------------------

class Import : public ::testing::Test {
 protected:
  TempFolder dir{"import"};
  AssetDb db;
  // In memory: the schema batch is many small transactions, slow on disk.
  void SetUp() override { ASSERT_TRUE(db.Open(":memory:")); }
};

TEST_F(Import, FullImportStoresFactsPeaksAndLoudness) {
  const std::string p = dir.File("boom.wav");
  // 96000 stereo frames at 48000 Hz give the 2.0 s duration checked below.
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(96000, 2, 48000), 2, 48000));
  // Both outputs are prefilled with wrong values so the test proves a success clears the error and
  // writes a real time.
  std::string error = "stale";
  double ms = -1;
  ASSERT_TRUE(db.ImportFile(p, "sfx", ImportMode::Full, error, ms)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_GE(ms, 0.0);
  const Asset a = Only(db);
  EXPECT_EQ(a.path, p);
  // The row's name is the file stem: "boom.wav" becomes "boom".
  EXPECT_EQ(a.name, "boom");
  EXPECT_EQ(a.category, "sfx");
  EXPECT_EQ(a.sampleRate, 48000);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.frameCount, 96000);
  EXPECT_DOUBLE_EQ(a.durationSec, 2.0);
  EXPECT_FALSE(a.library);
  EXPECT_EQ(a.fileSize, fs::file_size(p));
  // Same value as decoding again and measuring, to the bit.
  sqdsp::AudioBuffer b;
  ASSERT_TRUE(sqdsp::LoadAudioFile(p.c_str(), b, 0, 0));
  // Exact equality, not a tolerance: the import must measure the same decoded samples with the
  // same routine.
  EXPECT_EQ(a.lufs, sqdsp::MeasureLufs(b));
  WaveformCache peaks;
  double loadMs = 0;
  ASSERT_TRUE(db.LoadPeaks(a.id, peaks, loadMs));
  // The stored peaks load back as three levels; for this 96000-frame file the first holds 1024
  // entries and the third 65536.
  ASSERT_EQ(peaks.levels.size(), 3u);
  EXPECT_EQ(peaks.levels[0].min.size(), 1024u);
  EXPECT_EQ(peaks.levels[2].min.size(), 65536u);
}

// The single decode of a full import sees exactly the samples that a
// separate whole-file decode would, for every format.
TEST_F(Import, OneDecodeGivesTheSameSamplesAsTwo) {
  struct Case {
    const char* name;
    int format;
  };
  const Case cases[] = {{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                        {"b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                        {"c.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                        {"d.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
  for (const Case& c : cases) {
    const std::string p = dir.File(c.name);
    // A format WriteSnd cannot write here skips its case rather than failing the test.
    if (!WriteSnd(p, c.format, Tone(30000, 2, 44100), 2, 44100)) continue;
    WaveformCache cache;
    AudioFileInfo info;
    std::vector<float> kept;
    // Passing &kept asks the cache builder to hand back the samples it decoded, which are compared
    // with a separate LoadAudioFile.
    ASSERT_TRUE(BuildWaveformCache(p.c_str(), cache, info, &kept)) << c.name;
    sqdsp::AudioBuffer b;
    ASSERT_TRUE(sqdsp::LoadAudioFile(p.c_str(), b, 0, 0)) << c.name;
    ASSERT_EQ(kept.size(), b.samples.size()) << c.name;
    // Compared bytewise, four bytes per float, so every sample must match exactly.
    EXPECT_EQ(0, std::memcmp(kept.data(), b.samples.data(), kept.size() * 4)) << c.name;
    EXPECT_EQ(info.frameCount, b.FrameCount());
  }
}

TEST_F(Import, FastScanAndNameOnlyMakeLibraryRows) {
  const std::string p = dir.File("lib.flac");
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Tone(22050, 1, 22050), 1, 22050));
  std::string error;
  double ms = 0;
  ASSERT_TRUE(db.ImportFile(p, "lib", ImportMode::FastScan, error, ms)) << error;
  Asset a = Only(db);
  EXPECT_TRUE(a.library);
  // FastScan does not measure loudness; the row carries 999.0, the same value NameOnly rows get.
  EXPECT_EQ(a.lufs, 999.0);
  EXPECT_EQ(a.sampleRate, 22050);
  EXPECT_EQ(a.frameCount, 22050);
  bool isNull = true;
  // FastScan stores a fixed eight-byte blob instead of NULL, and LoadPeaks refuses it below.
  EXPECT_EQ(PeaksColumn(db, p, isNull), (std::vector<uint8_t>{'S', 'Q', 'P', 'K', 3, 0, 0, 0}));
  WaveformCache peaks;
  EXPECT_FALSE(db.LoadPeaks(a.id, peaks, ms));  // no levels: not usable peaks

  // Name only: never opened, so even a file that is not audio imports.
  const std::string q = dir.File("cloud.wav");
  WriteText(q, "placeholder bytes");
  ASSERT_TRUE(db.ImportFile(q, "lib", ImportMode::NameOnly, error, ms)) << error;
  double sms = 0;
  auto rows = db.Search("cloud", AssetFilter::Library, sms);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].frameCount, 0);
  EXPECT_EQ(rows[0].sampleRate, 0);
  EXPECT_EQ(rows[0].durationSec, 0.0);
  EXPECT_EQ(rows[0].lufs, 999.0);
  // 17 is the length of "placeholder bytes": the size is read from the file even though its
  // contents are never decoded.
  EXPECT_EQ(rows[0].fileSize, 17u);
  // A path that does not exist yet imports with size 0.
  ASSERT_TRUE(db.ImportFile(dir.File("notyet.mp3"), "lib", ImportMode::NameOnly, error, ms));
  rows = db.Search("notyet", AssetFilter::Library, sms);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].fileSize, 0u);
}

// One failing import: the file to create (or not), the mode, and the message prefix expected
// before the path.
struct FailCase {
  const char* name;
  const char* file;
  const char* content;  // nullptr: do not create
  ImportMode mode;
  const char* prefix;
};

class ImportFailures : public ::testing::TestWithParam<FailCase> {};

TEST_P(ImportFailures, MessageAndNoRow) {
  const FailCase& c = GetParam();
  TempFolder dir("importfail");
  AssetDb db;
  ASSERT_TRUE(db.Open(":memory:"));
  const std::string p = dir.File(c.file);
  if (c.content) WriteText(p, c.content);
  std::string error;
  double ms = -1;
  EXPECT_FALSE(db.ImportFile(p, "x", c.mode, error, ms));
  EXPECT_EQ(error, std::string(c.prefix) + p) << c.name;
  EXPECT_EQ(CountRows(db), 0) << c.name;
}

// The lambda names each instance after its case's name field, so a failure reports e.g.
// "Cases/ImportFailures.MessageAndNoRow/scanEmpty".
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportFailures,
    ::testing::Values(FailCase{"fullText", "notes.txt", "plain words", ImportMode::Full, "decode failed: "},
                      FailCase{"fullTextWav", "fake.wav", "plain words", ImportMode::Full, "decode failed: "},
                      FailCase{"fullEmpty", "empty.wav", "", ImportMode::Full, "decode failed: "},
                      FailCase{"fullMissing", "gone.wav", nullptr, ImportMode::Full, "decode failed: "},
                      FailCase{"scanEmpty", "empty.wav", "", ImportMode::FastScan, "probe failed: "},
                      FailCase{"scanText", "fake.flac", "plain words", ImportMode::FastScan, "probe failed: "},
                      FailCase{"scanMissing", "gone.ogg", nullptr, ImportMode::FastScan, "probe failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A header's sample rate outside 1000..768000 Hz is refused with its reason
// by every import that opens the file (1 Hz made 192 KB a 27-hour sound);
// the bounds themselves import.
TEST(ImportRates, AbsurdRatesAreRefusedWithTheReason) {
  struct Case {
    uint32_t rate;
    bool accepted;
  };
  // Both bounds are inclusive: 1000 and 768000 import while 999 and 768001 are refused, as is
  // 2147483647.
  const Case cases[] = {{1, false},    {999, false},   {768001, false}, {2147483647u, false},
                        {1000, true},  {768000, true}, {44100, true}};
  TempFolder dir("importrate");
  for (const Case& c : cases) {
    const std::string p = dir.File("r" + std::to_string(c.rate) + ".wav");
    WriteWavAtRate(p, c.rate, 4000);
    // The reason follows the path, e.g. " (sample rate 999 Hz is outside 1000..768000 Hz)".
    const std::string why = " (sample rate " + std::to_string(c.rate) + " Hz is outside 1000..768000 Hz)";
    for (ImportMode mode : {ImportMode::Full, ImportMode::FastScan}) {
      // A fresh database per mode, so CountRows sees only this attempt.
      AssetDb db;
      ASSERT_TRUE(db.Open(":memory:"));
      std::string error;
      double ms = 0;
      EXPECT_EQ(db.ImportFile(p, "x", mode, error, ms), c.accepted) << c.rate;
      if (c.accepted) {
        EXPECT_EQ(error, "") << c.rate;
        EXPECT_EQ(Only(db).sampleRate, static_cast<int>(c.rate));
      } else {
        EXPECT_EQ(error, (mode == ImportMode::Full ? "decode failed: " : "probe failed: ") + p + why);
        EXPECT_EQ(CountRows(db), 0) << c.rate;
      }
    }
    sqdsp::AudioBuffer buffer;
    // Loading the same file for playback applies the same rate bounds.
    EXPECT_EQ(sqdsp::LoadAudioFile(p.c_str(), buffer, 2, 48000), c.accepted) << c.rate;
  }
}

TEST_F(Import, TruncatedAndLyingFilesImportWhatIsThere) {
  const std::string liar = dir.File("liar.wav");
  WriteLyingWav(liar, 0xFFFFFFF0u, 4000);
  std::string error;
  double ms = 0;
  ASSERT_TRUE(db.ImportFile(liar, "x", ImportMode::Full, error, ms)) << error;
  // The import is expected to store the 4000 frames for this file whatever its header reports.
  EXPECT_EQ(Only(db).frameCount, 4000);
  // A FLAC cut in the middle decodes the frames before the cut.
  const std::string cut = dir.File("cut.flac");
  ASSERT_TRUE(WriteSnd(cut, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Tone(48000, 2, 48000), 2, 48000));
  // Halving the file cuts the FLAC stream mid-way through its frames.
  fs::resize_file(cut, fs::file_size(cut) / 2);
  WaveformCache cache;
  AudioFileInfo info;
  // A decoder that refuses the cut file outright is allowed; when it succeeds the frame count must
  // land in 1..48000.
  if (BuildWaveformCache(cut.c_str(), cache, info)) {
    EXPECT_GT(info.frameCount, 0u);
    EXPECT_LE(info.frameCount, 48000u);
  }
}

TEST_F(Import, ReimportKeepsDesignerSettings) {
  const std::string p = dir.File("door.wav");
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(4800, 1, 48000), 1, 48000));
  std::string error;
  double ms = 0;
  ASSERT_TRUE(db.ImportFile(p, "first", ImportMode::Full, error, ms)) << error;
  const Asset before = Only(db);
  bool isNull = true;
  const std::vector<uint8_t> peaksBefore = PeaksColumn(db, p, isNull);
  // Every designer-owned setting is changed from its default so the re-import below can show it
  // survives.
  ASSERT_TRUE(db.SetChain(before.id, R"([{"db":-6.0,"type":"gain"}])"));
  ASSERT_TRUE(db.SetAssetFlags(before.id, true, true, true));
  ASSERT_TRUE(db.SetAssetBus(before.id, "sfx"));
  ASSERT_TRUE(db.SetAssetPriority(before.id, 80));
  ASSERT_TRUE(db.SetAssetState(before.id, "world", "night"));
  ASSERT_TRUE(db.SetAssetVariation(before.id, "door_1"));
  ASSERT_TRUE(db.SetRtpc(before.id, "[]"));
  ASSERT_TRUE(db.SetAssetLoopStart(before.id, 12.5));
  ASSERT_TRUE(db.SetAssetLibrary(before.id, true));
  ASSERT_TRUE(db.RenameAsset(before.id, "Door Slam"));
  // The file changes: longer now. A fast scan refreshes the facts only.
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(9600, 1, 48000), 1, 48000));
  ASSERT_TRUE(db.ImportFile(p, "second", ImportMode::FastScan, error, ms)) << error;
  ASSERT_EQ(CountRows(db), 1);
  const Asset after = Only(db);
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.name, "door");  // the stem wins over a rename
  // The category comes from the latest import call, unlike the settings checked below.
  EXPECT_EQ(after.category, "second");
  EXPECT_EQ(after.frameCount, 9600);
  // The FastScan re-import drops the loudness the earlier Full import had measured, back to 999.0.
  EXPECT_EQ(after.lufs, 999.0);
  EXPECT_EQ(after.fileSize, fs::file_size(p));
  EXPECT_TRUE(after.library);  // kept
  EXPECT_TRUE(after.looping && after.streaming && after.compressed);
  EXPECT_EQ(after.bus, "sfx");
  EXPECT_EQ(after.priority, 80);
  EXPECT_EQ(after.stateGroup, "world");
  EXPECT_EQ(after.stateValue, "night");
  EXPECT_EQ(after.variation, "door_1");
  EXPECT_EQ(after.loopStartMs, 12.5);
  EXPECT_EQ(db.GetChain(after.id), R"([{"db":-6.0,"type":"gain"}])");
  EXPECT_EQ(db.GetRtpc(after.id), "[]");
  EXPECT_EQ(PeaksColumn(db, p, isNull), peaksBefore);  // stored peaks kept
}

// The upsert is prepared once per connection: it must follow the database
// through Close and Open, and a refused row must not affect the next import.
TEST(ImportStatement, FollowsReopenAndRecoversFromARefusedRow) {
  TempFolder dir("import_stmt");
  // Two database files: the upsert is exercised on one, then the connection moves to the other.
  const std::string first = dir.File("a.db"), second = dir.File("b.db");
  const std::string wav = dir.File("x.wav"), bad = dir.File("bad.wav");
  ASSERT_TRUE(WriteSnd(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(480, 1, 48000), 1, 48000));
  ASSERT_TRUE(WriteSnd(bad, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(480, 1, 48000), 1, 48000));
  std::string error;
  double ms = 0;
  AssetDb db;
  ASSERT_TRUE(db.Open(first.c_str()));
  ASSERT_TRUE(db.ImportFile(wav, "one", ImportMode::FastScan, error, ms)) << error;
  db.Close();
  ASSERT_TRUE(db.Open(second.c_str()));
  // The trigger lives only in the second file and aborts an insert whose name is "bad", the stem
  // of bad.wav.
  ASSERT_EQ(sqlite3_exec(db.Handle(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN NEW.name = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // SQLite's own error text becomes the import error, with no prefix.
  EXPECT_FALSE(db.ImportFile(bad, "two", ImportMode::NameOnly, error, ms));
  EXPECT_EQ(error, "refused by trigger");
  // The next import on the same connection must succeed and clear the error left by the refused
  // row.
  ASSERT_TRUE(db.ImportFile(wav, "two", ImportMode::NameOnly, error, ms)) << error;
  EXPECT_EQ(error, "");
  const Asset b = Only(db);
  EXPECT_EQ(b.category, "two");
  // NameOnly stores no frames, unlike the FastScan row in the first file.
  EXPECT_EQ(b.frameCount, 0) << "name only";
  db.Close();

  // Reopening the first file shows its row was written through the first connection, with the
  // FastScan facts intact.
  ASSERT_TRUE(db.Open(first.c_str()));
  const Asset a = Only(db);
  EXPECT_EQ(a.category, "one");
  EXPECT_EQ(a.frameCount, 480);
}

TEST(ImportClosed, DatabaseNotOpen) {
  AssetDb db;
  std::string error;
  double ms = 0;
  // With no Open, every mode fails with this message before touching the path.
  EXPECT_FALSE(db.ImportFile("/tmp/x.wav", "c", ImportMode::NameOnly, error, ms));
  EXPECT_EQ(error, "database not open");
}
