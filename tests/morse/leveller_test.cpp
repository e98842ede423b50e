// The leveller takes back what a receiver's AGC does to the audio after a click or a crash, and leaves
// everything else as it is.
#include "leveller.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

constexpr int rate = 8000;

// A 700 Hz tone keyed on and off every 60 ms for three seconds, with white noise of the given standard
// deviation.
std::vector<float> keyedTone(double noise)
{
    std::mt19937 random(3);
    std::normal_distribution<double> gauss(0, noise);
    std::vector<float> samples(3 * rate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool down = (i / 480) % 2 == 0;
        const double tone = down ? 0.5 * std::sin(2 * std::numbers::pi * 700 * static_cast<double>(i) / rate) : 0;
        samples[i] = static_cast<float>(tone + (noise > 0 ? gauss(random) : 0));
    }
    return samples;
}

// The audio through the leveller in blocks of a given size, all of it.
std::vector<float> levelled(const std::vector<float>& in, std::size_t block)
{
    Leveller leveller(rate, 200, 3000);
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += block)
        leveller.process(in.data() + at, std::min(block, in.size() - at), out);
    leveller.finish(out);
    return out;
}

double rms(const std::vector<float>& samples, double fromSeconds, double toSeconds)
{
    double sum = 0;
    const auto from = static_cast<std::size_t>(fromSeconds * rate), to = static_cast<std::size_t>(toSeconds * rate);
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

struct BlockCase {
    const char* name;
    std::size_t block;
};

class LevellerTest : public testing::TestWithParam<BlockCase> {};

// Without noise there is no floor to follow: every sample comes out as it went in, in its place.
TEST_P(LevellerTest, CleanSignalComesOutUnchanged)
{
    const std::vector<float> in = keyedTone(0);
    const std::vector<float> out = levelled(in, GetParam().block);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6) << "sample " << i;
}

// A receiver turns its gain down by 10 dB (after a click, say) and back up over half a second: the signal and
// the noise come out at the level they had before.
TEST_P(LevellerTest, GainDropIsTakenBack)
{
    std::vector<float> in = keyedTone(0.2);
    const std::vector<float> steady = in;
    for (std::size_t i = rate; i < in.size(); ++i) {
        const double since = static_cast<double>(i - rate) / rate;
        in[i] = static_cast<float>(in[i] * (1 - (1 - std::pow(10, -10 / 20.0)) * std::exp(-since / 0.4)));
    }
    const std::vector<float> out = levelled(in, GetParam().block);
    ASSERT_EQ(out.size(), in.size());
    const double before = rms(steady, 1, 1.6);
    // Within 2 dB from the first frames after the drop on; without the leveller the first is 10 dB down.
    EXPECT_NEAR(20 * std::log10(rms(out, 1.02, 1.1) / before), 0, 2);
    EXPECT_NEAR(20 * std::log10(rms(out, 1.1, 1.6) / before), 0, 1);
    EXPECT_LT(20 * std::log10(rms(in, 1.02, 1.1) / before), -7);
}

// Noise that rises (a static crash) is not turned down: the tone under it is still to be read.
TEST_P(LevellerTest, RisingNoiseIsLeftAlone)
{
    std::vector<float> in = keyedTone(0.1);
    std::mt19937 random(5);
    std::normal_distribution<double> crash(0, 1);
    for (std::size_t i = rate; i < rate + rate / 5; ++i) in[i] = static_cast<float>(in[i] + crash(random));
    const std::vector<float> out = levelled(in, GetParam().block);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(rms(out, 1, 1.2) / rms(in, 1, 1.2), 1, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Blocks, LevellerTest,
                         testing::Values(BlockCase{"OneSample", 1}, BlockCase{"OddBlocks", 333},
                                         BlockCase{"Whole", 3 * rate}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
