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
#include <mutex>
#include <condition_variable>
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
  double loopStartFrame = 0.0;  // as read, before the check against the audio
  fs::path file;                // the audio file, resolved
  const json* source = nullptr; // the expanded event it was read from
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
// [per-event work] One expanded event, in steps; any thread. The keys are
// read from the document alone (ReadKeys); the audio needs the file
// (RenderAudio). ProcessEvent runs the steps in the order in which their
// errors are reported.
// ---------------------------------------------------------------------------

// Name, file, playback flags, gain, priority, id, bus and state.
bool ReadHeadKeys(const json& ev, const fs::path& baseFolder, Entry& e, std::string& error) {
  std::string jsonError;
  auto bad = [&](const std::string& what) {
    error = "bad event entry: " + what;
    return false;
  };
  if (!ev.is_object()) return bad(NotAnObject(ev));

  // Name and file, both required.
  std::string file;
  if (!GetString(ev, "name", e.name, jsonError, true) || !GetString(ev, "file", file, jsonError, true))
    return bad(jsonError);
  const fs::path filePath(file);
  e.file = filePath.has_root_directory() ? filePath : baseFolder / filePath;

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
    error = "priority out of range (0-100) for event '" + e.name + "'";
    return false;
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
    error = "event '" + e.name + "' needs both stateGroup and stateValue";
    return false;
  }
  if (!e.stateGroupName.empty()) {
    e.stateGroup = Hash(e.stateGroupName);
    e.stateValue = Hash(e.stateValueName);
    double fade = 0.0;
    if (!GetNumber(ev, "stateFadeMs", fade, jsonError)) return bad(jsonError);
    e.stateFadeMs = static_cast<float>(fade);
  }
  return true;
}

// Decodes to stereo at the bank rate: a bank holds all its events at one rate.
bool Decode(const Entry& e, std::uint32_t sampleRate, sqdsp::AudioBuffer& audio, std::string& error) {
  std::string refusal;
  if (!sqdsp::LoadAudioFile(e.file.string().c_str(), audio, fmt::kSqbChannels, sampleRate, &refusal) ||
      audio.channels != fmt::kSqbChannels) {
    error = "failed to decode " + e.file.string() + (refusal.empty() ? "" : " (" + refusal + ")");
    return false;
  }
  return true;
}

// The processor chain, when the event has one.
bool ReadChain(const json& ev, const Entry& e, sqdsp::ProcessorChain& chain, std::string& error) {
  const auto chainIt = ev.find("chain");
  if (chainIt != ev.end() && !sqdsp::ProcessorChain::FromJson(*chainIt, chain)) {
    error = "bad chain for event '" + e.name + "'";
    return false;
  }
  return true;
}

// The chain rendered into the samples. A chain can trim every frame away; an
// event with nothing to play is refused.
bool RenderChain(const sqdsp::ProcessorChain& chain, sqdsp::AudioBuffer& audio, Entry& e, std::string& error) {
  chain.Render(audio);
  e.chainRendered = !chain.Empty();
  e.frames = audio.samples.size() / fmt::kSqbChannels;
  if (e.frames == 0) {
    error = "no audio after chain for event '" + e.name + "'";
    return false;
  }
  return true;
}

// Loop start, as a frame at the bank rate (checked against the audio by
// CheckLoopStart). A frame past 2^53 can never lie inside a sound.
bool ReadLoopStart(const json& ev, Entry& e, std::uint32_t sampleRate, std::string& error) {
  double loopStartMs = 0.0;
  std::string jsonError;
  if (!GetNumber(ev, "loopStartMs", loopStartMs, jsonError)) {
    error = "bad event entry: " + jsonError;
    return false;
  }
  e.loopStartFrame = loopStartMs > 0 ? std::trunc(loopStartMs / 1000.0 * sampleRate) : 0.0;
  if (loopStartMs > 0 && e.loopStartFrame < 9007199254740992.0) {
    e.loopStart = static_cast<std::uint64_t>(e.loopStartFrame);
    e.flags |= fmt::kSqbFlagLooping;
  }
  return true;
}

bool CheckLoopStart(const Entry& e, std::string& error) {
  if (e.loopStartFrame > 0 && !(e.loopStartFrame < static_cast<double>(e.frames))) {
    error = "loopStartMs beyond the audio for event '" + e.name + "'";
    return false;
  }
  // A loop at frame 0 (a start under one frame) is no loop point.
  return true;
}

