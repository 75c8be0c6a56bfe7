// Bank builder. Sections: [json access] [variation expansion] [per-event work]
// [collection and checks] [layout] [writing] [report] [BuildBank].
//
// Events are independent until layout, so their decode/chain/encode work runs
// on a small pool of threads. Each event keeps its own result and first error
// message; they are then merged in document order, which gives exactly the
// messages, name maps ("last written wins") and bytes of a one-by-one build.
#include "bank/bank_builder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bank/report_escape.h"
#include "sonorquill/format/sqb_format.h"
#include "codec/qoa.h"
#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"

namespace sqbank {
namespace {

namespace fs = std::filesystem;
namespace fmt = Sonorquill;
using sqed::EscapeForReport;
using json = nlohmann::json;

constexpr std::uint32_t kMaxVariationFiles = fmt::kSqbMaxVariationMembers;
constexpr std::uint32_t kMaxStateValues = fmt::kSqbMaxStateValues;
constexpr std::uint32_t kMaxRtpcPoints = fmt::kSqbMaxRtpcPoints;

std::uint32_t Hash(const std::string& text) { return fmt::Fnv1a32(text); }

constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// ---------------------------------------------------------------------------
// [json access] Non-throwing reads. A wrong type or a missing required key
// yields the JSON library's own wording of that error.
// ---------------------------------------------------------------------------
std::string TypeError(const json& value, const char* wanted) {
  return std::string("[json.exception.type_error.302] type must be ") + wanted + ", but is " + value.type_name();
}
std::string MissingKey(const char* key) {
  return std::string("[json.exception.out_of_range.403] key '") + key + "' not found";
}
std::string NotAnObject(const json& value) {
  return std::string("[json.exception.type_error.304] cannot use at() with ") + value.type_name();
}

// Each returns false with `error` set when the value has the wrong type.
bool GetString(const json& obj, const char* key, std::string& out, std::string& error, bool required = false) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) error = MissingKey(key);
    return !required;
  }
  if (!it->is_string()) {
    error = TypeError(*it, "string");
    return false;
  }
  out = it->get_ref<const std::string&>();
  return true;
}
bool GetBool(const json& obj, const char* key, bool& out, std::string& error) {
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) {
    error = TypeError(*it, "boolean");
    return false;
  }
  out = it->get<bool>();
  return true;
}
bool GetNumber(const json& obj, const char* key, double& out, std::string& error) {
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_number()) {
    error = TypeError(*it, "number");
    return false;
  }
  out = it->get<double>();
  return true;
}
// Integers keep their full range; a fractional number is truncated like the library does.
bool GetInteger(const json& obj, const char* key, std::int64_t& out, std::string& error) {
  const auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (it->is_number_unsigned()) {
    const std::uint64_t v = it->get<std::uint64_t>();
    out = v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
  } else if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    out = std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<std::int64_t>(d) : (d < 0 ? INT64_MIN : INT64_MAX);
  } else {
    error = TypeError(*it, "number");
    return false;
  }
  return true;
}

// Lenient reads for duck rules: a value of another type counts as absent.
std::string StringOr(const json& obj, const char* key, const std::string& fallback) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}
double NumberOr(const json& obj, const char* key, double fallback) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

// ---------------------------------------------------------------------------
// Working entry: one event after variation expansion.
// ---------------------------------------------------------------------------
struct Entry {
  std::string name;
  std::uint32_t id = 0;
  std::uint32_t bus = 0;
  std::string busName;
  std::uint32_t flags = 0;
  std::uint32_t codec = fmt::kSqbCodecPcm;
  float gainDb = 0.0f;
  std::uint64_t loopStart = 0;
  std::uint32_t stateGroup = 0, stateValue = 0;
  std::string stateGroupName, stateValueName;
  float stateFadeMs = 0.0f;
  std::uint64_t frames = 0;
  std::vector<float> audio;  // PCM events: stereo interleaved at the bank rate
  std::uint8_t* qoa = nullptr;  // QOA events: the stream (SqQoaMalloc)
  std::size_t qoaSize = 0;
  bool chainRendered = false;
  std::vector<fmt::SqbRtpcEntry> rtpc;
  std::vector<std::pair<std::uint32_t, std::string>> paramNames;  // in the order written

  Entry() = default;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    if (qoa != nullptr) SqQoaFree(qoa);
  }
};

