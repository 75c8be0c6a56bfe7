// Every vectorised kernel against its scalar reference.
#include <gtest/gtest.h>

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
