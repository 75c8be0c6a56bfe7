// Processor chain: an ordered list of processors and its JSON text.
//
// Written form: compact JSON array, keys sorted, numbers as doubles, e.g.
//   [{"inMs":0.0,"outMs":500.0,"type":"trim"},{"db":-6.0,"type":"gain"}]
// An empty chain is the empty string.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dsp/processor.h"

namespace sqdsp {

class ProcessorChain {
 public:
  ProcessorChain() = default;
  ProcessorChain(const ProcessorChain&) = delete;
  ProcessorChain& operator=(const ProcessorChain&) = delete;
  ProcessorChain(ProcessorChain&&) = default;
  ProcessorChain& operator=(ProcessorChain&&) = default;

  std::vector<std::unique_ptr<AudioProcessor>> processors;

  bool Empty() const { return processors.empty(); }
  void Clear() { processors.clear(); }
  void Add(std::unique_ptr<AudioProcessor> p) {
    if (p) processors.push_back(std::move(p));
  }

  // Applies every processor in order.
  void Render(AudioBuffer& buffer) const;

  // The array form (an empty array for an empty chain).
  json ToJson() const;
  // Compact text; "" for an empty chain.
  std::string ToJsonString() const;

  // Replaces `out`. One unknown or malformed element rejects the whole chain
  // (false, `out` empty). Never throws.
  static bool FromJson(const json& array, ProcessorChain& out);
  // "" is a valid empty chain. Parses without exceptions or comments.
  static bool FromJsonString(const std::string& text, ProcessorChain& out);
};

}  // namespace sqdsp
