// Live bank updates: a development build asks the engine to watch the files
// of its loaded banks. A thread of its own looks at them every 250 ms; a
// changed file is read and checked completely here, its records are claimed
// under the bank mutex, and the mixer swaps it in at the top of one block.
// Voices already playing finish on the old load, which is freed here once
// the last of them has ended.
//
// Sections: [signatures] [notices] [swap] [retired loads] [thread]
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "allocation.h"
#include "bank_reload.h"
#include "engine_state.h"
#include "sonorquill/format/little_endian.h"
#include "sonorquill/format/profiler_datagram.h"

namespace Sonorquill {

namespace {

constexpr std::uint32_t kCheckPeriodMs = 250;
// Tests shorten the period to run many reloads (engine_testing.h).
std::atomic<std::uint32_t> g_checkPeriodMs{kCheckPeriodMs};
// How long a posted swap may wait for the mixer before it is taken back (a
// stopped device); the reload is then tried again at the next check.
constexpr auto kSwapPatience = std::chrono::milliseconds(500);
constexpr std::uint32_t kRetiredCapacity = 64;
constexpr std::uint32_t kNoticeCapacity = 16;  // a power of two

// A load of a bank that voices may still be playing after a reload.
struct RetiredLoad {
  std::uint32_t bank;
  std::uint32_t generation;
  void* memory;
  std::FILE* file;
};

}  // namespace

struct BankWatch {
  std::thread thread;
  std::atomic<bool> running;
  // The index the next reload builds (the mixer's previous one after a swap).
  std::atomic<std::uint32_t>* spareIndex;
  // Likewise the tables a reload rebuilds (the mixer's previous ones after a swap).
  VariationGroup* spareVariationGroups;
  RtpcBinding* spareBindings;
  DuckRule* spareDuckRules;
  StateGroupTable* spareStates;
  RetiredLoad retired[kRetiredCapacity];  // bank mutex
  std::uint32_t retiredCount;
  // Notices for the profiler: producer this thread, consumer the profiler.
  char notices[kNoticeCapacity][kNameCapacity];
  std::atomic<std::uint32_t> noticeWrite;
  std::atomic<std::uint32_t> noticeRead;
  std::atomic<std::uint32_t> reloads;  // completed swaps
};

// ------------------------------------------------------------- [signatures]

namespace {

// A regular file's signature from its status; false for anything else.
bool SignatureFromStatus(const struct stat& st, FileSignature& signature) {
  if (!S_ISREG(st.st_mode)) return false;
  signature.size = static_cast<std::uint64_t>(st.st_size);
  signature.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  signature.inode = static_cast<std::uint64_t>(st.st_ino);
  signature.device = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

}  // namespace

bool SignatureOf(int descriptor, FileSignature& signature) {
  struct stat st {};
  return ::fstat(descriptor, &st) == 0 && SignatureFromStatus(st, signature);
}

bool SignatureOfPath(const char* path, FileSignature& signature) {
  struct stat st {};
  return ::stat(path, &st) == 0 && SignatureFromStatus(st, signature);
}

void NoteLoadedBank(EngineState& s, BankSlot& slot, const char* path, std::FILE* file) {
  if (s.watch == nullptr) return;
  detail::TrackedFree(slot.path);
  const std::size_t length = std::strlen(path);
  slot.path = static_cast<char*>(detail::TrackedMalloc(length + 1));
  if (slot.path != nullptr) std::memcpy(slot.path, path, length + 1);
  slot.loaded = FileSignature{};
  slot.skipped = FileSignature{};
  if (file != nullptr) SignatureOf(fileno(file), slot.loaded);
}

// ---------------------------------------------------------------- [notices]

namespace {

// Once per reload or skipped file: the game's log callback gets the whole
// line, the profiler's event log a short one (its names hold 23 bytes).
void Report(EngineState& s, const char* what, const char* shortWhat, const char* path) {
  if (s.config.logCallback != nullptr) {
    const std::string line = std::string(what) + ": " + path;
    s.config.logCallback(line.c_str(), s.config.logUser);
  }
  BankWatch& w = *s.watch;
  const std::uint32_t write = w.noticeWrite.load(std::memory_order_relaxed);
  if (write - w.noticeRead.load(std::memory_order_acquire) >= kNoticeCapacity) return;
  const char* base = std::strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  char* notice = w.notices[write & (kNoticeCapacity - 1)];
  std::snprintf(notice, kNameCapacity, "%s %s", shortWhat, base);
  w.noticeWrite.store(write + 1, std::memory_order_release);
}

}  // namespace

std::uint16_t AppendWatchNotices(EngineState& s, std::uint8_t* datagram, std::uint16_t events) {
  if (s.watch == nullptr) return events;
  BankWatch& w = *s.watch;
  std::uint32_t read = w.noticeRead.load(std::memory_order_relaxed);
  while (events < profiler::kMaxEvents && read != w.noticeWrite.load(std::memory_order_acquire)) {
    std::uint8_t* entry = datagram + profiler::kOffEvents + events * profiler::kEventEntrySize;
    WriteLe32(entry, 0);
    std::memset(entry + 4, 0, profiler::kNameSize);
    std::memcpy(entry + 4, w.notices[read & (kNoticeCapacity - 1)], kNameCapacity - 1);
    ++read;
    w.noticeRead.store(read, std::memory_order_release);
    ++events;
  }
  return events;
}

// ------------------------------------------------------------------- [swap]

namespace {

// The state the game set goes over to the rebuilt table: for the other banks'
// groups always, for the rebuilt bank's where the group still has that state
// (else it starts at its new initial state and playing voices cross over).
// Each old value is marked moved as it is read, so a SetState that comes
// later fails its exchange and writes again into the table published here.
SQ_AUDIO_THREAD void SwapStates(EngineState& s, const BankSwap& swap) {
  StateGroupTable& old = *s.stateGroups.load(std::memory_order_relaxed);
  StateGroupTable& next = *swap.stateTable;
  const std::uint32_t oldCount = old.count.load(std::memory_order_relaxed);
  const std::uint32_t nextCount = next.count.load(std::memory_order_relaxed);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < oldCount; ++i) {
    StateGroup& from = old.groups[i];
    const auto value =
        static_cast<std::uint32_t>(from.currentValue.value.fetch_or(kStateMoved, std::memory_order_relaxed));
    StateGroup* to = nullptr;
    if (from.ownerBank != swap.bank) {
      to = &next.groups[kept++];
    } else {
      for (std::uint32_t j = kept; j < nextCount && to == nullptr; ++j) {
        StateGroup& group = next.groups[j];
        if (group.ownerBank == swap.bank && group.id == from.id) to = &group;
      }
    }
    if (to == nullptr) continue;
    to->appliedValue = from.appliedValue;
    bool known = from.ownerBank != swap.bank;
    for (std::uint32_t v = 0; v < to->valueCount && v < 8 && !known; ++v) known = to->values[v] == value;
    if (known) to->currentValue.Store(value);
  }
  s.stateGroups.store(&next, std::memory_order_seq_cst);
}

// What the mixer keeps in the tables goes over to the rebuilt ones: the other
// banks' records were copied in order; the bank's own are matched by identity.
SQ_AUDIO_THREAD void SwapTables(EngineState& s, const BankSwap& swap) {
  const VariationGroup* oldGroups = s.variationGroups;
  const std::uint32_t oldGroupCount = s.variationGroupCount.load(std::memory_order_relaxed);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < oldGroupCount; ++i) {
    const VariationGroup& old = oldGroups[i];
    if (old.ownerBank != swap.bank) {
      swap.variationGroups[kept].roundRobin = old.roundRobin;
      swap.variationGroups[kept++].lastMember = old.lastMember;
      continue;
    }
    for (std::uint32_t j = kept; j < swap.variationGroupCount; ++j) {
      VariationGroup& group = swap.variationGroups[j];
      if (group.ownerBank == swap.bank && group.id == old.id) {
        group.roundRobin = old.roundRobin;
        group.lastMember = old.lastMember;
        break;
      }
    }
  }
  const DuckRule* oldRules = s.duckRules;
  const std::uint32_t oldRuleCount = s.duckRuleCount.load(std::memory_order_relaxed);
  kept = 0;
  for (std::uint32_t i = 0; i < oldRuleCount; ++i) {
    const DuckRule& old = oldRules[i];
    if (old.ownerBank != swap.bank) {
      swap.duckRules[kept++].envelope = old.envelope;
      continue;
    }
    for (std::uint32_t j = kept; j < swap.duckRuleCount; ++j) {
      DuckRule& rule = swap.duckRules[j];
      if (rule.ownerBank == swap.bank && rule.sourceBus == old.sourceBus && rule.targetBus == old.targetBus) {
        rule.envelope = old.envelope;
        break;
      }
    }
  }
  s.variationGroups = swap.variationGroups;
  s.variationGroupCount.store(swap.variationGroupCount, std::memory_order_release);
  s.duckRules = swap.duckRules;
  s.duckRuleCount.store(swap.duckRuleCount, std::memory_order_release);
  s.rtpcBindings = swap.rtpcBindings;
  s.rtpcBindingCount.store(swap.rtpcBindingCount, std::memory_order_release);
  // The voices' lists of their bindings index the old table.
  s.rtpcBindingGeneration.fetch_add(1, std::memory_order_release);
  SwapStates(s, swap);
}

}  // namespace