struct EventResult {
  std::unique_ptr<Entry> entry;
  std::string error;  // the first failing step's message, without newline
};

// ---------------------------------------------------------------------------
// [variation expansion]
// ---------------------------------------------------------------------------
bool ExpandVariations(const json& events, std::vector<json>& expanded, std::vector<fmt::SqbVariationGroup>& groups,
                      std::map<std::uint32_t, std::string>& groupNames, std::string& error) {
  for (const json& element : events) {
    if (!element.is_object() || !element.contains("files")) {
      expanded.push_back(element);
      continue;
    }
    const std::string name = StringOr(element, "name", "");
    const json& files = element["files"];
    if (name.empty() || !files.is_array() || files.size() < fmt::kSqbMinVariationMembers ||
        files.size() > kMaxVariationFiles) {
      error = "variation event '" + name + "' needs 2.." + std::to_string(kMaxVariationFiles) + " files";
      return false;
    }
    fmt::SqbVariationGroup group{};
    group.id = Hash(name);
    group.mode = StringOr(element, "variation", "random") == "roundrobin" ? fmt::kSqbModeRoundRobin
                                                                          : fmt::kSqbModeRandom;
    group.memberCount = static_cast<std::uint32_t>(files.size());
    groupNames[group.id] = name;
    for (std::size_t i = 0; i < files.size(); ++i) {
      json member = element;
      member.erase("files");
      member.erase("variation");
      if (i == 0) {
        member["__rtpc_parent"] = group.id;
      } else {
        member.erase("rtpc");
      }
      const std::string memberName = name + "__v" + std::to_string(i);
      member["name"] = memberName;
      member["file"] = files[i];
      group.members[i] = Hash(memberName);
      expanded.push_back(std::move(member));
    }
    groups.push_back(group);
  }
  return true;
}

