// Every vectorised kernel against its scalar reference.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine/src/mix_kernels.h"

namespace {

struct KernelCase {
  double pos;
  double step;
  std::uint32_t count;
};

struct KernelUnderTest {
  const char* name;
  bool supported;
  Sonorquill::MixLinearFn kernel;
};

// `count` stereo frames that end exactly where an unreadable page begins.
struct GuardedFrames {
  explicit GuardedFrames(std::size_t count) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = count * 2 * sizeof(float);
    const std::size_t readable = (bytes + page - 1) / page * page;
    size = readable + page;
    base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(static_cast<char*>(base) + readable, page, PROT_NONE);
    frames = reinterpret_cast<float*>(static_cast<char*>(base) + readable - bytes);
  }
  ~GuardedFrames() { munmap(base, size); }
  GuardedFrames(const GuardedFrames&) = delete;
  GuardedFrames& operator=(const GuardedFrames&) = delete;
  void* base = nullptr;
  std::size_t size = 0;
  float* frames = nullptr;
};

// The kernel the engine picks is the widest this CPU has: chosen at run time
// on x86-64, always NEON on arm64.
TEST(MixKernelsTest, SelectsTheWidestKernelOfThisCpu) {
  const char* chosen = Sonorquill::MixLinearName(Sonorquill::SelectMixLinear());
  EXPECT_STREQ(chosen, Sonorquill::cpu::WidestKernelSet());
#if defined(SQ_CPU_NEON)
  EXPECT_STREQ(chosen, "neon");
#endif
  std::printf("mix kernel on this CPU: %s\n", chosen);
}

TEST(MixKernelsTest, VectorKernelsMatchScalar) {
  const KernelUnderTest kernels[] = {
#if defined(SQ_CPU_X86)
      {"avx2", Sonorquill::cpu::HasAvx2(), Sonorquill::MixLinearAvx2},
      {"avx512", Sonorquill::cpu::HasAvx512(), Sonorquill::MixLinearAvx512},
#endif
#if defined(SQ_CPU_NEON)
      {"neon", Sonorquill::cpu::HasNeon(), Sonorquill::MixLinearNeon},
#endif
      {"scalar", true, Sonorquill::MixLinearScalar},
  };
  // The source ends where an unreadable page begins, so a kernel that reads
  // past its last frame crashes here.
  GuardedFrames guarded(5000);
  float* const source = guarded.frames;
  for (std::size_t i = 0; i < 2 * 5000; ++i) source[i] = std::sin(0.37 * static_cast<double>(i));
  const KernelCase cases[] = {
      {0.0, 1.0, 1024},  {0.25, 1.0, 1024}, {10.5, 0.5, 1000},  {3.3, 1.37, 777},  {0.0, 2.0, 3},
      {100.0, 0.01, 64}, {7.9, 3.999, 1200}, {0.0, 1.0001, 4096}, {4000.2, 1.5, 665}, {4990.0, 1.0, 9},
      // Ends just below frame 4999, its last pair: positions rounded to a
      // fixed point would land on 4999 and read one frame too far.
      {4992.0, 1.0 - 1e-12, 8},
  };
  for (const auto& kernel : kernels) {
    if (!kernel.supported) continue;
    for (const auto& c : cases) {
      std::vector<float> expected(2 * c.count, 0.25f);
      std::vector<float> actual(2 * c.count, 0.25f);
      Sonorquill::MixLinearScalar(source, 5000, c.pos, c.step, c.count, 0.8f, -0.3f, expected.data());
      // With something to prefetch meanwhile (the start of the source): a
      // hint only, so the bytes must not change.
      kernel.kernel(source, 5000, c.pos, c.step, c.count, 0.8f, -0.3f, actual.data(),
                    reinterpret_cast<const char*>(source));
      // NEON keeps the scalar order of operations: the same bytes. The x86
      // kernels fuse multiply-adds: within rounding.
      const float tolerance = std::strcmp(kernel.name, "neon") == 0 ? 0.0f : 2e-6f;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance)
            << kernel.name << " pos " << c.pos << " step " << c.step << " sample " << i;
      }
    }
  }
}