bool ReadCompress(const json& ev, Entry& e, std::string& error) {
  bool compress = false;
  std::string jsonError;
  if (!GetBool(ev, "compress", compress, jsonError)) {
    error = "bad event entry: " + jsonError;
    return false;
  }
  if (compress) e.codec = fmt::kSqbCodecQoa;
  return true;
}

// QOA compression when the event asks for it; otherwise the float samples
// themselves are the event's data.
bool Encode(sqdsp::AudioBuffer& audio, std::uint32_t sampleRate, Entry& e, std::string& error) {
  if (e.codec == fmt::kSqbCodecQoa) {
    std::vector<std::int16_t> pcm16(audio.samples.size());
    ConvertToInt16ForQoa(audio.samples.data(), audio.samples.size(), pcm16.data());
    std::vector<float>().swap(audio.samples);
    std::size_t size = 0;
    if (e.frames <= UINT32_MAX)
      e.qoa = Sonorquill::qoa::Encode(pcm16.data(), fmt::kSqbChannels, sampleRate,
                                      static_cast<std::uint32_t>(e.frames), size);
    if (e.qoa == nullptr || size == 0) {
      error = "qoa encode failed for event '" + e.name + "'";
      return false;
    }
    e.qoaSize = size;
  } else {
    e.audio = std::move(audio.samples);
  }
  return true;
}

// Parameter curves bound to this event.
bool ReadCurves(const json& ev, Entry& e, std::string& error) {
  std::string jsonError;
  auto bad = [&](const std::string& what) {
    error = "bad event entry: " + what;
    return false;
  };
  const auto rtpcIt = ev.find("rtpc");
  if (rtpcIt == ev.end()) return true;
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
      error = "rtpc points must be 1.." + std::to_string(kMaxRtpcPoints) + " [x,y] pairs (event '" + e.name + "')";
      return false;
    }
    record.pointCount = static_cast<std::uint32_t>(points->size());
    for (std::size_t p = 0; p < points->size(); ++p) {
      const json& point = (*points)[p];
      if (!point.is_array()) return bad(NotAnObject(point));
      for (std::size_t k = 0; k < 2; ++k) {
        if (k >= point.size())
          return bad("[json.exception.out_of_range.401] array index " + std::to_string(k) + " is out of range");
        if (!point[k].is_number()) return bad(TypeError(point[k], "number"));
        // The engine refuses a bank holding a point that is not a finite
        // float (1e39 would be stored as infinity): refuse it here.
        if (!fmt::SqbCurveNumberFits(point[k].get<double>())) {
          error = "rtpc point " + std::to_string(p + 1) + " of parameter '" + param +
                  "' is not a finite number within float range (event '" + e.name + "')";
          return false;
        }
        record.points[p][k] = point[k].get<float>();
      }
    }
    e.paramNames.emplace_back(record.param, param);
    e.rtpc.push_back(record);
  }
  return true;
}

// Every key of the event, without its audio.
bool ReadKeys(const json& ev, const fs::path& baseFolder, std::uint32_t sampleRate, Entry& e, std::string& error) {
  sqdsp::ProcessorChain chain;
  return ReadHeadKeys(ev, baseFolder, e, error) && ReadChain(ev, e, chain, error) &&
         ReadLoopStart(ev, e, sampleRate, error) && ReadCompress(ev, e, error) && ReadCurves(ev, e, error);
}

// The audio of an event whose keys ReadKeys has read.
bool RenderAudio(const json& ev, std::uint32_t sampleRate, Entry& e, std::string& error) {
  sqdsp::AudioBuffer audio;
  sqdsp::ProcessorChain chain;
  return Decode(e, sampleRate, audio, error) && ReadChain(ev, e, chain, error) &&
         RenderChain(chain, audio, e, error) && CheckLoopStart(e, error) && Encode(audio, sampleRate, e, error);
}