// ---------------------------------------------------------------------------
// [per-event work] Read, decode, process and encode one expanded event; any thread.
// ---------------------------------------------------------------------------
EventResult ProcessEvent(const json& ev, const fs::path& baseFolder, std::uint32_t sampleRate) {
  EventResult result;
  auto entry = std::make_unique<Entry>();
  Entry& e = *entry;
  std::string jsonError;
  auto bad = [&](const std::string& what) {
    result.error = "bad event entry: " + what;
    return std::move(result);
  };
  if (!ev.is_object()) return bad(NotAnObject(ev));

  // Name and file, both required.
  std::string file;
  if (!GetString(ev, "name", e.name, jsonError, true) || !GetString(ev, "file", file, jsonError, true))
    return bad(jsonError);
  const fs::path filePath(file);
  const fs::path resolved = filePath.has_root_directory() ? filePath : baseFolder / filePath;

  // Playback flags and gain.
  bool looping = false, streaming = false;
  double gainDb = 0.0;
  if (!GetBool(ev, "looping", looping, jsonError) || !GetBool(ev, "streaming", streaming, jsonError) ||
      !GetNumber(ev, "gainDb", gainDb, jsonError))
    return bad(jsonError);
  if (looping) e.flags |= fmt::kSqbFlagLooping;
  if (streaming) e.flags |= fmt::kSqbFlagStreamed;
  e.gainDb = static_cast<float>(gainDb);

  // Voice priority, 0..100.
  std::int64_t priority = 50;
  if (!GetInteger(ev, "priority", priority, jsonError)) return bad(jsonError);
  if (priority < 0 || priority > 100) {
    result.error = "priority out of range (0-100) for event '" + e.name + "'";
    return result;
  }
  e.flags |= static_cast<std::uint32_t>(priority) * 256 + 256;

  // Identifier and bus, both hashed from their names.
  e.id = Hash(e.name);
  if (!GetString(ev, "bus", e.busName, jsonError)) return bad(jsonError);
  if (!e.busName.empty()) e.bus = Hash(e.busName);

  // State group and value come as a pair.
  if (!GetString(ev, "stateGroup", e.stateGroupName, jsonError) ||
      !GetString(ev, "stateValue", e.stateValueName, jsonError))
    return bad(jsonError);
  if (e.stateGroupName.empty() != e.stateValueName.empty()) {
    result.error = "event '" + e.name + "' needs both stateGroup and stateValue";
    return result;
  }
  if (!e.stateGroupName.empty()) {
    e.stateGroup = Hash(e.stateGroupName);
    e.stateValue = Hash(e.stateValueName);
    double fade = 0.0;
    if (!GetNumber(ev, "stateFadeMs", fade, jsonError)) return bad(jsonError);
    e.stateFadeMs = static_cast<float>(fade);
  }

  // Decode to stereo at the bank rate: a bank holds all its events at one rate.
  sqdsp::AudioBuffer audio;
  std::string refusal;
  if (!sqdsp::LoadAudioFile(resolved.string().c_str(), audio, fmt::kSqbChannels, sampleRate, &refusal) ||
      audio.channels != fmt::kSqbChannels) {
    result.error = "failed to decode " + resolved.string() + (refusal.empty() ? "" : " (" + refusal + ")");
    return result;
  }

  // The processor chain, rendered into the samples.
  const auto chainIt = ev.find("chain");
  if (chainIt != ev.end()) {
    sqdsp::ProcessorChain chain;
    if (!sqdsp::ProcessorChain::FromJson(*chainIt, chain)) {
      result.error = "bad chain for event '" + e.name + "'";
      return result;
    }
    chain.Render(audio);
    e.chainRendered = !chain.Empty();
  }

  // A chain can trim every frame away; an event with nothing to play is refused.
  e.frames = audio.samples.size() / fmt::kSqbChannels;
  if (e.frames == 0) {
    result.error = "no audio after chain for event '" + e.name + "'";
    return result;
  }

  // Loop start, as a frame at the bank rate.
  double loopStartMs = 0.0;
  if (!GetNumber(ev, "loopStartMs", loopStartMs, jsonError)) return bad(jsonError);
  if (loopStartMs > 0) {
    const double frame = std::trunc(loopStartMs / 1000.0 * sampleRate);
    if (!(frame < static_cast<double>(e.frames))) {
      result.error = "loopStartMs beyond the audio for event '" + e.name + "'";
      return result;
    }
    e.loopStart = static_cast<std::uint64_t>(frame);
    e.flags |= fmt::kSqbFlagLooping;
  }

  // QOA compression, when the event asks for it.
  bool compress = false;
  if (!GetBool(ev, "compress", compress, jsonError)) return bad(jsonError);
  if (compress) {
    std::vector<std::int16_t> pcm16(audio.samples.size());
    ConvertToInt16ForQoa(audio.samples.data(), audio.samples.size(), pcm16.data());
    std::size_t size = 0;
    if (e.frames <= UINT32_MAX)
      e.qoa = Sonorquill::qoa::Encode(pcm16.data(), fmt::kSqbChannels, sampleRate,
                                      static_cast<std::uint32_t>(e.frames), size);
    if (e.qoa == nullptr || size == 0) {
      result.error = "qoa encode failed for event '" + e.name + "'";
      return result;
    }
    e.qoaSize = size;
    e.codec = fmt::kSqbCodecQoa;
    // Only the frame count of the float samples is reported; free them now.
  } else {
    e.audio = std::move(audio.samples);
    if (e.audio.capacity() > e.audio.size() + e.audio.size() / 16) e.audio.shrink_to_fit();
  }

  // Parameter curves bound to this event.
  const auto rtpcIt = ev.find("rtpc");
  if (rtpcIt != ev.end()) {
    if (!rtpcIt->is_array()) return bad(TypeError(*rtpcIt, "array"));
    std::uint32_t owner = e.id;
    if (ev.contains("__rtpc_parent")) {
      std::int64_t parent = 0;
      if (!GetInteger(ev, "__rtpc_parent", parent, jsonError)) return bad(jsonError);
      owner = static_cast<std::uint32_t>(parent);
    }
    for (const json& binding : *rtpcIt) {
      if (!binding.is_object()) return bad(NotAnObject(binding));
      std::string param, target = "volume";
      if (!GetString(binding, "param", param, jsonError, true) || !GetString(binding, "target", target, jsonError))
        return bad(jsonError);
      fmt::SqbRtpcEntry record{};
      record.owner = owner;
      record.param = Hash(param);
      record.target = target == "pitch" ? fmt::kSqbTargetPitch : fmt::kSqbTargetVolume;
      const auto points = binding.find("points");
      if (points == binding.end() || !points->is_array() || points->empty() || points->size() > kMaxRtpcPoints) {
        result.error = "rtpc points must be 1.." + std::to_string(kMaxRtpcPoints) + " [x,y] pairs (event '" +
                       e.name + "')";
        return result;
      }
      record.pointCount = static_cast<std::uint32_t>(points->size());
      for (std::size_t p = 0; p < points->size(); ++p) {
        const json& point = (*points)[p];
        if (!point.is_array()) return bad(NotAnObject(point));
        for (std::size_t k = 0; k < 2; ++k) {
          if (k >= point.size())
            return bad("[json.exception.out_of_range.401] array index " + std::to_string(k) + " is out of range");
          if (!point[k].is_number()) return bad(TypeError(point[k], "number"));
          record.points[p][k] = point[k].get<float>();
        }
      }
      e.paramNames.emplace_back(record.param, param);
      e.rtpc.push_back(record);
    }
  }

  // Entries are merged by the caller, in document order.
  result.entry = std::move(entry);
  return result;
}