// The streamed voices' plain scaled add: every vector version this CPU runs
// gives the scalar bytes, for every length (tails included).
TEST(MixKernelsTest, AddScaledStereoMatchesScalarBytes) {
  struct Version {
    const char* name;
    bool supported;
    Sonorquill::AddScaledStereoFn add;
  };
  const Version versions[] = {
#if defined(SQ_CPU_X86)
      {"sse", true, Sonorquill::AddScaledStereoSse},
      {"avx2", Sonorquill::cpu::HasAvx2(), Sonorquill::AddScaledStereoAvx2},
#endif
#if defined(SQ_CPU_NEON)
      {"neon", true, Sonorquill::AddScaledStereoNeon},
#endif
      {"selected", true, Sonorquill::SelectAddScaledStereo()},
  };
  // Streamed PCM comes from the file unchecked: NaN and infinities of both
  // signs, in vector bodies and in tails, count as 0.
  std::vector<float> source(2 * 1030);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::sin(0.41 * static_cast<double>(i)) * 0.9f;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::pair<std::size_t, float> poison[] = {{0, nan}, {5, inf}, {9, -inf}, {17, -nan}, {2055, nan}, {2059, inf}};
  for (const auto& [at, value] : poison) source[at] = value;
  for (const auto& version : versions) {
    if (!version.supported) continue;
    for (const std::uint32_t frames : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 13u, 1024u, 1030u}) {
      std::vector<float> expected(2 * frames + 2, 0.125f);
      std::vector<float> actual(2 * frames + 2, 0.125f);
      Sonorquill::AddScaledStereoScalar(source.data(), frames, 0.7f, -1.3f, expected.data());
      version.add(source.data(), frames, 0.7f, -1.3f, actual.data());
      ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)))
          << version.name << " " << frames;
      EXPECT_EQ(actual[2 * frames], 0.125f) << version.name << " wrote past the end";
      for (std::size_t i = 0; i < 2 * frames; ++i) ASSERT_TRUE(std::isfinite(actual[i])) << version.name << " " << i;
    }
  }
  float out[2] = {1.0f, 2.0f};
  const float frame[2] = {0.5f, -0.25f};
  Sonorquill::AddScaledStereoScalar(frame, 1, 2.0f, 4.0f, out);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[1], 1.0f);
}

// The binaural input's fold to mono: the vector version gives the scalar
// bytes for every length, tails included, and writes nothing past the end.
TEST(MixKernelsTest, FoldToMonoMatchesScalarBytes) {
  std::vector<float> stereo(2 * 1030);
  for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = std::sin(0.29 * static_cast<double>(i)) * 0.7f;
  for (const std::uint32_t frames : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 1023u, 1030u}) {
    std::vector<float> expected(frames + 1, -2.0f);
    std::vector<float> actual(frames + 1, -2.0f);
    Sonorquill::FoldToMonoScalar(stereo.data(), frames, expected.data());
    Sonorquill::FoldToMono(stereo.data(), frames, actual.data());
    ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float))) << frames;
    EXPECT_EQ(actual[frames], -2.0f) << frames;
  }
  const float frame[2] = {0.25f, 0.5f};
  float mono = 0.0f;
  Sonorquill::FoldToMonoScalar(frame, 1, &mono);
  EXPECT_EQ(mono, 0.75f);
}

TEST(MixKernelsTest, ScalarInterpolatesLinearly) {
  const float source[] = {0.0f, 1.0f, 1.0f, 3.0f, 2.0f, 5.0f};
  float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Sonorquill::MixLinearScalar(source, 3, 0.5, 0.75, 2, 1.0f, 2.0f, out);
  EXPECT_FLOAT_EQ(out[0], 0.5f);   // halfway between 0 and 1
  EXPECT_FLOAT_EQ(out[1], 4.0f);   // 2 x halfway between 1 and 3
  EXPECT_FLOAT_EQ(out[2], 1.25f);  // 1.25
  EXPECT_FLOAT_EQ(out[3], 7.0f);   // 2 x (3 + 0.25 x 2)
}

// The vector peak meter against its scalar reference: every length (tails
// included), a NaN in either channel at the start, middle or tail, infinities
// and negative zero.
TEST(MixKernelsTest, VectorPeaksMatchScalar) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Poke {
    std::size_t at;
    float value;
  };
  const std::vector<Poke> pokes[] = {{},
                                     {{0, nan}},
                                     {{1, nan}},
                                     {{2 * 600 + 1, nan}},
                                     {{2 * 1022, nan}, {2 * 1022 + 1, -nan}},
                                     {{13, -std::numeric_limits<float>::infinity()}},
                                     {{4, -0.0f}, {2 * 1023, 3.5f}}};
  for (const std::uint32_t frames : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 1023u, 1024u}) {
    for (const auto& poke : pokes) {
      std::vector<float> out(2 * 1024);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::sin(0.173 * static_cast<double>(i)) * 0.8f;
      for (const Poke& p : poke) out[p.at] = p.value;
      float expectedLeft = 0.0f, expectedRight = 0.0f, left = 1.0f, right = 1.0f;
      Sonorquill::StereoPeaksScalar(out.data(), frames, expectedLeft, expectedRight);
      Sonorquill::StereoPeaks(out.data(), frames, left, right);
      EXPECT_EQ(std::isnan(left), std::isnan(expectedLeft)) << frames;
      EXPECT_EQ(std::isnan(right), std::isnan(expectedRight)) << frames;
      if (!std::isnan(expectedLeft)) {
        EXPECT_EQ(left, expectedLeft) << frames;
      }
      if (!std::isnan(expectedRight)) {
        EXPECT_EQ(right, expectedRight) << frames;
      }
    }
  }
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

// Same 64 samples, newest first, wherever each ring keeps its write index.
void ExpectSameDelayLine(const Sonorquill::BinauralState& a, const Sonorquill::BinauralState& b) {
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(a.ring[(a.writeIndex - i) & 63], b.ring[(b.writeIndex - i) & 63]) << i;
  }
}

