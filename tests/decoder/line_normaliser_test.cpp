/*
 * Checks how a line is brought to its normal form: ASCII letters raised, blanks dropped, the
 * marker HIHIDEQUALT1 removed, and the remaining characters counted. LineNormaliser does this in
 * one call to normalise, or piece by piece through reset, feed and finish, and both ways must give
 * the same text and count. The shared cases run through both.
 */
#include "line_normaliser.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <string>

namespace qualt1 {
namespace {

struct NormaliseCase {
    const char* name;
    std::string line;
    std::string normalised;
    std::size_t characters;
};

class NormaliseTest : public testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseTest, OneShot)
{
    const NormaliseCase& c = GetParam();
    LineNormaliser normaliser;
    EXPECT_EQ(std::string(normaliser.normalise(c.line)), c.normalised);
    EXPECT_TRUE(normaliser.complete());
    EXPECT_EQ(normaliser.characters(), c.characters);
}

TEST_P(NormaliseTest, EverySplitIntoTwoAndThreePiecesGivesTheSameLine)
{
    const NormaliseCase& c = GetParam();
    LineNormaliser normaliser;
    // The bounds include both ends, so pieces may be empty, and markers and multi-byte characters
    // are cut at every place. A line of 3 bytes is tried in 10 ways.
    for (std::size_t i = 0; i <= c.line.size(); ++i) {
        for (std::size_t j = i; j <= c.line.size(); ++j) {
            // One normaliser serves all the splits, so without the reset the text of the previous
            // round would still be there.
            normaliser.reset();
            normaliser.feed(std::string_view(c.line).substr(0, i));
            normaliser.feed(std::string_view(c.line).substr(i, j - i));
            normaliser.feed(std::string_view(c.line).substr(j));
            // The last bytes fed may be the start of a marker or of a character, so the text is
            // compared only after finish.
            normaliser.finish();
            ASSERT_EQ(std::string(normaliser.text()), c.normalised) << "split at " << i << ", " << j;
            ASSERT_EQ(normaliser.characters(), c.characters);
        }
    }
}

// In "HIHIHIDEQUALT1" the match begun at the first letter fails at the fifth, and the marker is
// found from the third, leaving HI. Removal is a single pass, so a marker formed by joining the
// two sides of a removed one stays. Bytes that form no valid UTF-8 count one each: the overlong
// pair and the surrogate give 2 + 3 = 5. Some literals are broken before an "a" because a hex
// escape would take it as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Lines, NormaliseTest,
    testing::Values(NormaliseCase{"Empty", "", "", 0}, NormaliseCase{"LowerCaseIsRaised", "a45 ta ut", "A45TAUT", 7},
                    NormaliseCase{"OnlyBlanksAreRemovedTabsStay", " a\tb  c ", "A\tBC", 4},
                    NormaliseCase{"MarkerRemovedWhateverItsCaseAndSpacing", "hI hi De QuAlT 1a45", "A45", 3},
                    NormaliseCase{"MarkerRemovedEverywhere", "HIHIDEQUALT1 X HI HI DE QUALT1 Y HIHIDEQUALT1", "XY", 2},
                    NormaliseCase{"OnePassLeavesAMarkerThatARemovalJoins", "HIHIDE HIHIDEQUALT1 QUALT1", "HIHIDEQUALT1",
                                  12},
                    NormaliseCase{"PartialMarkerStays", "HIHIDEQUALT", "HIHIDEQUALT", 11},
                    NormaliseCase{"OverlappingStartOfMarker", "HIHIHIDEQUALT1", "HI", 2},
                    NormaliseCase{"NonAsciiLettersKeepTheirCase",
                                  "\xc3\xa9\xc3\x9f"
                                  "a",
                                  "\xc3\xa9\xc3\x9f"
                                  "A",
                                  3},
                    NormaliseCase{"EuroSignIsOneCharacter", "a\xe2\x82\xac", "A\xe2\x82\xac", 2},
                    NormaliseCase{"FourByteCharacter", "\xf0\x9f\x9b\xb0 x", "\xf0\x9f\x9b\xb0X", 2},
                    NormaliseCase{"InvalidBytesCountOneEach", "\xff\xfe a",
                                  "\xff\xfe"
                                  "A",
                                  3},
                    NormaliseCase{"TruncatedSequenceCountsByteByByte", "\xe2\x82 a",
                                  "\xe2\x82"
                                  "A",
                                  3},
                    NormaliseCase{"OverlongAndSurrogateAreInvalid", "\xc0\xaf\xed\xa0\x80", "\xc0\xaf\xed\xa0\x80", 5},
                    NormaliseCase{"CarriageReturnAndLineFeedStay", "a\rb\nc", "A\rB\nC", 5}),
    qualt1::test::CaseName());

TEST(LineNormaliser, LimitKeepsTheFirstBytesAndCountsTheRest)
{
    LineNormaliser normaliser(5);
    normaliser.reset();
    for (int i = 0; i < 1000; ++i) normaliser.feed("ab HIHIDE");
    normaliser.feed("QUALT1 cd");
    normaliser.finish();
    EXPECT_EQ(std::string(normaliser.text()), "ABHIH");
    EXPECT_FALSE(normaliser.complete());
    // Each of the 1000 pieces gives 8 bytes without blanks, and so does the last. The final HIHIDE
    // joins QUALT1 across two feeds into a marker of 12, so 8000 + 8 - 12 = 7996 bytes are counted
    // though only 5 are kept.
    EXPECT_EQ(normaliser.bytes(), 1000u * 8u + 8u - 12u);
}

TEST(LineNormaliser, LongLineInManyPiecesEqualsOneShot)
{
    std::string line;
    for (int i = 0; i < 500; ++i) line += "hi hi de qualt1 a45 ta ut \xe2\x82\xac";
    LineNormaliser whole;
    const std::string expected(whole.normalise(line));
    // The marker has 12 letters, so 11, 12 and 13 lie around its length, and 1 cuts everything.
    // The line has 500 times 29 = 14500 bytes, so even 4096 takes four pieces.
    for (std::size_t piece : {1u, 2u, 7u, 11u, 12u, 13u, 4096u}) {
        LineNormaliser streamed;
        for (std::size_t i = 0; i < line.size(); i += piece) streamed.feed(std::string_view(line).substr(i, piece));
        streamed.finish();
        EXPECT_EQ(std::string(streamed.text()), expected) << "pieces of " << piece;
        EXPECT_EQ(streamed.characters(), whole.characters());
    }
}

}  // namespace
}  // namespace qualt1
