/*
 * Feeds made-up tones and silence to a Waterfall and checks the rows of levels it gives back. The
 * samples go in through process(), in blocks of any length, and takeRows() then hands over the
 * rows finished so far. Because toneOf() turns a column into a frequency and columnOf() goes the
 * other way, the brightest column of a row can be compared with the tone that was put in.
 */
#include "waterfall.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qualt1::morse {
namespace {

std::vector<float> sine(int rate, double hz, double amplitude, double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return samples;
}

struct ToneCase {
    const char* name;
    int rate;
    double hz;
};

using qualt1::test::PrintTo;

class WaterfallToneTest : public testing::TestWithParam<ToneCase> {};

// A tone draws its line in the column of its tone, at its level (a Hann window loses at most 1.5 dB between
// bins), ten rows a second, and the columns far from it stay dark.
TEST_P(WaterfallToneTest, DrawsATonesLineInItsColumnAtItsLevel)
{
    const int rate = GetParam().rate;
    const double hz = GetParam().hz;
    Waterfall waterfall(rate);
    // Two seconds at ten rows a second should give about 20 rows. An amplitude of 0.5 is 20 *
    // log10(0.5), about -6.02 dB, so the peak may lie between about -7.5 and -4.5 dB.
    const std::vector<float> samples = sine(rate, hz, 0.5, 2.0);
    // In uneven blocks, as audio arrives.
    for (std::size_t at = 0; at < samples.size(); at += 777)
        waterfall.process(samples.data() + at, std::min<std::size_t>(777, samples.size() - at));
    const auto rows = waterfall.takeRows();
    ASSERT_NEAR(static_cast<double>(rows.size()), 20.0, 1.0);  // a tenth of a second is not whole samples at 11025 Hz
    // The first call took the rows out, so a second one without new samples finds none.
    EXPECT_TRUE(waterfall.takeRows().empty());
    const std::vector<float>& row = rows.back();
    ASSERT_EQ(row.size(), waterfall.columns());
    const auto peak = static_cast<double>(std::max_element(row.begin(), row.end()) - row.begin());
    const double binHz = waterfall.toneOf(1) - waterfall.toneOf(0);
    EXPECT_LT(binHz, 11.0);
    EXPECT_NEAR(waterfall.toneOf(peak), hz, binHz);
    EXPECT_NEAR(waterfall.columnOf(hz), peak, 1.0);
    EXPECT_NEAR(*std::max_element(row.begin(), row.end()), 20 * std::log10(0.5), 1.5);
    // The dark column lies 600 Hz away, downwards for a tone above 1500 Hz: 2990 Hz is checked at
    // 2390, 700 Hz at 1300.
    const auto far = static_cast<std::size_t>(waterfall.columnOf(hz > 1500 ? hz - 600 : hz + 600));
    EXPECT_LT(row[far], -80.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, WaterfallToneTest,
    testing::Values(ToneCase{"Rate8000At700Hz", 8000, 700}, ToneCase{"Rate8000AtTheBandsTop", 8000, 2990},
                    ToneCase{"Rate11025BetweenBins", 11025, 1234.5}, ToneCase{"Rate44100At600Hz", 44100, 600},
                    ToneCase{"Rate48000At800Hz", 48000, 800}, ToneCase{"Rate48000At2500Hz", 48000, 2500}),
    test::CaseName());

TEST(WaterfallTest, SilenceIsFlooredAndTonesOutsideThePassbandAreClamped)
{
    Waterfall waterfall(8000, 200, 3000);
    const std::vector<float> silence(8000, 0.0f);
    waterfall.process(silence.data(), silence.size());
    for (const auto& row : waterfall.takeRows())
        for (const float level : row) EXPECT_EQ(level, -150.0f);
    // 50 Hz lies below the 200 Hz limit and gives the first column, 3500 Hz lies above 3000 and
    // gives the last, so a result can index a row.
    EXPECT_EQ(waterfall.columnOf(50), 0.0);
    EXPECT_EQ(waterfall.columnOf(3500), static_cast<double>(waterfall.columns() - 1));
    EXPECT_LE(waterfall.toneOf(0), 200.0);
    EXPECT_GE(waterfall.toneOf(static_cast<double>(waterfall.columns() - 1)), 3000.0);
}

}  // namespace
}  // namespace qualt1::morse