// Runs `work` on the calling thread and up to threads - 1 more, then joins.
template <typename Work>
void RunOnThreads(unsigned threads, Work& work) {
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back([&work] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads: same output, only slower
    }
  }
  work();
  for (std::thread& t : pool) t.join();
}

// pwrite until everything is written; false on any error.
bool WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Runs ProcessEvent over every event on `threads` workers. Work past an
// event that already failed is skipped: only the first failure is reported.
std::vector<EventResult> ProcessAll(const std::vector<json>& events, const fs::path& baseFolder,
                                    std::uint32_t sampleRate, unsigned threads) {
  std::vector<EventResult> results(events.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailure{events.size()};
  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= events.size()) return;
      if (i > firstFailure.load(std::memory_order_relaxed)) continue;
      try {
        results[i] = ProcessEvent(events[i], baseFolder, sampleRate);
      } catch (const std::exception& e) {  // out of memory on a huge file, say: never past the thread
        results[i].entry.reset();
        results[i].error = std::string("build failed: ") + e.what();
      }
      if (!results[i].error.empty()) {
        std::size_t seen = firstFailure.load(std::memory_order_relaxed);
        while (i < seen && !firstFailure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
      }
    }
  };
  RunOnThreads(std::min<unsigned>(threads, static_cast<unsigned>(events.size())), worker);
  return results;
}

// ---------------------------------------------------------------------------
// [layout] / [writing] helpers
// ---------------------------------------------------------------------------
void AppendNames(std::vector<std::uint8_t>& out, const std::map<std::uint32_t, std::string>& names) {
  for (const auto& [id, name] : names) {
    // The length field is 16 bits; longer names are cut rather than corrupting the table.
    const std::size_t length = std::min<std::size_t>(name.size(), 0xFFFF);
    const std::size_t at = out.size();
    out.resize(at + fmt::kSqbNameRecordHeadSize + length);
    fmt::WriteLe32(out.data() + at, id);
    fmt::WriteLe16(out.data() + at + 4, static_cast<std::uint16_t>(length));
    std::copy(name.data(), name.data() + length, out.data() + at + 6);
  }
}
void AppendNameRecord(std::vector<std::uint8_t>& out, std::uint32_t id, const std::string& name) {
  AppendNames(out, std::map<std::uint32_t, std::string>{{id, name}});
}
void AppendHead(std::vector<std::uint8_t>& out, std::uint32_t count, std::uint32_t second) {
  const std::size_t at = out.size();
  out.resize(at + 8);
  fmt::WriteLe32(out.data() + at, count);
  fmt::WriteLe32(out.data() + at + 4, second);
}
template <typename Record, typename Writer>
void AppendRecords(std::vector<std::uint8_t>& out, const std::vector<Record>& records, Writer write) {
  for (const Record& r : records) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(Record));
    write(out.data() + at, r);
  }
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

// ---------------------------------------------------------------------------
// [temporary file] The bank is written to a hidden file beside the output
// and renamed into place. Its name does not end in ".sqb", so no scan takes
// it for a bank, and its magic is written last, so a build killed midway
// leaves nothing any reader accepts. Leftovers of such builds (their
// process is gone) are removed by the next build of the same output.
// ---------------------------------------------------------------------------
std::string TemporaryPrefix(const fs::path& output) { return "." + output.filename().string() + ".partial-"; }

fs::path TemporaryPath(const fs::path& output) {
  return output.parent_path() / (TemporaryPrefix(output) + std::to_string(::getpid()));
}

