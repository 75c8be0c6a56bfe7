#include "dsp/processor_chain.h"
#include "dsp/json_depth.h"

namespace sqdsp {

void ProcessorChain::Render(AudioBuffer& buffer) const {
  for (const auto& p : processors) p->Process(buffer);
}

json ProcessorChain::ToJson() const {
  json array = json::array();
  for (const auto& p : processors) array.push_back(p->ToJson());
  return array;
}

std::string ProcessorChain::ToJsonString() const {
  if (processors.empty()) return std::string();
  // Compact, keys sorted (nlohmann's default object), UTF-8 kept as is;
  // invalid UTF-8 is replaced rather than thrown.
  return ToJson().dump(-1, ' ', false, json::error_handler_t::replace);
}

bool ProcessorChain::FromJson(const json& array, ProcessorChain& out) {
  out.processors.clear();
  if (!array.is_array()) return false;
  std::vector<std::unique_ptr<AudioProcessor>> built;
  built.reserve(array.size());
  for (const json& element : array) {
    std::unique_ptr<AudioProcessor> p = ProcessorFromJson(element);
    if (!p) return false;  // one bad element rejects the whole chain
    built.push_back(std::move(p));
  }
  out.processors = std::move(built);
  return true;
}

bool ProcessorChain::FromJsonString(const std::string& text, ProcessorChain& out) {
  out.processors.clear();
  if (text.empty()) return true;
  json parsed = ParseStoredJson(text);
  if (parsed.is_discarded()) return false;
  return FromJson(parsed, out);
}

}  // namespace sqdsp