// Everything, step by step, stopping at the first error.
EventResult ProcessEvent(const json& ev, const fs::path& baseFolder, std::uint32_t sampleRate) {
  EventResult result;
  auto entry = std::make_unique<Entry>();
  Entry& e = *entry;
  sqdsp::AudioBuffer audio;
  sqdsp::ProcessorChain chain;
  if (ReadHeadKeys(ev, baseFolder, e, result.error) && Decode(e, sampleRate, audio, result.error) &&
      ReadChain(ev, e, chain, result.error) && RenderChain(chain, audio, e, result.error) &&
      ReadLoopStart(ev, e, sampleRate, result.error) && CheckLoopStart(e, result.error) &&
      ReadCompress(ev, e, result.error) && Encode(audio, sampleRate, e, result.error) &&
      ReadCurves(ev, e, result.error))
    result.entry = std::move(entry);  // merged by the caller, in document order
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
        if (results[i].entry) {  // only the keys and lengths are wanted
          std::vector<float>().swap(results[i].entry->audio);
          if (results[i].entry->qoa != nullptr) SqQoaFree(results[i].entry->qoa);
          results[i].entry->qoa = nullptr;
        }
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
// Appends a section of `records` (none: nothing, offset 0): its head, the
// records, then `names` for a section that has a name list. Returns where
// the section starts.
template <typename Record>
std::uint64_t AppendSection(std::vector<std::uint8_t>& out, const std::vector<Record>& records,
                            const std::map<std::uint32_t, std::string>* names = nullptr) {
  if (records.empty()) return 0;
  const std::uint64_t offset = out.size();
  std::size_t at = out.size();
  out.resize(at + fmt::kSqbSectionHeadSize + records.size() * sizeof(Record));
  fmt::WriteLe32(out.data() + at, static_cast<std::uint32_t>(records.size()));
  fmt::WriteLe32(out.data() + at + 4, names != nullptr ? static_cast<std::uint32_t>(names->size()) : 0);
  at += fmt::kSqbSectionHeadSize;
  for (const Record& r : records) {
    fmt::WriteSqbRecord(out.data() + at, r);
    at += sizeof(Record);
  }
  if (names != nullptr) AppendNames(out, *names);
  return offset;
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
// [collection and checks] / [layout]
// ---------------------------------------------------------------------------
namespace {

// The bank but its sample data: events sorted by identifier, the tables
// behind the header, the format version.
struct Layout {
  std::vector<std::unique_ptr<Entry>> entries;
  std::vector<fmt::SqbVariationGroup> variationGroups;
  std::map<std::uint32_t, std::string> variationNames;
  std::vector<fmt::SqbDuckRule> duckRules;
  std::map<std::uint32_t, std::string> duckBusNames;
  std::vector<fmt::SqbRtpcEntry> bindings;
  std::map<std::uint32_t, std::string> paramNames, busNames, stateNames;
  std::vector<fmt::SqbStateGroup> stateGroups;
  std::vector<fmt::SqbBusAssign> busAssigns;
  std::vector<fmt::SqbLoopPoint> loopPoints;
  std::uint32_t version = 1;
  std::size_t headerSize = 0;
  std::vector<std::uint8_t> tables;  // header (event records blank), names, sections, up to the data
  std::uint64_t dataStart = 0;
};

// What the bank uses of the format's features.
fmt::SqbFeatureSet FeaturesUsed(const Layout& layout, const std::vector<std::unique_ptr<Entry>>& entries) {
  using F = fmt::SqbFeature;
  fmt::SqbFeatureSet used = 0;
  const auto use = [&](F feature, bool yes) {
    if (yes) used |= fmt::SqbFeatureBit(feature);
  };
  for (const auto& e : entries) {
    use(F::Buses, e->bus != 0);
    use(F::LoopPoints, e->loopStart > 0);
    use(F::Qoa, e->codec == fmt::kSqbCodecQoa);
    use(F::Streaming, (e->flags & fmt::kSqbFlagStreamed) != 0);
  }
  use(F::StateGroups, !layout.stateGroups.empty());
  use(F::DuckRules, !layout.duckRules.empty());
  use(F::Variations, !layout.variationGroups.empty());
  use(F::Curves, !layout.bindings.empty());
  return used;
}

// Header, event table (left blank), name table, sections, up to the
// aligned sample data.
void LayOutTables(const std::vector<std::unique_ptr<Entry>>& entries, Layout& out) {
  out.headerSize = fmt::SqbHeaderSize(out.version);
  std::vector<std::uint8_t>& tables = out.tables;
  tables.assign(out.headerSize + entries.size() * fmt::kSqbEventSize, 0);
  const std::uint64_t nameTableOffset = tables.size();
  for (const auto& e : entries) AppendNameRecord(tables, e->id, e->name);
  AppendNames(tables, out.variationNames);

  using S = fmt::SqbSection;
  std::uint64_t sectionOffset[fmt::kSqbSectionCount] = {};
  const auto place = [&](S section, std::uint64_t offset) { sectionOffset[static_cast<int>(section)] = offset; };
  place(S::Rtpc, AppendSection(tables, out.bindings, &out.paramNames));
  place(S::Variation, AppendSection(tables, out.variationGroups));
  place(S::Bus, AppendSection(tables, out.busAssigns, &out.busNames));
  place(S::Duck, AppendSection(tables, out.duckRules, &out.duckBusNames));
  place(S::LoopPoints, AppendSection(tables, out.loopPoints));
  place(S::State, AppendSection(tables, out.stateGroups, &out.stateNames));
  out.dataStart = fmt::SqbAlign16(tables.size());

  std::uint8_t* header = tables.data();
  fmt::WriteLe32(header + fmt::kSqbOffVersion, out.version);
  fmt::WriteLe32(header + fmt::kSqbOffChannels, fmt::kSqbChannels);
  fmt::WriteLe32(header + fmt::kSqbOffEventCount, static_cast<std::uint32_t>(entries.size()));
  fmt::WriteLe32(header + fmt::kSqbOffReserved, 0);
  fmt::WriteLe64(header + fmt::kSqbOffNameTable, nameTableOffset);
  fmt::WriteLe64(header + fmt::kSqbOffSampleData, out.dataStart);
  for (int k = 0; k < fmt::kSqbSectionCount; ++k)
    if (out.version >= fmt::kSqbSectionMinVersion[k])
      fmt::WriteLe64(header + fmt::kSqbSectionWordOffset[k], sectionOffset[k]);
  tables.resize(static_cast<std::size_t>(out.dataStart), 0);
}

// Merges the events (in document order: "last written wins" for names),
// checks what only the whole set can show and lays out the tables.
bool Collect(std::vector<std::unique_ptr<Entry>> entries, const std::vector<fmt::SqbVariationGroup>& variationGroups,
             const std::map<std::uint32_t, std::string>& variationNames, const std::vector<fmt::SqbDuckRule>& duckRules,
             const std::map<std::uint32_t, std::string>& duckBusNames, Layout& out, std::string& error) {
  out.variationGroups = variationGroups;
  out.variationNames = variationNames;
  out.duckRules = duckRules;
  out.duckBusNames = duckBusNames;
  for (const auto& entry : entries) {
    const Entry& e = *entry;
    if (e.bus != 0) out.busNames[e.bus] = e.busName;
    if (e.stateGroup != 0 || !e.stateGroupName.empty()) {
      out.stateNames[e.stateGroup] = e.stateGroupName;
      out.stateNames[e.stateValue] = e.stateValueName;
    }
    for (const auto& [id, name] : e.paramNames) out.paramNames[id] = name;
    out.bindings.insert(out.bindings.end(), e.rtpc.begin(), e.rtpc.end());
  }

  // State groups, in order of first use.
  auto& stateGroups = out.stateGroups;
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
    if (group->valueCount >= kMaxStateValues) {
      error = "state group has more than " + std::to_string(kMaxStateValues) + " values";
      return false;
    }
    if (std::find(group->values, group->values + group->valueCount, e.stateValue) != group->values + group->valueCount) {
      error = "duplicate state value in group for event '" + e.name + "'";
      return false;
    }
    group->values[group->valueCount] = e.stateValue;
    group->events[group->valueCount] = e.id;
    ++group->valueCount;
    if (e.stateFadeMs > 0) group->fadeMs = e.stateFadeMs;
  }

  // The event table is sorted by identifier; identifiers must be unique.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (entries[i - 1]->id == entries[i]->id) {
      error = "event id collision: '" + entries[i - 1]->name + "' vs '" + entries[i]->name + "'";
      return false;
    }

  // A state group must not share an event's identifier.
  for (const fmt::SqbStateGroup& g : stateGroups)
    for (const auto& e : entries)
      if (e->id == g.id) {
        error = "state group name collides with event '" + e->name + "'";
        return false;
      }

  // Nor may a variation group: a game posting the name would reach only one
  // of the two, so the bank is refused before anything is written.
  std::set<std::uint32_t> eventIds;
  for (const auto& e : entries) eventIds.insert(e->id);
  for (const fmt::SqbVariationGroup& g : variationGroups) {
    const auto named = variationNames.find(g.id);
    const std::string name = named != variationNames.end() ? named->second : Hex(g.id);
    if (eventIds.count(g.id) != 0) {
      error = "event '" + name + "' is both a single sound and the variation group '" + name + "' (same id 0x" +
              Hex(g.id) + "): keep one of them";
      return false;
    }
    for (const fmt::SqbStateGroup& state : stateGroups)
      if (state.id == g.id) {
        error = "state group name collides with variation group '" + name + "'";
        return false;
      }
  }

  // The lowest format version that holds what the bank uses.
  out.version = fmt::SqbVersionFor(FeaturesUsed(out, entries));

  for (const auto& e : entries)
    if (e->bus != 0) out.busAssigns.push_back({e->id, e->bus});
  for (const auto& e : entries)
    if (e->loopStart > 0) out.loopPoints.push_back({e->id, 0, e->loopStart});
  LayOutTables(entries, out);
  out.entries = std::move(entries);
  return true;
}

// The first error of a build that takes one event after the other, or
// `otherwise` when there is none (the file could not be written, or one of
// the files changed while the bank was built). The audio of each event is
// dropped as soon as it is made: this only looks for the error.
std::string FirstError(const std::vector<json>& expanded, const fs::path& baseFolder, std::uint32_t sampleRate,
                       unsigned threads, const std::vector<fmt::SqbVariationGroup>& variationGroups,
                       const std::map<std::uint32_t, std::string>& variationNames,
                       const std::vector<fmt::SqbDuckRule>& duckRules,
                       const std::map<std::uint32_t, std::string>& duckBusNames, const std::string& otherwise) {
  std::vector<EventResult> results = ProcessAll(expanded, baseFolder, sampleRate, threads);
  std::vector<std::unique_ptr<Entry>> entries;
  for (EventResult& r : results) {
    if (!r.error.empty()) return r.error;
    entries.push_back(std::move(r.entry));
  }
  Layout layout;
  std::string error;
  if (!Collect(std::move(entries), variationGroups, variationNames, duckRules, duckBusNames, layout, error)) return error;
  return otherwise;
}

// One event's sample data as the file stores it.
std::pair<const void*, std::size_t> EventData(const Entry& e, std::vector<std::uint8_t>& le) {
  if (e.codec == fmt::kSqbCodecQoa) return {e.qoa, e.qoaSize};
  const std::size_t size = e.audio.size() * 4;
  if (kLittleEndianHost) return {e.audio.data(), size};  // the floats already are the file's bytes
  le.resize(size);
  for (std::size_t k = 0; k < e.audio.size(); ++k) fmt::WriteLeF32(le.data() + k * 4, e.audio[k]);
  return {le.data(), size};
}

// Renders every event's audio in identifier order on `threads` workers and
// writes it at its place behind the tables as soon as the events before it
// have theirs; then the tables, then the magic. A worker that finishes early
// waits for its turn, so at most `threads` sounds are held at once.
bool WriteStreamed(Layout& layout, const std::string& outputPath, std::uint32_t sampleRate, unsigned threads,
                   std::uint64_t& totalBytes, std::string& error) {
  // Write a temporary file next to the output, then rename it into place,
  // so a failed build never leaves a truncated file that looks like a bank.
  RemoveStaleTemporaries(outputPath);
  const std::string temporary = TemporaryPath(outputPath).string();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + outputPath;
    return false;
  }
  auto& entries = layout.entries;
  std::vector<std::uint64_t> dataOffsets(entries.size());
  std::mutex turnLock;
  std::condition_variable turnChanged;
  std::size_t nextToTake = 0, nextToPlace = 0;
  std::uint64_t cursor = layout.dataStart;
  bool failed = false;
  std::string firstError;
  auto worker = [&] {
    std::vector<std::uint8_t> le;
    for (;;) {
      std::size_t i = 0;
      {
        std::lock_guard<std::mutex> lock(turnLock);
        if (failed || nextToTake >= entries.size()) return;
        i = nextToTake++;
      }
      Entry& e = *entries[i];
      std::string stepError;
      bool ok = false;
      try {
        ok = RenderAudio(*e.source, sampleRate, e, stepError);
      } catch (const std::exception& ex) {  // out of memory on a huge file, say: never past the thread
        stepError = std::string("build failed: ") + ex.what();
      }
      std::uint64_t offset = 0;
      std::size_t size = 0;
      {
        std::unique_lock<std::mutex> lock(turnLock);
        turnChanged.wait(lock, [&] { return failed || nextToPlace == i; });
        if (!failed && !ok) {
          failed = true;
          firstError = stepError;
        }
        if (failed) {
          turnChanged.notify_all();
          return;
        }
        size = e.codec == fmt::kSqbCodecQoa ? e.qoaSize : e.audio.size() * 4;
        offset = fmt::SqbAlign16(cursor);
        cursor = offset + size;
        dataOffsets[i] = offset;
        ++nextToPlace;
      }
      turnChanged.notify_all();
      const auto [data, bytes] = EventData(e, le);
      const bool written = WriteAt(fd, data, bytes, offset);
      // The samples are in the file now; only the lengths stay.
      std::vector<float>().swap(e.audio);
      if (e.qoa != nullptr) {
        SqQoaFree(e.qoa);
        e.qoa = nullptr;
      }
      if (!written) {
        std::lock_guard<std::mutex> lock(turnLock);
        if (!failed) firstError = "write failed for " + outputPath;
        failed = true;
        turnChanged.notify_all();
        return;
      }
    }
  };
  RunOnThreads(std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(entries.size(), 1))), worker);

  // The event table now that every length is known; the magic stays zero
  // until everything else is in, so a build killed midway leaves nothing
  // any reader accepts.
  std::uint8_t* header = layout.tables.data();
  fmt::WriteLe32(header + fmt::kSqbOffSampleRate, sampleRate);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = *entries[i];
    fmt::WriteSqbEvent(header + layout.headerSize + i * fmt::kSqbEventSize,
                       fmt::SqbEvent{e.id, e.flags, dataOffsets[i], e.frames, e.gainDb, e.codec});
  }
  totalBytes = cursor;
  bool good = !failed && ::ftruncate(fd, static_cast<off_t>(totalBytes)) == 0 &&
              WriteAt(fd, layout.tables.data(), layout.tables.size(), 0) && WriteAt(fd, fmt::kSqbMagic, 4, 0);
  const bool closed = ::close(fd) == 0;
  std::error_code renameError;
  if (good && closed) fs::rename(temporary, outputPath, renameError);
  if (!good || !closed || renameError) {
    std::error_code ec;
    fs::remove(temporary, ec);
    error = failed ? firstError : "write failed for " + outputPath;
    return false;
  }
  return true;
}