void RemoveStaleTemporaries(const fs::path& output) {
  const std::string prefix = TemporaryPrefix(output);
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(digits);
    // Only a leftover: a build still running in another process keeps its file.
    if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code removeError;
      fs::remove(it->path(), removeError);
    }
  }
}

}  // namespace

void ConvertToInt16ForQoa(const float* in, std::size_t count, std::int16_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // 8 samples per step. max_ps returns its second operand for a NaN, so a
  // NaN reads as -1, as in the scalar tail below.
  const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
  for (; i + 8 <= count; i += 8) {
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), low), high);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4), low), high);
    const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(a, scale)), _mm_cvttps_epi32(_mm_mul_ps(b, scale)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  for (; i < count; ++i) {
    float c = in[i] > -1.0f ? in[i] : -1.0f;
    c = c < 1.0f ? c : 1.0f;
    out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(c * 32767.0f));
  }
}

// ---------------------------------------------------------------------------
// [BuildBank]
// ---------------------------------------------------------------------------
namespace {
bool BuildBankUnguarded(const json& document, const fs::path& baseFolder, const std::string& outputPath,
                        std::string& log, const BuildOptions& options);
}  // namespace

bool BuildBank(const json& document, const fs::path& baseFolder, const std::string& outputPath, std::string& log,
               const BuildOptions& options) {
  try {
    return BuildBankUnguarded(document, baseFolder, outputPath, log, options);
  } catch (const std::exception& e) {
    log += "build failed: " + sqed::EscapeForReport(e.what()) + "\n";
    return false;
  }
}