SQ_AUDIO_THREAD void ExecuteBankSwap(EngineState& s) {
  if (s.bankSwapState.load(std::memory_order_acquire) != kSwapPosted) return;
  std::uint32_t expected = kSwapPosted;
  if (!s.bankSwapState.compare_exchange_strong(expected, kSwapTaken, std::memory_order_acq_rel)) return;
  const BankSwap swap = s.bankSwap;
  // Voices already playing keep their records; new posts find the new ones.
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    SoundRecord& sound = s.sounds[i];
    if (sound.bank != swap.bank) continue;
    const bool live = sound.active.load(std::memory_order_relaxed) != 0;
    if (sound.generation == swap.generation) {
      if (!live) sound.active.store(1, std::memory_order_seq_cst);
    } else if (live) {
      sound.active.store(0, std::memory_order_seq_cst);
    }
  }
  SwapTables(s, swap);
  s.soundIndex.store(swap.soundIndex, std::memory_order_release);
  s.bankSwapState.store(kSwapDone, std::memory_order_release);
}

namespace {

// The index as it reads after the swap: every live record but the bank's
// current ones, and the bank's new ones.
void BuildIndex(EngineState& s, std::atomic<std::uint32_t>* table, std::uint32_t bank, std::uint32_t generation) {
  for (std::uint32_t i = 0; i <= s.soundIndexMask; ++i) table[i].store(0, std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    const SoundRecord& sound = s.sounds[i];
    const bool live = sound.active.load(std::memory_order_acquire) != 0;
    const bool incoming = sound.bank == bank && sound.generation == generation && sound.held;
    if ((live && sound.bank != bank) || incoming) IndexSoundInto(s, table, sound);
  }
}

// Takes back the records a cancelled reload claimed.
void Unclaim(EngineState& s, std::uint32_t bank, std::uint32_t generation) {
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    SoundRecord& sound = s.sounds[i];
    if (sound.bank == bank && sound.generation == generation && sound.active.load() == 0) {
      sound.held = 0;
      sound.samples = nullptr;
      sound.file = nullptr;
    }
  }
}

