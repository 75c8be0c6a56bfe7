// The profiler copies parameter and sound names while the control thread
// renames parameters and loads and unloads banks (whose sound records are
// then reused for other names). Run under ThreadSanitizer (label tsan): any
// unordered access is reported; here, every copied name must also be whole,
// one that was really written for that identifier, never a mix of two.
#include <gtest/gtest.h>
#include <sonorquill/sonorquill.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/engine_testing.h"
#include "sonorquill/format/profiler_datagram.h"
#include "tests/engine/test_bank_writer.h"

namespace sqtest {
namespace {

using Sonorquill::Engine;
namespace pf = Sonorquill::profiler;

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

TEST(ProfilerRaceTest, NamesStayWholeWhileParametersAreRenamedAndBanksCome) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Two banks of long names; unloading one and loading the other reuses the
  // same sound records for different identifiers and names.
  std::map<std::uint32_t, std::string> known;
  std::vector<std::string> paths;
  for (const char* prefix : {"alpha_long_event_name_", "bravo_other_event_title_"}) {
    TestBank bank;
    for (int i = 0; i < 6; ++i) {
      const std::string name = prefix + std::to_string(i);
      known[Id(name)] = name.substr(0, 23);
      bank.events.push_back({name, Constant(64, 0.0f, 0.0f)});
    }
    paths.push_back(TempPath(std::string(prefix, 5) + "_race.sqb"));
    ASSERT_TRUE(bank.Write(paths.back()));
  }
  std::vector<std::uint32_t> ids;
  for (const auto& entry : known) ids.push_back(entry.first);

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(Engine::Initialize());
    std::map<std::uint32_t, std::string> parameterNames;
    for (int p = 0; p < 8; ++p) {
      const std::string name = "parameter_with_name_" + std::to_string(round) + std::to_string(p);
      parameterNames[Id(name)] = name.substr(0, 23);
      ASSERT_TRUE(Engine::SetParameter(Id(name), 0.5f));  // unnamed for now
    }
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> datagrams{0};
    std::thread profiler([&] {
      std::uint8_t datagram[pf::kDatagramSize];
      for (std::uint32_t sequence = 0; !stop.load(); ++sequence) {
        Sonorquill::testing::BuildDatagram(sequence, datagram);
        const std::uint32_t parameters = Le32(datagram + pf::kOffParameterCount);
        for (std::uint32_t i = 0; i < parameters; ++i) {
          const std::uint8_t* entry = datagram + pf::kOffParameters + i * pf::kParameterEntrySize;
          const std::string name(reinterpret_cast<const char*>(entry + 8));
          if (!name.empty() && parameterNames.at(Le32(entry)) != name) torn.fetch_add(1);
        }
        const std::uint16_t events = datagram[pf::kOffEventCount] | datagram[pf::kOffEventCount + 1] << 8;
        for (std::uint16_t e = 0; e < events; ++e) {
          const std::uint8_t* entry = datagram + pf::kOffEvents + e * pf::kEventEntrySize;
          const std::string name(reinterpret_cast<const char*>(entry + 4));
          if (!name.empty() && known.at(Le32(entry)) != name) torn.fetch_add(1);
        }
        datagrams.fetch_add(1);
      }
    });
    // At least 40 cycles, and until the profiler has overlapped plenty of them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int cycle = 0; cycle < 40 || (datagrams.load() < 500 && std::chrono::steady_clock::now() < until);
         ++cycle) {
      // Posted before the load: the profiler's acquire of the posts orders
      // nothing of what the load then writes, so only the engine's own
      // protocol can keep the two threads apart.
      for (int k = 0; k < 12; ++k) Engine::PostEvent(ids[(cycle + k) % ids.size()]);
      const std::uint32_t handle = Engine::LoadBank(paths[cycle % 2].c_str());
      ASSERT_NE(handle, 0u);
      if (cycle < 8) {
        // Names the next unnamed parameter while the profiler copies it.
        const std::string full = "parameter_with_name_" + std::to_string(round) + std::to_string(cycle);
        Engine::SetParameter(full.c_str(), 0.25f);
      }
      std::this_thread::yield();
      Engine::UnloadBank(handle);
    }
    stop.store(true);
    profiler.join();
    Engine::Shutdown();
    EXPECT_GT(datagrams.load(), 0);
    EXPECT_EQ(torn.load(), 0);
  }
  for (const auto& path : paths) std::remove(path.c_str());
  ::unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace sqtest
