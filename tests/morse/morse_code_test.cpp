// The decoder's Morse table against the recommendation's, written out on its own for the tests: the letters that
// carry every telemetry value (T A U V 4 E 6 B) and the marker's (H I D Q L 1 X) above all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "itu_morse.h"
#include "morse_code.h"

namespace qualt1::morse {
namespace {

class MorseTableTest : public testing::TestWithParam<char> {};

TEST_P(MorseTableTest, AsTheRecommendationHasIt)
{
    const char c = GetParam();
    EXPECT_EQ(codeOf(c), test::ituCode(c));
    EXPECT_EQ(characterOf(test::ituCode(c)), c);
    // Keyed length: each element, and a one-dot space between elements.
    int dots = 0;
    for (const char element : test::ituCode(c)) dots += (dots > 0 ? 1 : 0) + (element == '.' ? 1 : test::ituDashDots);
    EXPECT_EQ(keyedDots(c), dots);
}

INSTANTIATE_TEST_SUITE_P(Characters, MorseTableTest,
                         testing::ValuesIn(std::string("TAUV4E6BHIDQL1X0235789CFGJKMNOPRSWYZ/?.,=+-@")),
                         [](const testing::TestParamInfo<char>& row) {
                             const char c = row.param;
                             if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, c);
                             return "Sign" + std::to_string(static_cast<int>(c));
                         });

// The alphabet the decoder weighs is the recommendation's characters here, no more and no less; the timing
// constants are the recommendation's.
TEST(MorseTable, AlphabetAndTiming)
{
    std::string alphabetSorted(alphabet());
    std::string expected = "TAUV4E6BHIDQL1X0235789CFGJKMNOPRSWYZ/?.,=+-@";
    std::sort(alphabetSorted.begin(), alphabetSorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(alphabetSorted, expected);
    EXPECT_EQ(dashDots, test::ituDashDots);
    EXPECT_EQ(letterGapDots, test::ituLetterGapDots);
    EXPECT_EQ(wordGapDots, test::ituWordGapDots);
    EXPECT_EQ(codeOf('t'), codeOf('T'));  // either case
    EXPECT_TRUE(codeOf('!').empty());
}

}  // namespace
}  // namespace qualt1::morse