// Posts the swap and waits for the mixer. False when it was taken back.
bool PostSwap(EngineState& s, const BankSwap& swap) {
  BankWatch& w = *s.watch;
  s.bankSwap = swap;
  std::atomic<std::uint32_t>* previous = s.soundIndex.load(std::memory_order_acquire);
  // Only the mixer's swap changes the tables, and only while this thread waits.
  VariationGroup* previousGroups = s.variationGroups;
  RtpcBinding* previousBindings = s.rtpcBindings;
  DuckRule* previousRules = s.duckRules;
  StateGroupTable* previousStates = s.stateGroups.load(std::memory_order_relaxed);
  s.bankSwapState.store(kSwapPosted, std::memory_order_release);
  const auto until = std::chrono::steady_clock::now() + kSwapPatience;
  while (s.bankSwapState.load(std::memory_order_acquire) != kSwapDone) {
    if (!w.running.load(std::memory_order_acquire) || std::chrono::steady_clock::now() > until) {
      std::uint32_t expected = kSwapPosted;
      if (s.bankSwapState.compare_exchange_strong(expected, kSwapNone, std::memory_order_acq_rel)) return false;
      // The mixer has it in hand: done within this block.
      while (s.bankSwapState.load(std::memory_order_acquire) != kSwapDone) std::this_thread::yield();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.bankSwapState.store(kSwapNone, std::memory_order_relaxed);
  w.spareIndex = previous;
  w.spareVariationGroups = previousGroups;
  w.spareBindings = previousBindings;
  w.spareDuckRules = previousRules;
  w.spareStates = previousStates;
  return true;
}

// ---------------------------------------------------------- [retired loads]

// Bank and stream mutexes held: no voice and no stream slot reads the load.
bool LoadFinished(const EngineState& s, const RetiredLoad& load) {
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    const SoundRecord& sound = s.sounds[i];
    if (sound.bank == load.bank && sound.generation == load.generation && sound.held &&
        sound.playing.load(std::memory_order_acquire) != 0) {
      return false;
    }
  }
  for (std::uint32_t i = 0; i < s.config.maxStreams; ++i) {
    const StreamSlot& slot = s.streamSlots[i];
    if (slot.state.load(std::memory_order_acquire) == kStreamIdle) continue;
    const SoundRecord* sound = slot.sound;
    if (sound != nullptr && sound->bank == load.bank && sound->generation == load.generation) return false;
  }
  return true;
}

void FreeLoad(EngineState& s, const RetiredLoad& load) {
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    SoundRecord& sound = s.sounds[i];
    if (sound.bank == load.bank && sound.generation == load.generation && sound.active.load() == 0 && sound.held) {
      sound.held = 0;
      sound.samples = nullptr;
      sound.file = nullptr;
    }
  }
  if (load.file != nullptr) std::fclose(load.file);
  detail::TrackedFree(load.memory);
}