// The bank's sample rate: 48 kHz unless the document gives one.
bool ReadSampleRate(const json& document, std::uint32_t& sampleRate, std::string& error) {
  sampleRate = 48000;
  if (!document.is_object() || !document.contains("sampleRate")) return true;
  const json& rate = document["sampleRate"];
  // A bank needs one real rate: every file is resampled to it and QOA stores it in 24 bits.
  std::int64_t value = 0;
  std::string ignored;
  if (!rate.is_number_integer() || !GetInteger(document, "sampleRate", value, ignored) || value < 1 ||
      value > static_cast<std::int64_t>(Sonorquill::qoa::kMaxSampleRate)) {
    error = "'sampleRate' must be an integer from 1 to 16777215";
    return false;
  }
  sampleRate = static_cast<std::uint32_t>(value);
  return true;
}

// Duck rules between buses, and the names of the buses they name.
bool ReadDuckRules(const json& document, std::vector<fmt::SqbDuckRule>& duckRules,
                   std::map<std::uint32_t, std::string>& busNames, std::string& error) {
  if (!document.is_object() || !document.contains("duck") || !document["duck"].is_array()) return true;
  for (const json& rule : document["duck"]) {
    const std::string source = rule.is_object() ? StringOr(rule, "source", "") : "";
    const std::string target = rule.is_object() ? StringOr(rule, "target", "") : "";
    if (source.empty() || target.empty()) {
      error = "duck rule needs source and target bus names";
      return false;
    }
    fmt::SqbDuckRule record{};
    record.sourceBus = Hash(source);
    record.targetBus = Hash(target);
    record.gain = std::min(1.0f, static_cast<float>(std::pow(10.0, NumberOr(rule, "db", -6.0) / 20.0)));
    record.attackMs = static_cast<float>(NumberOr(rule, "attackMs", 100.0));
    record.releaseMs = static_cast<float>(NumberOr(rule, "releaseMs", 400.0));
    duckRules.push_back(record);
    busNames[record.sourceBus] = source;
    busNames[record.targetBus] = target;
  }
  return true;
}

