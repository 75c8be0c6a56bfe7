// Test-only writer of .sqb banks, so engine tests can make exactly the bank
// they need (and break it on purpose) without the editor's builder.
#pragma once

#include <sonorquill/sonorquill.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "sonorquill/format/sqb_format.h"
#include "codec/qoa.h"

namespace sqtest {

// One event of the test bank. `samples` holds interleaved stereo floats, so the frame count
// written for the event is `samples.size() / 2`, and this holds for QOA events too. Each optional
// member that is set raises the minimum version that `TestBank::Version` picks.
struct TestEvent {
  TestEvent() = default;
  TestEvent(std::string eventName, std::vector<float> eventSamples)
      : name(std::move(eventName)), samples(std::move(eventSamples)) {}
  std::string name;
  std::vector<float> samples;  // interleaved stereo
  bool looping = false;
  bool streamed = false;
  bool qoa = false;
  // Build stores this as `(priority + 1) << 8` in the event flags, so -1 leaves those bits zero;
  // for example, priority 2 becomes 3 << 8 = 0x300.
  int priority = -1;  // -1: not given
  // Zero means no loop-point record is written for this event; any value above zero adds one
  // record to the loop section and needs version 7.
  std::uint64_t loopStart = 0;
  std::string bus;
};

// Build keeps at most eight points in the 80-byte record, but `pointCount` is written as the full
// size of `points`.
struct TestBinding {
  std::string owner;
  std::string parameter;
  std::uint32_t target = 0;
  std::vector<Sonorquill::RtpcPoint> points;
};

// `mode` is copied as given; at most the first eight member names are hashed into the record,
// while `memberCount` keeps the full count.
struct TestVariation {
  std::string name;
  std::uint32_t mode = 0;
  std::vector<std::string> members;
};

struct TestDuck {
  std::string source;
  std::string target;
  float gain = 0.5f;
  float attackMs = 100.0f;
  float releaseMs = 400.0f;
};

// Each pair maps a value name to the name of the event it plays. Both `initial` and every name are
// hashed with `Id`, and only the first eight pairs are stored.
struct TestStateGroup {
  std::string group;
  std::vector<std::pair<std::string, std::string>> values;  // value name -> event name
  std::string initial;
  float fadeMs = 500.0f;
};

// Every id in the bank is this hash of a name; the event table and every name list are sorted by
// it.
inline std::uint32_t Id(const std::string& name) { return Sonorquill::Fnv1a32(name); }

// A stereo test signal: left and right distinct, every frame distinct.
inline std::vector<float> Ramp(std::uint64_t frames, float scale = 1.0f) {
  std::vector<float> s(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    s[2 * i] = scale * static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * 0.5);
    s[2 * i + 1] = scale * static_cast<float>(std::cos(0.013 * static_cast<double>(i)) * 0.5);
  }
  return s;
}
inline std::vector<float> Constant(std::uint64_t frames, float left, float right) {
  std::vector<float> s(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    s[2 * i] = left;
    s[2 * i + 1] = right;
  }
  return s;
}
// Values a QOA round trip keeps exactly are irrelevant here: tests compare
// against the decoded stream (QoaRoundTrip).
inline std::vector<std::int16_t> ToPcm16(const std::vector<float>& s) {
  std::vector<std::int16_t> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(s[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
  }
  return out;
}
// The channel count is fixed at 2. The buffer is first sized by `StreamSize` and then shrunk to
// the byte count `EncodeInto` returns.
inline std::vector<std::uint8_t> EncodeQoa(const std::vector<float>& s, std::uint32_t rate) {
  const auto pcm = ToPcm16(s);
  const auto frames = static_cast<std::uint32_t>(s.size() / 2);
  std::vector<std::uint8_t> out(Sonorquill::qoa::StreamSize(2, frames));
  out.resize(Sonorquill::qoa::EncodeInto(pcm.data(), 2, rate, frames, out.data(), out.size()));
  return out;
}
// What the engine plays for a QOA event: the decoded stream as s / 32768.
inline std::vector<float> QoaRoundTrip(const std::vector<float>& s, std::uint32_t rate) {
  const auto bytes = EncodeQoa(s, rate);
  std::vector<std::int16_t> decoded(s.size());
  std::uint32_t channels = 0, r = 0;
  Sonorquill::qoa::DecodeInto(bytes.data(), bytes.size(), decoded.data(), s.size() / 2, channels, r);
  std::vector<float> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(decoded[i]) / 32768.0f;
  return out;
}

// Describes the whole bank; `Build` turns it into bytes. The layout is: header, one 32-byte record
// per event, a name table, optional sections, and 16-byte-aligned sample data.
struct TestBank {
  // Written into the header and also passed to the QOA encoder for QOA events.
  std::uint32_t sampleRate = 48000;
  std::uint32_t forceVersion = 0;  // 0: the lowest that holds the contents
  std::vector<TestEvent> events;
  std::vector<TestBinding> bindings;
  std::vector<TestVariation> variations;
  std::vector<TestDuck> ducks;
  std::vector<TestStateGroup> states;

  // Each feature raises the minimum version, and the largest one wins. For example, one streamed
  // event plus one binding gives max(2, 3) = 3. State groups set 8 outright, the highest value
  // here.
  std::uint32_t Version() const {
    if (forceVersion != 0) return forceVersion;
    std::uint32_t v = 1;
    for (const auto& e : events) {
      if (e.streamed) v = std::max(v, 2u);
      if (e.qoa) v = std::max(v, 4u);
      if (!e.bus.empty()) v = std::max(v, 6u);
      if (e.loopStart > 0) v = std::max(v, 7u);
    }
    if (!bindings.empty()) v = std::max(v, 3u);
    if (!variations.empty()) v = std::max(v, 5u);
    if (!ducks.empty()) v = std::max(v, 7u);
    if (!states.empty()) v = 8;
    return v;
  }

  std::vector<std::uint8_t> Build() const {
    using namespace Sonorquill;
    // Pointers are sorted by the hash of the name, so the event table, name table and sample data
    // all follow hash order, and the `events` vector is left untouched.
    std::vector<const TestEvent*> sorted;
    for (const auto& e : events) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return Id(a->name) < Id(b->name); });
    const std::uint32_t version = Version();
    // The header and event table are reserved as zeros up front. They are filled in last, once
    // every section and data offset is known.
    std::vector<std::uint8_t> out(SqbHeaderSize(version) + sorted.size() * 32, 0);
    auto append = [&](const std::vector<std::uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    auto u32 = [](std::uint32_t v) {
      std::vector<std::uint8_t> b(4);
      WriteLe32(b.data(), v);
      return b;
    };
    // Record layout: a 4-byte id, a 2-byte length, then the raw name bytes (6 + length bytes). The
    // length is cut to 16 bits.
    auto nameRecord = [](const std::string& name) {
      std::vector<std::uint8_t> b(6 + name.size());
      WriteLe32(b.data(), Id(name));
      WriteLe16(b.data() + 4, static_cast<std::uint16_t>(name.size()));
      std::copy(name.begin(), name.end(), b.begin() + 6);
      return b;
    };
    // Takes its argument by value, then sorts by hash and drops adjacent duplicates, so a repeated
    // name is written once.
    auto nameList = [&](std::vector<std::string> names) {
      std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return Id(a) < Id(b); });
      names.erase(std::unique(names.begin(), names.end()), names.end());
      for (const auto& n : names) append(nameRecord(n));
    };
    // Event names come first, followed directly by the variation group names in the same table.
    const std::uint64_t nameTable = out.size();
    for (auto* e : sorted) append(nameRecord(e->name));
    {
      std::vector<std::string> groups;
      for (const auto& v : variations) groups.push_back(v.name);
      nameList(groups);
    }
    // The offsets of the six optional sections, in this order: bindings, variations, buses, ducks,
    // loops, states. Zero marks a section that was not written.
    std::uint64_t words[6] = {};
    // Section layout: binding count, distinct parameter count, one 80-byte entry per binding, then
    // the parameter names.
    if (!bindings.empty()) {
      words[0] = out.size();
      std::vector<std::string> params;
      for (const auto& b : bindings) params.push_back(b.parameter);
      // Sorting by string here is only for removing duplicates; `nameList` sorts again by hash.
      std::sort(params.begin(), params.end());
      params.erase(std::unique(params.begin(), params.end()), params.end());
      append(u32(static_cast<std::uint32_t>(bindings.size())));
      append(u32(static_cast<std::uint32_t>(params.size())));
      for (const auto& b : bindings) {
        SqbRtpcEntry r{};
        r.owner = Id(b.owner);
        r.param = Id(b.parameter);
        r.target = b.target;
        r.pointCount = static_cast<std::uint32_t>(b.points.size());
        for (std::size_t i = 0; i < b.points.size() && i < 8; ++i) {
          r.points[i][0] = b.points[i].x;
          r.points[i][1] = b.points[i].y;
        }
        std::vector<std::uint8_t> rec(80);
        WriteSqbRtpcEntry(rec.data(), r);
        append(rec);
      }
      nameList(params);
    }
    // A count, a zero word, then one 48-byte group each. The group names already sit in the main
    // name table.
    if (!variations.empty()) {
      words[1] = out.size();
      append(u32(static_cast<std::uint32_t>(variations.size())));
      append(u32(0));
      for (const auto& v : variations) {
        SqbVariationGroup g{};
        g.id = Id(v.name);
        g.mode = v.mode;
        g.memberCount = static_cast<std::uint32_t>(v.members.size());
        for (std::size_t i = 0; i < v.members.size() && i < 8; ++i) g.members[i] = Id(v.members[i]);
        std::vector<std::uint8_t> rec(48);
        WriteSqbVariationGroup(rec.data(), g);
        append(rec);
      }
    }
    // Buses are gathered in sorted event order. The first word counts assignments and the second
    // counts distinct buses; three events on "music", "music" and "sfx" give 3 and 2.
    std::vector<std::string> buses;
    for (auto* e : sorted)
      if (!e->bus.empty()) buses.push_back(e->bus);
    if (!buses.empty()) {
      words[2] = out.size();
      append(u32(static_cast<std::uint32_t>(buses.size())));
      std::vector<std::string> unique = buses;
      std::sort(unique.begin(), unique.end());
      unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
      append(u32(static_cast<std::uint32_t>(unique.size())));
      for (auto* e : sorted) {
        if (e->bus.empty()) continue;
        std::vector<std::uint8_t> rec(8);
        WriteSqbBusAssign(rec.data(), SqbBusAssign{Id(e->name), Id(e->bus)});
        append(rec);
      }
      nameList(unique);
    }
    // Sources and targets share one distinct name list, so a bus that is both source and target is
    // named once.
    if (!ducks.empty()) {
      words[3] = out.size();
      std::vector<std::string> names;
      for (const auto& d : ducks) {
        names.push_back(d.source);
        names.push_back(d.target);
      }
      std::vector<std::string> unique = names;
      std::sort(unique.begin(), unique.end());
      unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
      append(u32(static_cast<std::uint32_t>(ducks.size())));
      append(u32(static_cast<std::uint32_t>(unique.size())));
      for (const auto& d : ducks) {
        std::vector<std::uint8_t> rec(20);
        WriteSqbDuckRule(rec.data(), SqbDuckRule{Id(d.source), Id(d.target), d.gain, d.attackMs, d.releaseMs});
        append(rec);
      }
      nameList(unique);
    }
    // Only events with `loopStart > 0` get a record; each record is 16 bytes.
    std::uint32_t loops = 0;
    for (auto* e : sorted) loops += e->loopStart > 0 ? 1 : 0;
    if (loops > 0) {
      words[4] = out.size();
      append(u32(loops));
      append(u32(0));
      for (auto* e : sorted) {
        if (e->loopStart == 0) continue;
        std::vector<std::uint8_t> rec(16);
        WriteSqbLoopPoint(rec.data(), SqbLoopPoint{Id(e->name), 0, e->loopStart});
        append(rec);
      }
    }
    // The name list covers group names and value names; event names are not added here.
    if (!states.empty()) {
      words[5] = out.size();
      std::vector<std::string> names;
      append(u32(static_cast<std::uint32_t>(states.size())));
      for (const auto& g : states) {
        names.push_back(g.group);
        for (const auto& v : g.values) names.push_back(v.first);
      }
      std::vector<std::string> unique = names;
      std::sort(unique.begin(), unique.end());
      unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
      append(u32(static_cast<std::uint32_t>(unique.size())));
      for (const auto& g : states) {
        SqbStateGroup r{};
        r.id = Id(g.group);
        r.initialValue = Id(g.initial);
        r.fadeMs = g.fadeMs;
        r.valueCount = static_cast<std::uint32_t>(g.values.size());
        for (std::size_t i = 0; i < g.values.size() && i < 8; ++i) {
          r.values[i] = Id(g.values[i].first);
          r.events[i] = Id(g.values[i].second);
        }
        std::vector<std::uint8_t> rec(80);
        WriteSqbStateGroup(rec.data(), r);
        append(rec);
      }
      nameList(unique);
    }
    // Sample data starts on a 16-byte boundary, and each event's data is padded to the next one
    // after it.
    out.resize(SqbAlign16(out.size()), 0);
    const std::uint64_t sampleData = out.size();
    std::vector<std::uint64_t> offsets;
    for (auto* e : sorted) {
      offsets.push_back(out.size());
      if (e->qoa) {
        append(EncodeQoa(e->samples, sampleRate));
      } else {
        const std::size_t at = out.size();
        out.resize(at + e->samples.size() * 4);
        for (std::size_t i = 0; i < e->samples.size(); ++i) WriteLeF32(out.data() + at + i * 4, e->samples[i]);
      }
      out.resize(SqbAlign16(out.size()), 0);
    }
    // The header comes last because the name-table, sample and section offsets are only known now.
    // The channel count is always 2.
    std::copy(kSqbMagic, kSqbMagic + 4, out.begin());
    WriteLe32(out.data() + 4, version);
    WriteLe32(out.data() + 8, sampleRate);
    WriteLe32(out.data() + 12, 2);
    WriteLe32(out.data() + 16, static_cast<std::uint32_t>(sorted.size()));
    WriteLe64(out.data() + 24, nameTable);
    WriteLe64(out.data() + 32, sampleData);
    // A section offset is written only when the version defines that slot. With `forceVersion` set
    // lower, the section bytes stay in the body but the header does not point to them.
    for (int k = 0; k < 6; ++k) {
      if (version >= kSqbSectionMinVersion[k]) WriteLe64(out.data() + kSqbSectionWordOffset[k], words[k]);
    }
    // Record i describes `sorted[i]`, so it pairs with `offsets[i]` from the data pass.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const TestEvent& e = *sorted[i];
      SqbEvent r{};
      r.id = Id(e.name);
      r.flags = (e.looping ? kSqbFlagLooping : 0u) | (e.streamed ? kSqbFlagStreamed : 0u) |
                (e.priority >= 0 ? static_cast<std::uint32_t>(e.priority + 1) << 8 : 0u);
      r.dataOffset = offsets[i];
      r.frames = e.samples.size() / 2;
      r.codec = e.qoa ? kSqbCodecQoa : kSqbCodecPcm;
      WriteSqbEvent(out.data() + SqbHeaderSize(version) + i * 32, r);
    }
    return out;
  }

  bool Write(const std::string& path) const { return WriteBytes(path, Build()); }

  // Returns false if the file cannot be opened, if fewer bytes are written than given, or if
  // `fclose` fails. `fclose` is called on every path after a successful open.
  static bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }
};

// A unique path in the temp folder for this test process.
inline std::string TempPath(const std::string& name) {
  // The process id keeps concurrent test processes apart; the same name within one process always
  // gives the same path.
  return "/tmp/sq_engine_test_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace sqtest