namespace {
bool BuildBankUnguarded(const json& document, const fs::path& baseFolder, const std::string& outputPath,
                        std::string& log, const BuildOptions& options) {
  // Names and paths in messages are the user's text: control characters in
  // them are escaped so that none can forge or hide a report line.
  auto fail = [&](const std::string& message) {
    log += EscapeForReport(message) + "\n";
    return false;
  };

  // The bank's sample rate (48 kHz unless the document gives one).
  std::uint32_t sampleRate = 48000;
  if (document.is_object() && document.contains("sampleRate")) {
    const json& rate = document["sampleRate"];
    // A bank needs one real rate: every file is resampled to it and QOA stores it in 24 bits.
    std::int64_t value = 0;
    std::string ignored;
    if (!rate.is_number_integer() || !GetInteger(document, "sampleRate", value, ignored) || value < 1 ||
        value > static_cast<std::int64_t>(Sonorquill::qoa::kMaxSampleRate))
      return fail("'sampleRate' must be an integer from 1 to 16777215");
    sampleRate = static_cast<std::uint32_t>(value);
  }

  // Duck rules between buses.
  std::vector<fmt::SqbDuckRule> duckRules;
  std::map<std::uint32_t, std::string> duckBusNames;
  if (document.is_object() && document.contains("duck") && document["duck"].is_array()) {
    for (const json& rule : document["duck"]) {
      const std::string source = rule.is_object() ? StringOr(rule, "source", "") : "";
      const std::string target = rule.is_object() ? StringOr(rule, "target", "") : "";
      if (source.empty() || target.empty()) return fail("duck rule needs source and target bus names");
      fmt::SqbDuckRule record{};
      record.sourceBus = Hash(source);
      record.targetBus = Hash(target);
      record.gain = std::min(1.0f, static_cast<float>(std::pow(10.0, NumberOr(rule, "db", -6.0) / 20.0)));
      record.attackMs = static_cast<float>(NumberOr(rule, "attackMs", 100.0));
      record.releaseMs = static_cast<float>(NumberOr(rule, "releaseMs", 400.0));
      duckRules.push_back(record);
      duckBusNames[record.sourceBus] = source;
      duckBusNames[record.targetBus] = target;
    }
  }

  // The events: a non-empty array.
  if (!document.is_object() || !document.contains("events") || !document["events"].is_array() ||
      document["events"].empty())
    return fail("'events' must be a non-empty array");

  // A variation entry expands into one event per member and a group that picks among them.
  std::vector<json> expanded;
  std::vector<fmt::SqbVariationGroup> variationGroups;
  std::map<std::uint32_t, std::string> variationNames;
  std::string error;
  if (!ExpandVariations(document["events"], expanded, variationGroups, variationNames, error)) return fail(error);

  // Events are processed in parallel and merged in document order, so the bank
  // and its first error do not depend on the number of threads.
  const unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<EventResult> results = ProcessAll(expanded, baseFolder, sampleRate, threads);
  std::vector<std::unique_ptr<Entry>> entries;
  std::vector<fmt::SqbRtpcEntry> bindings;
  std::map<std::uint32_t, std::string> paramNames, busNames, stateNames;
  for (EventResult& r : results) {
    if (!r.error.empty()) return fail(r.error);
    Entry& e = *r.entry;
    if (e.bus != 0) busNames[e.bus] = e.busName;
    if (e.stateGroup != 0 || !e.stateGroupName.empty()) {
      stateNames[e.stateGroup] = e.stateGroupName;
      stateNames[e.stateValue] = e.stateValueName;
    }
    for (const auto& [id, name] : e.paramNames) paramNames[id] = name;
    bindings.insert(bindings.end(), e.rtpc.begin(), e.rtpc.end());
    entries.push_back(std::move(r.entry));
  }
  results.clear();

  // State groups, in order of first use.
  std::vector<fmt::SqbStateGroup> stateGroups;
  for (const auto& entry : entries) {
    const Entry& e = *entry;
    if (e.stateGroupName.empty()) continue;
    auto group = std::find_if(stateGroups.begin(), stateGroups.end(),
                              [&](const fmt::SqbStateGroup& g) { return g.id == e.stateGroup; });
    if (group == stateGroups.end()) {
      fmt::SqbStateGroup created{};
      created.id = e.stateGroup;
      created.initialValue = e.stateValue;
      created.fadeMs = 500.0f;
      stateGroups.push_back(created);
      group = stateGroups.end() - 1;
    }
    if (group->valueCount >= kMaxStateValues)
      return fail("state group has more than " + std::to_string(kMaxStateValues) + " values");
    if (std::find(group->values, group->values + group->valueCount, e.stateValue) != group->values + group->valueCount)
      return fail("duplicate state value in group for event '" + e.name + "'");
    group->values[group->valueCount] = e.stateValue;
    group->events[group->valueCount] = e.id;
    ++group->valueCount;
    if (e.stateFadeMs > 0) group->fadeMs = e.stateFadeMs;
  }

  // The event table is sorted by identifier; identifiers must be unique.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (entries[i - 1]->id == entries[i]->id)
      return fail("event id collision: '" + entries[i - 1]->name + "' vs '" + entries[i]->name + "'");

  // A state group must not share an event's identifier.
  for (const fmt::SqbStateGroup& g : stateGroups)
    for (const auto& e : entries)
      if (e->id == g.id) return fail("state group name collides with event '" + e->name + "'");

  // Nor may a variation group: a game posting the name would reach only one
  // of the two, so the bank is refused before anything is written.
  std::set<std::uint32_t> eventIds;
  for (const auto& e : entries) eventIds.insert(e->id);
  for (const fmt::SqbVariationGroup& g : variationGroups) {
    const std::string& name = variationNames[g.id];
    if (eventIds.count(g.id) != 0)
      return fail("event '" + name + "' is both a single sound and the variation group '" + name +
                  "' (same id 0x" + Hex(g.id) + "): keep one of them");
    for (const fmt::SqbStateGroup& state : stateGroups)
      if (state.id == g.id) return fail("state group name collides with variation group '" + name + "'");
  }

  // The lowest format version that holds what the bank uses, so that older
  // readers still load banks that need nothing newer.
  bool anyBus = false, anyLoop = false, anyQoa = false, anyStream = false;
  for (const auto& e : entries) {
    anyBus |= e->bus != 0;
    anyLoop |= e->loopStart > 0;
    anyQoa |= e->codec == fmt::kSqbCodecQoa;
    anyStream |= (e->flags & fmt::kSqbFlagStreamed) != 0;
  }
  std::uint32_t version = 1;
  if (!stateGroups.empty()) version = 8;
  else if (!duckRules.empty() || anyLoop) version = 7;
  else if (anyBus) version = 6;
  else if (!variationGroups.empty()) version = 5;
  else if (anyQoa) version = 4;
  else if (!bindings.empty()) version = 3;
  else if (anyStream) version = 2;

  // Layout: header, event table, name table, sections, aligned sample data.
  const std::size_t headerSize = fmt::SqbHeaderSize(version);
  const std::uint32_t eventCount = static_cast<std::uint32_t>(entries.size());
  std::vector<std::uint8_t> tables(headerSize + std::size_t{eventCount} * fmt::kSqbEventSize, 0);
  const std::uint64_t nameTableOffset = tables.size();
  for (const auto& e : entries) AppendNameRecord(tables, e->id, e->name);
  AppendNames(tables, variationNames);

  std::uint64_t sectionOffset[static_cast<int>(fmt::SqbSection::Count)] = {};
  if (!bindings.empty()) {
    sectionOffset[static_cast<int>(fmt::SqbSection::Rtpc)] = tables.size();
    AppendHead(tables, static_cast<std::uint32_t>(bindings.size()), static_cast<std::uint32_t>(paramNames.size()));
    AppendRecords(tables, bindings, fmt::WriteSqbRtpcEntry);
    AppendNames(tables, paramNames);
  }
  if (!variationGroups.empty()) {
    sectionOffset[static_cast<int>(fmt::SqbSection::Variation)] = tables.size();
    AppendHead(tables, static_cast<std::uint32_t>(variationGroups.size()), 0);
    AppendRecords(tables, variationGroups, fmt::WriteSqbVariationGroup);
  }
  std::vector<fmt::SqbBusAssign> busAssigns;
  for (const auto& e : entries)
    if (e->bus != 0) busAssigns.push_back({e->id, e->bus});
  if (!busAssigns.empty()) {
    sectionOffset[static_cast<int>(fmt::SqbSection::Bus)] = tables.size();
    AppendHead(tables, static_cast<std::uint32_t>(busAssigns.size()), static_cast<std::uint32_t>(busNames.size()));
    AppendRecords(tables, busAssigns, fmt::WriteSqbBusAssign);
    AppendNames(tables, busNames);
  }
  if (!duckRules.empty()) {
    sectionOffset[static_cast<int>(fmt::SqbSection::Duck)] = tables.size();
    AppendHead(tables, static_cast<std::uint32_t>(duckRules.size()), static_cast<std::uint32_t>(duckBusNames.size()));
    AppendRecords(tables, duckRules, fmt::WriteSqbDuckRule);
    AppendNames(tables, duckBusNames);
  }
  std::vector<fmt::SqbLoopPoint> loopPoints;
  for (const auto& e : entries)
    if (e->loopStart > 0) loopPoints.push_back({e->id, 0, e->loopStart});
  if (!loopPoints.empty()) {
    sectionOffset[static_cast<int>(fmt::SqbSection::LoopPoints)] = tables.size();
    AppendHead(tables, static_cast<std::uint32_t>(loopPoints.size()), 0);
    AppendRecords(tables, loopPoints, fmt::WriteSqbLoopPoint);
  }
  if (!stateGroups.empty()) {
    sectionOffset[static_cast<int>(fmt::SqbSection::State)] = tables.size();
    AppendHead(tables, static_cast<std::uint32_t>(stateGroups.size()), static_cast<std::uint32_t>(stateNames.size()));
    AppendRecords(tables, stateGroups, fmt::WriteSqbStateGroup);
    AppendNames(tables, stateNames);
  }

  const std::uint64_t dataStart = fmt::SqbAlign16(tables.size());
  std::vector<std::uint64_t> dataOffsets(entries.size());
  std::uint64_t cursor = dataStart;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    cursor = fmt::SqbAlign16(cursor);
    dataOffsets[i] = cursor;
    const Entry& e = *entries[i];
    cursor += e.codec == fmt::kSqbCodecQoa ? e.qoaSize : e.frames * 8;
  }
  const std::uint64_t totalBytes = cursor;