// The report the caller prints: the file, one line per section it holds,
// one line per event.
std::string Report(const Layout& layout, const std::string& outputPath, std::uint32_t sampleRate,
                   std::uint64_t totalBytes) {
  const auto count = [](std::size_t n) { return std::to_string(n); };
  std::string log = "wrote " + EscapeForReport(outputPath) + " (" + std::to_string(totalBytes) + " bytes, " +
                    count(layout.entries.size()) + " events @ " + std::to_string(sampleRate) + " Hz, v" +
                    std::to_string(layout.version) + ")\n";
  if (!layout.bindings.empty())
    log += "  rtpc: " + count(layout.bindings.size()) + " binding(s), " + count(layout.paramNames.size()) +
           " parameter(s)\n";
  if (!layout.variationGroups.empty()) log += "  variations: " + count(layout.variationGroups.size()) + " group(s)\n";
  if (!layout.busAssigns.empty())
    log += "  buses: " + count(layout.busNames.size()) + " bus(es), " + count(layout.busAssigns.size()) +
           " assignment(s)\n";
  if (!layout.duckRules.empty()) log += "  duck: " + count(layout.duckRules.size()) + " rule(s)\n";
  if (!layout.loopPoints.empty()) log += "  loop points: " + count(layout.loopPoints.size()) + " event(s)\n";
  if (!layout.stateGroups.empty()) log += "  states: " + count(layout.stateGroups.size()) + " group(s)\n";
  for (const auto& e : layout.entries) {
    log += "  0x" + Hex(e->id) + "  " + EscapeForReport(e->name) + "  " + std::to_string(e->frames) + " frames";
    if (e->flags & fmt::kSqbFlagLooping) log += "  [loop]";
    if (e->flags & fmt::kSqbFlagStreamed) log += "  [stream]";
    if (e->codec == fmt::kSqbCodecQoa) log += "  [qoa]";
    if (e->chainRendered) log += "  [chain rendered]";
    log += "\n";
  }
  return log;
}

}  // namespace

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

  std::uint32_t sampleRate = 0;
  std::string error;
  if (!ReadSampleRate(document, sampleRate, error)) return fail(error);
  std::vector<fmt::SqbDuckRule> duckRules;
  std::map<std::uint32_t, std::string> duckBusNames;
  if (!ReadDuckRules(document, duckRules, duckBusNames, error)) return fail(error);

  // The events: a non-empty array.
  if (!document.is_object() || !document.contains("events") || !document["events"].is_array() ||
      document["events"].empty())
    return fail("'events' must be a non-empty array");

  // A variation entry expands into one event per member and a group that picks among them.
  std::vector<json> expanded;
  std::vector<fmt::SqbVariationGroup> variationGroups;
  std::map<std::uint32_t, std::string> variationNames;
  if (!ExpandVariations(document["events"], expanded, variationGroups, variationNames, error)) return fail(error);

  const unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());

  // The keys of every event come from the document alone, and with them the
  // whole layout but the lengths. Each event's audio is then decoded,
  // rendered and encoded in identifier order and written at once, so the
  // build holds a few sounds at a time, never the bank.
  std::vector<std::unique_ptr<Entry>> entries;
  bool streamed = true;
  for (const json& ev : expanded) {
    auto entry = std::make_unique<Entry>();
    entry->source = &ev;
    if (!ReadKeys(ev, baseFolder, sampleRate, *entry, error)) {
      streamed = false;
      break;
    }
    entries.push_back(std::move(entry));
  }
  Layout layout;
  if (streamed) streamed = Collect(std::move(entries), variationGroups, variationNames, duckRules, duckBusNames, layout, error);
  std::uint64_t totalBytes = 0;
  if (streamed) streamed = WriteStreamed(layout, outputPath, sampleRate, threads, totalBytes, error);
  if (!streamed) {
    // Something is wrong: the error to report is the first one a build of
    // one event after the other meets, whatever step met a problem here.
    return fail(FirstError(expanded, baseFolder, sampleRate, threads, variationGroups, variationNames, duckRules,
                           duckBusNames, error));
  }
  log += Report(layout, outputPath, sampleRate, totalBytes);
  return true;
}
}  // namespace

}  // namespace sqbank