void ReleaseFinishedLoads(EngineState& s) {
  BankWatch& w = *s.watch;
  std::lock_guard<std::mutex> bankLock(s.bankMutex);
  if (w.retiredCount == 0) return;
  std::lock_guard<std::mutex> streamLock(s.streamMutex);
  for (std::uint32_t i = 0; i < w.retiredCount;) {
    if (LoadFinished(s, w.retired[i])) {
      FreeLoad(s, w.retired[i]);
      w.retired[i] = w.retired[--w.retiredCount];
    } else {
      ++i;
    }
  }
}

}  // namespace

void ReleaseRetiredLoads(EngineState& s, std::uint32_t bank) {
  if (s.watch == nullptr) return;
  BankWatch& w = *s.watch;
  for (std::uint32_t i = 0; i < w.retiredCount;) {
    if (w.retired[i].bank == bank) {
      FreeLoad(s, w.retired[i]);
      w.retired[i] = w.retired[--w.retiredCount];
    } else {
      ++i;
    }
  }
}

// ----------------------------------------------------------------- [thread]

namespace {

enum class ReloadResult { kDone, kSkipped, kLater };

// Bank mutex held: claims records, swaps, retires the previous load. A
// skipped bank leaves in `shortage` what the engine lacks for it, if that was
// the reason.
ReloadResult SwapIn(EngineState& s, std::uint32_t index, std::uint32_t expectedGeneration, PreparedBank& prepared,
                    const FileSignature& signature, const char*& shortage) {
  BankWatch& w = *s.watch;
  BankSlot& slot = s.banks[index];
  if (!slot.inUse || slot.generation != expectedGeneration) return ReloadResult::kLater;  // unloaded meanwhile
  if (w.retiredCount == kRetiredCapacity) return ReloadResult::kLater;
  const std::uint32_t handle = index + 1;
  // The game's own appends to the parameter, bus and binding tables wait for
  // the swap, so the room counted and the copy built here stay true.
  std::lock_guard<std::mutex> tableLock(s.tableMutex);
  shortage = ReloadShortage(s, prepared, handle);
  if (shortage != nullptr) {
    slot.skipped = signature;
    return ReloadResult::kSkipped;
  }
  const std::uint32_t generation = ++s.generationCounter;
  if (!ClaimReloadRecords(s, prepared, handle, generation)) {
    slot.skipped = signature;
    return ReloadResult::kSkipped;
  }
  BankSwap swap{handle,          generation, w.spareIndex, w.spareVariationGroups, 0, w.spareBindings, 0,
                w.spareDuckRules, 0,          w.spareStates};
  // SetState and GetState calls that entered the spare table while it was
  // live must have left it before it is rewritten. A call entering it now
  // finds it no longer live and leaves at once.
  while (w.spareStates->readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  if (!BuildReloadTables(s, prepared, handle, swap)) {
    Unclaim(s, handle, generation);
    slot.skipped = signature;
    return ReloadResult::kSkipped;
  }
  BuildIndex(s, w.spareIndex, handle, generation);
  if (!PostSwap(s, swap)) {
    Unclaim(s, handle, generation);
    return ReloadResult::kLater;
  }
  w.retired[w.retiredCount++] = RetiredLoad{handle, slot.generation, slot.memory, slot.file};
  TakeBankData(prepared, slot.memory, slot.file);
  slot.generation = generation;
  slot.loaded = signature;
  slot.skipped = FileSignature{};
  return ReloadResult::kDone;
}

void CheckBank(EngineState& s, std::uint32_t index) {
  std::string path;
  FileSignature loaded{};
  FileSignature skipped{};
  std::uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(s.bankMutex);
    const BankSlot& slot = s.banks[index];
    if (!slot.inUse || slot.path == nullptr) return;
    path = slot.path;
    loaded = slot.loaded;
    skipped = slot.skipped;
    generation = slot.generation;
  }
  FileSignature now{};
  if (!SignatureOfPath(path.c_str(), now) || SameSignature(now, loaded) || SameSignature(now, skipped)) return;
  FileSignature read{};
  PreparedBank* prepared = PrepareBank(s, path.c_str(), read);
  if (prepared == nullptr) {
    if (read.inode == 0) return;  // gone between the look and the open: next time
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(s.bankMutex);
      BankSlot& slot = s.banks[index];
      if (slot.inUse && slot.generation == generation && !SameSignature(read, slot.skipped)) {
        slot.skipped = read;
        report = !SameSignature(read, slot.loaded);
      }
    }
    if (report) Report(s, "bank skipped, not a complete bank", "skipped", path.c_str());
    return;
  }
  ReloadResult result;
  const char* shortage = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.bankMutex);
    result = SwapIn(s, index, generation, *prepared, read, shortage);
  }
  DiscardPreparedBank(prepared);
  if (result == ReloadResult::kDone) {
    s.watch->reloads.fetch_add(1, std::memory_order_release);
    Report(s, "bank reloaded", "reloaded", path.c_str());
  } else if (shortage != nullptr) {
    Report(s, (std::string("bank skipped, needs ") + shortage).c_str(), "no room", path.c_str());
  } else if (result == ReloadResult::kSkipped) {
    Report(s, "bank skipped, an event or group of it is another bank's", "skipped", path.c_str());
  }
}

