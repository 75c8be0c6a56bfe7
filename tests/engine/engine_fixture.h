// Fixture for engine tests that drive the mixer and the streaming pass by
// hand (no device, no threads): exact, repeatable block-by-block behaviour.
#pragma once

#include <gtest/gtest.h>
#include <sonorquill/sonorquill.h>

#include <string>
#include <vector>

#include "engine/src/engine_testing.h"
#include "test_bank_writer.h"

namespace sqtest {

class ManualEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Sonorquill::testing::SetManualMode(true); }
  void TearDown() override {
    Sonorquill::Engine::Shutdown();
    Sonorquill::testing::SetManualMode(false);
    for (const auto& path : paths_) std::remove(path.c_str());
  }
  static Sonorquill::EngineConfig DefaultConfig() {
    Sonorquill::EngineConfig config;
    config.smoothingMs = 0.0f;  // values apply at once: exact expectations
    return config;
  }
  bool Init(const Sonorquill::EngineConfig& config = DefaultConfig()) {
    return Sonorquill::Engine::Initialize(config);
  }
  std::vector<float> Render(std::uint32_t frames) {
    std::vector<float> out(frames * 2, -99.0f);
    Sonorquill::testing::RenderBlock(out.data(), frames);
    return out;
  }
  std::string WriteBank(const TestBank& bank, const std::string& name) {
    const std::string path = TempPath(name);
    bank.Write(path);
    paths_.push_back(path);
    return path;
  }
  std::uint32_t Load(const TestBank& bank, const std::string& name) {
    return Sonorquill::Engine::LoadBank(WriteBank(bank, name).c_str());
  }
  std::vector<std::string> paths_;
};

}  // namespace sqtest
