/*
 * Checks how a pair of cut-number characters becomes a voltage. The characters t a u v 4 e 6 b
 * stand for the digits 0 to 7, a pair is a two-digit number in base eight, and 63 corresponds to
 * 2.5 V. The table of 64 readings serves both the lookup by text and the lookup by index, and
 * other texts must read as zero.
 */
#include "pair_value.h"

#include <gtest/gtest.h>

#include <string>

namespace qualt1 {
namespace {

struct PairCase {
    const char* pair;
    double volts;
};

// (8 * high + low) * 2.5 / 63, rounded to 8 decimals, worked out independently of the program.
constexpr PairCase pairCases[] = {
    {"tt", 0},          {"ta", 0.03968254}, {"tu", 0.07936508}, {"tv", 0.11904762}, {"t4", 0.15873016},
    {"te", 0.1984127},  {"t6", 0.23809524}, {"tb", 0.27777778}, {"at", 0.31746032}, {"aa", 0.35714286},
    {"au", 0.3968254},  {"av", 0.43650794}, {"a4", 0.47619048}, {"ae", 0.51587302}, {"a6", 0.55555556},
    {"ab", 0.5952381},  {"ut", 0.63492063}, {"ua", 0.67460317}, {"uu", 0.71428571}, {"uv", 0.75396825},
    {"u4", 0.79365079}, {"ue", 0.83333333}, {"u6", 0.87301587}, {"ub", 0.91269841}, {"vt", 0.95238095},
    {"va", 0.99206349}, {"vu", 1.03174603}, {"vv", 1.07142857}, {"v4", 1.11111111}, {"ve", 1.15079365},
    {"v6", 1.19047619}, {"vb", 1.23015873}, {"4t", 1.26984127}, {"4a", 1.30952381}, {"4u", 1.34920635},
    {"4v", 1.38888889}, {"44", 1.42857143}, {"4e", 1.46825397}, {"46", 1.50793651}, {"4b", 1.54761905},
    {"et", 1.58730159}, {"ea", 1.62698413}, {"eu", 1.66666667}, {"ev", 1.70634921}, {"e4", 1.74603175},
    {"ee", 1.78571429}, {"e6", 1.82539683}, {"eb", 1.86507937}, {"6t", 1.9047619},  {"6a", 1.94444444},
    {"6u", 1.98412698}, {"6v", 2.02380952}, {"64", 2.06349206}, {"6e", 2.1031746},  {"66", 2.14285714},
    {"6b", 2.18253968}, {"bt", 2.22222222}, {"ba", 2.26190476}, {"bu", 2.3015873},  {"bv", 2.34126984},
    {"b4", 2.38095238}, {"be", 2.42063492}, {"b6", 2.46031746}, {"bb", 2.5},
};

class PairValueTest : public testing::TestWithParam<PairCase> {};

TEST_P(PairValueTest, EveryCaseGivesTheRoundedReading)
{
    const PairCase& c = GetParam();
    std::string upper = c.pair;
    // The figures 4 and 6 lie outside the letter range and stay as they are, so for a pair such as
    // "44" the three spellings are the same.
    for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    std::string mixed = c.pair;
    mixed[0] = upper[0];
    // The comparison is exact: strval must return the double nearest to the value rounded to 8
    // decimals, not the unrounded quotient.
    EXPECT_EQ(strval(c.pair), c.volts);
    EXPECT_EQ(strval(upper), c.volts);
    EXPECT_EQ(strval(mixed), c.volts);
}

// The pairs consist of letters and figures and differ from each other, so they can serve as test
// names.
INSTANTIATE_TEST_SUITE_P(AllSixtyFourPairs, PairValueTest, testing::ValuesIn(pairCases),
                         [](const testing::TestParamInfo<PairCase>& p) { return std::string(p.param.pair); });

TEST(PairValue, IndexIsHighDigitTimesEightPlusLowDigit)
{
    // The place in pairCases is the expected index, so the rows must keep their order: "ua" is 2 *
    // 8 + 1 = 17 and stands at place 17, with 17 * 2.5 / 63 = 0.67460317.
    for (int i = 0; i < pairCount; ++i) {
        EXPECT_EQ(pairIndex(pairCases[i].pair), i) << pairCases[i].pair;
        EXPECT_EQ(pairValue(i), pairCases[i].volts);
    }
}

class UnrecognisedPairTest : public testing::TestWithParam<std::string> {};

TEST_P(UnrecognisedPairTest, ReadsZero)
{
    EXPECT_EQ(strval(GetParam()), 0.0);
    // A reading of zero does not tell an unrecognised text from "tt", which is truly 0 V; the
    // index does, being -1 here and 0 there.
    EXPECT_EQ(pairIndex(GetParam()), -1);
}

// Length is judged in bytes: "é" alone has two but neither is a digit, and "té" has three. The
// last text is given its length explicitly, because a plain literal would end at the null byte and
// repeat the case "t".
INSTANTIATE_TEST_SUITE_P(OtherTexts, UnrecognisedPairTest,
                         testing::Values("0t", "t1", "2t", "t3", "5t", "t7", "8t",
                                         "t9",                    // figures that are not cut numbers
                                         "dt", "tn", "t ", " t",  // other cut letters, a blank
                                         "", "t", "ttt", "tta",   // not two characters long
                                         "t\xc3\xa9", "\xc3\xa9", "\xff\xfe", std::string("t\0", 2)));

}  // namespace
}  // namespace qualt1
