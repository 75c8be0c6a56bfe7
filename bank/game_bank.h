// The editor's view of a built .sqb bank (format: sonorquill/format/sqb_format.h), read
// without the engine: for bank comparison, the game project scan, and the
// audition, backup and adoption of bank sounds.
//
// The reader is tolerant: it needs a valid header and event table and reads
// every optional section it can; a damaged section is skipped. It never reads
// past the end of the file and sizes nothing by a count the file claims
// before checking that count against the file's real size.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sqed {

struct GameBankEvent {
  uint32_t id = 0;           // event or group identifier
  std::string name;          // empty when the file names nothing for it
  uint64_t frames = 0;       // group entries: frames of the first member
  uint32_t flags = 0;        // raw flags word; 0 for group entries
  uint32_t codec = 0;        // 0 PCM, 1 QOA
  uint64_t dataOffset = 0;   // 0 marks a group entry
  uint32_t firstMember = 0;  // group entries: variation member 0 or the state group's first value's event
  uint32_t mode = 0;         // variation group entries: 0 random, 1 round-robin
  uint64_t loopStart = 0;    // from the loop-point section
  bool isMember = false;     // member of a variation group, or selected by a state group
};

struct GameRtpcBinding {
  uint32_t id = 0;  // owner event or group
  std::string param;
  uint32_t target = 0;  // 0 volume, 1 pitch
  std::vector<std::pair<float, float>> points;  // at most 8, file order
};

struct GameBank {
  struct DuckRuleInfo {
    std::string source;
    std::string target;
    float db = 0.0f;  // 20 * log10(stored gain)
    float attackMs = 0.0f;
    float releaseMs = 0.0f;
  };

  std::string path;
  uint32_t version = 0;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  // Event table in file order, then one entry per variation group, then one per state group.
  std::vector<GameBankEvent> events;
  std::vector<GameRtpcBinding> rtpc;
  std::map<uint32_t, std::string> busByEvent;
  std::map<uint32_t, std::pair<std::string, std::string>> stateByEvent;  // (group, value)
  std::vector<DuckRuleInfo> duckRules;
};

// Clears `out`, then reads `path` into it. True when the header and the event
// table were read.
bool ReadGameBank(const std::string& path, GameBank& out);

// Reads `path` into `bank` (which the caller has reset). The game project
// scan calls it directly for every bank it finds.
bool ReadBank(const std::string& path, GameBank& bank);

// Decodes one event's samples to interleaved floats in -1..1 (bank channel
// count per frame). A group entry yields its first member's audio. False on
// any failure; only `out` is touched.
bool ExtractBankEventPcm(const GameBank& bank, const GameBankEvent& event, std::vector<float>& out);

}  // namespace sqed
