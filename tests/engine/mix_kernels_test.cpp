// Every vectorised kernel against its scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/src/mix_kernels.h"

namespace {

struct KernelCase {
  double pos;
  double step;
  std::uint32_t count;
};

TEST(MixKernelsTest, Avx2MatchesScalar) {
  if (!Sonorquill::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::vector<float> source(2 * 5000);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::sin(0.37 * static_cast<double>(i));
  const KernelCase cases[] = {
      {0.0, 1.0, 1024}, {0.25, 1.0, 1024}, {10.5, 0.5, 1000}, {3.3, 1.37, 777},
      {0.0, 2.0, 3},    {100.0, 0.01, 64}, {7.9, 3.999, 1200}, {0.0, 1.0001, 4096},
  };
  for (const auto& c : cases) {
    std::vector<float> expected(2 * c.count, 0.25f);
    std::vector<float> actual(2 * c.count, 0.25f);
    Sonorquill::MixLinearScalar(source.data(), c.pos, c.step, c.count, 0.8f, -0.3f, expected.data());
    Sonorquill::MixLinearAvx2(source.data(), c.pos, c.step, c.count, 0.8f, -0.3f, actual.data());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(actual[i], expected[i], 2e-6f) << "pos " << c.pos << " step " << c.step << " sample " << i;
    }
  }
}

TEST(MixKernelsTest, ScalarInterpolatesLinearly) {
  const float source[] = {0.0f, 1.0f, 1.0f, 3.0f, 2.0f, 5.0f};
  float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Sonorquill::MixLinearScalar(source, 0.5, 0.75, 2, 1.0f, 2.0f, out);
  EXPECT_FLOAT_EQ(out[0], 0.5f);   // halfway between 0 and 1
  EXPECT_FLOAT_EQ(out[1], 4.0f);   // 2 x halfway between 1 and 3
  EXPECT_FLOAT_EQ(out[2], 1.25f);  // 1.25
  EXPECT_FLOAT_EQ(out[3], 7.0f);   // 2 x (3 + 0.25 x 2)
}

TEST(MixKernelsTest, PeaksAndScale) {
  std::vector<float> out = {0.1f, -0.7f, -0.4f, 0.2f, 0.3f, 0.0f};
  float left = 0.0f, right = 0.0f;
  Sonorquill::StereoPeaks(out.data(), 3, left, right);
  EXPECT_FLOAT_EQ(left, 0.4f);
  EXPECT_FLOAT_EQ(right, 0.7f);
  Sonorquill::ScaleInterleaved(out.data(), 6, 0.5f);
  EXPECT_FLOAT_EQ(out[1], -0.35f);
}

}  // namespace

#include "engine/src/binaural.h"

namespace {

TEST(MixKernelsTest, BinauralSseMatchesScalar) {
  const Sonorquill::Vec3 right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, -1};
  const Sonorquill::Vec3 offsets[] = {{3, 0, 0}, {-2, 1, 1}, {0, -1, -4}, {0.5f, 0.2f, 3}};
  std::vector<float> mono(3000);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = std::sin(0.05 * static_cast<double>(i)) * 0.7f;
  for (const auto& offset : offsets) {
    const float dist = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
    const auto params = Sonorquill::ComputeBinauralParams(offset, dist, right, up, forward, 0.9f, 1.0f, 48000.0f);
    Sonorquill::BinauralState a{};
    Sonorquill::BinauralState b{};
    std::vector<float> expected(2 * mono.size(), 0.0f);
    std::vector<float> actual(2 * mono.size(), 0.0f);
    // In uneven runs, as the mixer calls it, to carry the state across calls.
    for (std::size_t at = 0, run = 7; at < mono.size(); at += run, run = run * 3 % 1000 + 1) {
      const auto n = static_cast<std::uint32_t>(std::min(run, mono.size() - at));
      Sonorquill::BinauralRunScalar(a, params, mono.data() + at, n, 0.6f, 0.8f, expected.data() + 2 * at);
      Sonorquill::BinauralRunSse(b, params, mono.data() + at, n, 0.6f, 0.8f, actual.data() + 2 * at);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-5f) << i;
    EXPECT_NEAR(a.delayLeft, b.delayLeft, 1e-5f);
    EXPECT_NEAR(a.biquadRight[1], b.biquadRight[1], 1e-5f);
    EXPECT_EQ(a.writeIndex, b.writeIndex);
  }
}

}  // namespace