void WatchThreadMain(EngineState* state) {
  EngineState& s = *state;
  BankWatch& w = *s.watch;
  while (w.running.load(std::memory_order_acquire)) {
    ReleaseFinishedLoads(s);
    for (std::uint32_t i = 0; i < s.config.maxBanks && w.running.load(std::memory_order_acquire); ++i) {
      CheckBank(s, i);
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_checkPeriodMs.load(std::memory_order_relaxed));
    while (w.running.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

bool StartBankWatch(EngineState& s) {
  if (!s.config.watchBanks) return true;
  void* memory = detail::TrackedCalloc(1, sizeof(BankWatch));
  if (memory == nullptr) return false;
  auto* watch = new (memory) BankWatch();
  watch->spareIndex = AllocateRecords<std::atomic<std::uint32_t>>(std::size_t{s.soundIndexMask} + 1);
  watch->spareVariationGroups = AllocateRecords<VariationGroup>(kVariationGroupCapacity);
  watch->spareBindings = AllocateRecords<RtpcBinding>(s.config.maxRtpcBindings);
  watch->spareDuckRules = AllocateRecords<DuckRule>(s.config.maxDuckRules);
  // The second state table lives beside the first; it is freed with it.
  s.stateTables[1].groups = AllocateRecords<StateGroup>(s.config.maxStateGroups);
  watch->spareStates = &s.stateTables[1];
  if (watch->spareIndex == nullptr || watch->spareVariationGroups == nullptr || watch->spareBindings == nullptr ||
      watch->spareDuckRules == nullptr || s.stateTables[1].groups == nullptr) {
    detail::TrackedFree(watch->spareIndex);
    detail::TrackedFree(watch->spareVariationGroups);
    detail::TrackedFree(watch->spareBindings);
    detail::TrackedFree(watch->spareDuckRules);
    detail::TrackedFree(s.stateTables[1].groups);
    s.stateTables[1].groups = nullptr;
    watch->~BankWatch();
    detail::TrackedFree(watch);
    return false;
  }
  s.watch = watch;
  watch->running.store(true, std::memory_order_release);
  detail::CountAllocation();  // the thread's control block
  watch->thread = std::thread(WatchThreadMain, &s);
  return true;
}

void StopBankWatch(EngineState& s) {
  if (s.watch == nullptr) return;
  s.watch->running.store(false, std::memory_order_release);
  if (s.watch->thread.joinable()) s.watch->thread.join();
}

void FreeBankWatch(EngineState& s) {
  if (s.watch == nullptr) return;
  BankWatch* watch = s.watch;
  for (std::uint32_t i = 0; i < watch->retiredCount; ++i) {
    if (watch->retired[i].file != nullptr) std::fclose(watch->retired[i].file);
    detail::TrackedFree(watch->retired[i].memory);
  }
  for (std::uint32_t i = 0; i < s.config.maxBanks; ++i) {
    detail::TrackedFree(s.banks[i].path);
    s.banks[i].path = nullptr;
  }
  detail::TrackedFree(watch->spareIndex);
  detail::TrackedFree(watch->spareVariationGroups);
  detail::TrackedFree(watch->spareBindings);
  detail::TrackedFree(watch->spareDuckRules);
  watch->~BankWatch();
  detail::TrackedFree(watch);
  s.watch = nullptr;
}

void SetBankWatchPeriodMs(std::uint32_t milliseconds) {
  g_checkPeriodMs.store(milliseconds == 0 ? kCheckPeriodMs : milliseconds, std::memory_order_relaxed);
}

std::uint32_t BankReloadCount(const EngineState& s) {
  return s.watch != nullptr ? s.watch->reloads.load(std::memory_order_acquire) : 0;
}

std::uint32_t RetiredLoadCount(EngineState& s) {
  if (s.watch == nullptr) return 0;
  std::lock_guard<std::mutex> lock(s.bankMutex);
  return s.watch->retiredCount;
}

}  // namespace Sonorquill