  std::uint8_t* header = tables.data();
  std::copy(fmt::kSqbMagic, fmt::kSqbMagic + 4, header);
  fmt::WriteLe32(header + fmt::kSqbOffVersion, version);
  fmt::WriteLe32(header + fmt::kSqbOffSampleRate, sampleRate);
  fmt::WriteLe32(header + fmt::kSqbOffChannels, fmt::kSqbChannels);
  fmt::WriteLe32(header + fmt::kSqbOffEventCount, eventCount);
  fmt::WriteLe32(header + fmt::kSqbOffReserved, 0);
  fmt::WriteLe64(header + fmt::kSqbOffNameTable, nameTableOffset);
  fmt::WriteLe64(header + fmt::kSqbOffSampleData, dataStart);
  for (int s = 0; s < static_cast<int>(fmt::SqbSection::Count); ++s)
    if (version >= fmt::kSqbSectionMinVersion[s]) fmt::WriteLe64(header + fmt::kSqbSectionWordOffset[s], sectionOffset[s]);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = *entries[i];
    fmt::WriteSqbEvent(header + headerSize + i * fmt::kSqbEventSize,
                       fmt::SqbEvent{e.id, e.flags, dataOffsets[i], e.frames, e.gainDb, e.codec});
  }
  tables.resize(static_cast<std::size_t>(dataStart), 0);

  // Write a temporary file next to the output, then rename it into place,
  // so a failed build never leaves a truncated file that looks like a bank.
  RemoveStaleTemporaries(outputPath);
  const std::string temporary = TemporaryPath(outputPath).string();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot write " + outputPath);
  // The file gets its final length first (the gaps read as zeros); then the
  // tables and every event's data are written at their offsets, the events
  // by the worker threads: filling the page cache is CPU work too. The magic
  // stays zero until everything else is in.
  std::fill(tables.begin(), tables.begin() + 4, std::uint8_t{0});
  std::atomic<bool> good{::ftruncate(fd, static_cast<off_t>(totalBytes)) == 0 &&
                         WriteAt(fd, tables.data(), tables.size(), 0)};
  std::atomic<std::size_t> nextEvent{0};
  auto writer = [&] {
    std::vector<std::uint8_t> le;
    for (std::size_t i = nextEvent.fetch_add(1); i < entries.size() && good.load(); i = nextEvent.fetch_add(1)) {
      const Entry& e = *entries[i];
      const void* data = e.qoa;
      std::size_t size = e.qoaSize;
      if (e.codec != fmt::kSqbCodecQoa) {
        data = e.audio.data();  // on little-endian hosts the floats already are the file's bytes
        size = e.audio.size() * 4;
        if (!kLittleEndianHost) {
          le.resize(size);
          for (std::size_t k = 0; k < e.audio.size(); ++k) fmt::WriteLeF32(le.data() + k * 4, e.audio[k]);
          data = le.data();
        }
      }
      if (!WriteAt(fd, data, size, dataOffsets[i])) good.store(false);
    }
  };
  RunOnThreads(threads, writer);
  if (good.load() && !WriteAt(fd, fmt::kSqbMagic, 4, 0)) good.store(false);
  const bool closed = ::close(fd) == 0;
  if (!good.load() || !closed) {
    std::error_code ec;
    fs::remove(temporary, ec);
    return fail("write failed for " + outputPath);
  }
  std::error_code renameError;
  fs::rename(temporary, outputPath, renameError);
  if (renameError) {
    std::error_code ec;
    fs::remove(temporary, ec);
    return fail("write failed for " + outputPath);
  }

  // The report the caller prints.
  log += "wrote " + EscapeForReport(outputPath) + " (" + std::to_string(totalBytes) + " bytes, " + std::to_string(eventCount) +
         " events @ " + std::to_string(sampleRate) + " Hz, v" + std::to_string(version) + ")\n";
  if (!bindings.empty())
    log += "  rtpc: " + std::to_string(bindings.size()) + " binding(s), " + std::to_string(paramNames.size()) +
           " parameter(s)\n";
  if (!variationGroups.empty()) log += "  variations: " + std::to_string(variationGroups.size()) + " group(s)\n";
  if (!busAssigns.empty())
    log += "  buses: " + std::to_string(busNames.size()) + " bus(es), " + std::to_string(busAssigns.size()) +
           " assignment(s)\n";
  if (!duckRules.empty()) log += "  duck: " + std::to_string(duckRules.size()) + " rule(s)\n";
  if (!loopPoints.empty()) log += "  loop points: " + std::to_string(loopPoints.size()) + " event(s)\n";
  if (!stateGroups.empty()) log += "  states: " + std::to_string(stateGroups.size()) + " group(s)\n";
  for (const auto& e : entries) {
    log += "  0x" + Hex(e->id) + "  " + EscapeForReport(e->name) + "  " + std::to_string(e->frames) + " frames";
    if (e->flags & fmt::kSqbFlagLooping) log += "  [loop]";
    if (e->flags & fmt::kSqbFlagStreamed) log += "  [stream]";
    if (e->codec == fmt::kSqbCodecQoa) log += "  [qoa]";
    if (e->chainRendered) log += "  [chain rendered]";
    log += "\n";
  }
  return true;
}
}  // namespace

}  // namespace sqbank