// The single-voice vector kernel of this CPU (SSE, NEON) against the scalar one.
TEST(MixKernelsTest, BinauralVectorKernelMatchesScalar) {
  const Sonorquill::BinauralRunFn kernel = Sonorquill::SelectBinauralRun();
#if defined(SQ_CPU_NEON)
  ASSERT_EQ(kernel, Sonorquill::BinauralRunNeon);
  const float tolerance = 0.0f;  // same operations in the same order
#elif defined(SQ_CPU_X86)
  ASSERT_EQ(kernel, Sonorquill::BinauralRunSse);
  const float tolerance = 1e-5f;
#else
  const float tolerance = 0.0f;
#endif
  const Sonorquill::Vec3 right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, -1};
  const Sonorquill::Vec3 offsets[] = {{3, 0, 0}, {-2, 1, 1}, {0, -1, -4}, {0.5f, 0.2f, 3}};
  std::vector<float> mono(3000);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = std::sin(0.05 * static_cast<double>(i)) * 0.7f;
  std::vector<float> line(Sonorquill::kBinauralHistory + 1000);  // the vector kernel's input: history + run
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
      std::copy(mono.begin() + at, mono.begin() + at + n, line.begin() + Sonorquill::kBinauralHistory);
      kernel(b, params, line.data() + Sonorquill::kBinauralHistory, n, 0.6f, 0.8f, actual.data() + 2 * at);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << i;
    EXPECT_NEAR(a.delayLeft, b.delayLeft, tolerance);
    EXPECT_NEAR(a.biquadRight[1], b.biquadRight[1], tolerance);
    ExpectSameDelayLine(a, b);
  }
}

}  // namespace

namespace {

#if defined(SQ_CPU_X86)
using GroupKernel = void (*)(Sonorquill::BinauralState* const*, const Sonorquill::BinauralParams* const*,
                            const float* const*, std::uint32_t, const float*, float*);

// `voices` voices through a group kernel against the scalar reference.
void CheckGroupKernel(GroupKernel kernel, int voices) {
  const Sonorquill::Vec3 right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, -1};
  constexpr std::uint32_t kFrames = 700;
  std::vector<std::vector<float>> mono(voices), lines(voices);
  std::vector<Sonorquill::BinauralParams> params(voices);
  std::vector<Sonorquill::BinauralState> reference(voices), grouped(voices);
  std::vector<float> gains(2 * voices);
  std::vector<float> expected(2 * kFrames * 3, 0.0f);
  std::vector<float> actual(2 * kFrames * 3, 0.0f);
  for (int v = 0; v < voices; ++v) {
    mono[v].resize(kFrames * 3);
    for (std::size_t i = 0; i < mono[v].size(); ++i) mono[v][i] = std::sin(0.03 * (v + 1) * static_cast<double>(i));
    const Sonorquill::Vec3 o{std::cos(0.9f * v) * (1.0f + v), 0.3f * v - 1.0f, std::sin(0.9f * v) * 2.0f};
    params[v] = Sonorquill::ComputeBinauralParams(o, std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z), right, up, forward,
                                                  0.5f + 0.05f * v, 1.0f, 48000.0f);
    gains[2 * v] = 0.3f + 0.05f * v;
    gains[2 * v + 1] = 0.9f - 0.05f * v;
  }
  for (std::uint32_t block = 0; block < 3; ++block) {
    std::vector<Sonorquill::BinauralState*> states(voices);
    std::vector<const Sonorquill::BinauralParams*> paramPointers(voices);
    std::vector<const float*> inputs(voices);
    for (int v = 0; v < voices; ++v) {
      Sonorquill::BinauralRunScalar(reference[v], params[v], mono[v].data() + block * kFrames, kFrames, gains[2 * v],
                                    gains[2 * v + 1], expected.data() + 2 * block * kFrames);
      states[v] = &grouped[v];
      paramPointers[v] = &params[v];
      lines[v].assign(Sonorquill::kBinauralHistory, 0.0f);
      lines[v].insert(lines[v].end(), mono[v].begin() + block * kFrames, mono[v].begin() + (block + 1) * kFrames);
      inputs[v] = lines[v].data() + Sonorquill::kBinauralHistory;
    }
    kernel(states.data(), paramPointers.data(), inputs.data(), kFrames, gains.data(),
           actual.data() + 2 * block * kFrames);
  }
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 4e-5f) << i;
  for (int v = 0; v < voices; ++v) {
    EXPECT_NEAR(reference[v].lowLeft, grouped[v].lowLeft, 1e-5f);
    ExpectSameDelayLine(reference[v], grouped[v]);
  }
}

TEST(MixKernelsTest, GroupedBinauralMatchesScalar) {
  if (Sonorquill::cpu::HasAvx2()) CheckGroupKernel(Sonorquill::BinauralRun4Avx2, Sonorquill::kBinauralGroup);
  if (Sonorquill::cpu::HasAvx512()) {
    CheckGroupKernel(Sonorquill::BinauralRun8Avx512, Sonorquill::kBinauralWideGroup);
  }
}
#endif

}  // namespace
