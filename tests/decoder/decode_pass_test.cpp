/*
 * Runs whole texts through decodetext and checks the two things that come out: the frames left in
 * a FrameStore and the entries handed to an optional sink. A text is split at CR LF, each line is
 * normalised and gives one entry, and a line of 29 characters beginning with A or B also becomes a
 * numbered frame. Its two-character fields become volts and then scaled readings in the slots of a
 * record. Counts belong to the latest pass, while records outlive it, so tests that decode twice
 * see both effects.
 */
#include "decode_pass.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pair_value.h"

namespace qualt1 {
namespace {

// The marker and the blanks drop out, which leaves 29 characters: the kind, two for the mode,
// twelve pairs and the closing XX.
const std::string workedExample = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";

// Gives a frame only if mode has two characters and pairs has 24: 1 + 2 + 24 + 2 = 29. A blank in
// either is removed later and makes the line too short.
std::string frameLine(char kind, const std::string& mode, const std::string& pairs)
{
    std::string line(1, kind);
    line.append(mode).append(pairs).append("XX");
    return line;
}
std::string chA(const std::string& mode, const std::string& pairs = "TTTTTTTTTTTTTTTTTTTTTTTT")
{
    return frameLine('A', mode, pairs);
}
std::string chB(const std::string& mode, const std::string& pairs = "TTTTTTTTTTTTTTTTTTTTTTTT")
{
    return frameLine('B', mode, pairs);
}

// A store and the entries of its passes, as the window uses them.
class DecodeTest : public testing::Test {
protected:
    // Clears the entries but not the store, so a second call shows what a new pass does to the
    // records of the one before. The sink receives views, so each entry is copied into a string of
    // its own.
    void decode(const std::string& text)
    {
        entries.clear();
        decodetext(text, store, [this](std::string_view entry) { entries.emplace_back(entry); });
    }
    // Numbers start at 1. The pointer is dereferenced unchecked, and framesA gives null for 0 and
    // 101, so a test must know that the record exists before it asks for it.
    const FrameRecord& a(std::size_t n) const { return *store.framesA(n); }
    const FrameRecord& b(std::size_t n) const { return *store.framesB(n); }

    FrameStore store;
    std::vector<std::string> entries;
};

TEST_F(DecodeTest, WorkedExampleEndToEnd)
{
    decode(workedExample);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], "29  A45TAUT4T6TABBBTTUA4A6ATUUUXX");
    EXPECT_EQ(store.countA(), 1u);
    EXPECT_EQ(store.countB(), 0u);
    const FrameRecord& r = a(1);
    EXPECT_EQ(r[0], 45);
    // TA is pair 1, which reads 0.03968254 V. The comparisons are exact, so the order of
    // multiplying and dividing in the program matters down to the last bit.
    EXPECT_EQ(r[1], 0.03968254 * 1000 / (0.01 * 200));
    EXPECT_EQ(r[1], 19.84127);
    EXPECT_EQ(r[2], 0.63492063 * 369 / 249);
    EXPECT_EQ(r[3], 1.26984127 * 459 / 249);
    EXPECT_EQ(r[4], 1360.5442142857141);
    EXPECT_EQ(r[5], 0.5952381 * 369 / 249);
    EXPECT_EQ(r[6], 2.5 * 369 / 249);
    // Slots 7, 8 and 12 hold volts times 100 less 50: TT at 0 V gives -50, and UA at 0.67460317 V
    // gives 17.460317.
    EXPECT_EQ(r[7], -50);
    EXPECT_EQ(r[8], 17.460317000000003);   // UA: pair 17, 0.67460317 V
    EXPECT_EQ(r[12], 21.428570999999998);  // UU: pair 18, 0.71428571 V
    // An A frame leaves the twelve slots of the other kind at zero.
    for (std::size_t s = 13; s <= 24; ++s) EXPECT_EQ(r[s], 0) << s;
}

struct FrameLineCase {
    const char* name;
    std::string line;
    bool frame;
};

class FrameLineTest : public testing::TestWithParam<FrameLineCase> {};

TEST_P(FrameLineTest, OnlyNormalisedLinesOfTwentyNineCharactersStartingWithAOrB)
{
    FrameStore store;
    std::vector<std::string> entries;
    decodetext(GetParam().line, store, [&](std::string_view e) { entries.emplace_back(e); });
    // The sum covers both kinds, so one check serves lines that begin with A and lines that begin
    // with B.
    EXPECT_EQ(store.countA() + store.countB(), GetParam().frame ? 1u : 0u);
    // A line that is no frame still gives its entry.
    EXPECT_EQ(entries.size(), 1u);
}

// Length is counted in characters after normalising. Without its XX the worked frame has 27, so é
// and € bring it to 29 characters although it takes 32 bytes, while é alone gives 29 bytes but
// only 28 characters and is refused. A tab is not a blank and counts. The last two characters need
// not be XX, as the B line ending in 12 shows.
INSTANTIATE_TEST_SUITE_P(
    Lines, FrameLineTest,
    testing::Values(
        FrameLineCase{"Worked", workedExample, true},
        FrameLineCase{"BlanksBetweenPairs", "A 4 5 T A U T 4 T 6 T A B B B T T U A 4 A 6 A T U U U X X", true},
        FrameLineCase{"LowerCase", "a45taut4t6tabbbttua4a6atuuuxx", true},
        FrameLineCase{"MarkerAfterFrame", "A45TAUT4T6TABBBTTUA4A6ATUUUXX hi hi de qualt1", true},
        FrameLineCase{"ChB", "b10 tt tt tt tt tt tt tt tt tt tt tt tt 12", true},
        FrameLineCase{"TwentyEight", "A45TAUT4T6TABBBTTUA4A6ATUUUX", false},
        FrameLineCase{"Thirty", "A45TAUT4T6TABBBTTUA4A6ATUUUXXX", false},
        FrameLineCase{"OtherFirstCharacter", "C45TAUT4T6TABBBTTUA4A6ATUUUXX", false},
        FrameLineCase{"TabCounts", "A45TAUT4T6TABBBTTUA4A6ATUUUX\t", true},
        FrameLineCase{"TabMakesItThirty", "A45TAUT4T6TABBBTTUA4A6ATUUUXX\t", false},
        FrameLineCase{"MultiByteCharactersAreOneEach", "A45TAUT4T6TABBBTTUA4A6ATUUU\xc3\xa9\xe2\x82\xac", true},
        FrameLineCase{"InvalidBytesAreOneEach", "A45TAUT4T6TABBBTTUA4A6ATUUU\xff\xfe", true},
        FrameLineCase{"TwentyNineBytesButFewerCharacters", "A45TAUT4T6TABBBTTUA4A6ATUUU\xc3\xa9", false}),
    qualt1::test::CaseName());

TEST_F(DecodeTest, MultiByteCharacterInsideAFieldMakesOnlyThatFieldUnrecognised)
{
    // "é" takes the place of one character of channel 1's field; the other fields keep their positions.
    decode("A45T\xc3\xa9UT4T6TABBBTTUA4A6ATUUUXX");
    // Stops the test here if no frame was stored, since a(1) below would have nothing to refer to.
    ASSERT_EQ(store.countA(), 1u);
    EXPECT_EQ(a(1)[1], 0);
    EXPECT_EQ(a(1)[2], 0.63492063 * 369 / 249);
    EXPECT_EQ(entries[0], "29  A45T\xc3\xa9UT4T6TABBBTTUA4A6ATUUUXX");
}

struct ModeNumberCase {
    std::string field;
    double mode;
};

class ModeNumberTest : public testing::TestWithParam<ModeNumberCase> {};

TEST_P(ModeNumberTest, ReadAsANumericPrefix)
{
    const ModeNumberCase& c = GetParam();
    const double read = readModeNumber(c.field);
    EXPECT_EQ(read, c.mode);
    // -0.0 compares equal to 0, so the sign needs a check of its own: "-0" keeps its minus, but
    // "-T", with no figure after the sign, gives plain zero.
    EXPECT_EQ(std::signbit(read), std::signbit(c.mode)) << c.field;

    // The same field is read again as part of a whole frame, to show that the stored mode agrees
    // with the direct call.
    FrameStore store;
    decodetext(chA(c.field), store);
    ASSERT_EQ(store.countA(), 1u);
    EXPECT_EQ((*store.framesA(1))[0], c.mode);
}

// Reading stops at the first character that cannot continue the number: "4T" gives 4, "5-" gives
// 5, and "1E" gives 1 because no exponent is taken. A leading tab is not skipped, so "\t5" gives
// 0. Each field has two characters and no blank, or the line built from it would not be a frame.
INSTANTIATE_TEST_SUITE_P(Fields, ModeNumberTest,
                         testing::Values(ModeNumberCase{"45", 45}, ModeNumberCase{"4T", 4}, ModeNumberCase{"TT", 0},
                                         ModeNumberCase{"-0", -0.0}, ModeNumberCase{".5", 0.5},
                                         ModeNumberCase{"-5", -5}, ModeNumberCase{"+5", 5}, ModeNumberCase{"5.", 5},
                                         ModeNumberCase{"5-", 5}, ModeNumberCase{"-.", 0}, ModeNumberCase{"..", 0},
                                         ModeNumberCase{"-T", 0}, ModeNumberCase{"\t5", 0}, ModeNumberCase{"05", 5},
                                         ModeNumberCase{"1E", 1}));

TEST_F(DecodeTest, StoreKeepsTheFieldsAsReceived)
{
    EXPECT_EQ(store.frame(FrameKind::A, 1), nullptr);  // nothing read yet
    decode("A45TAXZ4T6TABBBTTUA4A6ATU\xc3\xa9UXX");
    const Frame* frame = store.frame(FrameKind::A, 1);
    ASSERT_NE(frame, nullptr);
    // unrecognised counts channels from 1 while fields is indexed from 0, so channel 2 is
    // fields[1] and channel 12 is fields[11].
    EXPECT_FALSE(frame->unrecognised(1));
    EXPECT_TRUE(frame->unrecognised(2));
    EXPECT_EQ(frame->fields[1].text(), "XZ");
    EXPECT_TRUE(frame->unrecognised(12));
    EXPECT_EQ(frame->fields[11].text(), "\xc3\xa9U");
    EXPECT_TRUE(frame->anyUnrecognised());
    EXPECT_EQ(store.frame(FrameKind::A, 101), nullptr);
}

TEST_F(DecodeTest, KindsCountIndependently)
{
    // The third line holds the second A frame, so it is a(2): a number is the place among frames
    // of one kind, not the place in the text.
    decode(chA("01") + "\r\n" + chB("02") + "\r\n" + chA("03"));
    EXPECT_EQ(store.countA(), 2u);
    EXPECT_EQ(store.countB(), 1u);
    EXPECT_EQ(a(1)[0], 1);
    EXPECT_EQ(a(2)[0], 3);
    EXPECT_EQ(b(1)[0], 2);
}

TEST_F(DecodeTest, ChBFrameFillsSlotsThirteenToTwentyFour)
{
    decode(chB("45", "TAUT4T6TABBBTTUA4A6ATUUU"));
    const FrameRecord& r = b(1);
    // Channel n of a B frame goes to slot n + 12 with the scaling that channel n has in an A
    // frame: TA, the first pair, gives 19.84127 in slot 13, as it does in slot 1 of the worked
    // example.
    EXPECT_EQ(r[13], 19.84127);
    EXPECT_EQ(r[16], 1360.5442142857141);
    EXPECT_EQ(r[19], -50);
    for (std::size_t s = 1; s <= 12; ++s) EXPECT_EQ(r[s], 0) << s;
}

TEST_F(DecodeTest, AllFieldsUnrecognisedReadZeroVolts)
{
    decode(chA("45", "XZXZXZXZXZXZXZXZXZXZXZXZ"));
    const FrameRecord& r = a(1);
    for (std::size_t s = 1; s <= 12; ++s) {
        // An unrecognised field counts as 0 V, not as a missing value, so the three slots with an
        // offset show -50 and the others 0.
        const bool temperature = s == 7 || s == 8 || s == 12;
        EXPECT_EQ(r[s], temperature ? -50 : 0) << s;
    }
}

TEST_F(DecodeTest, CountGoesOnPastOneHundredWhileOnlyOneHundredAreStored)
{
    std::string text;
    for (int i = 1; i <= 101; ++i) {
        // The separator goes between lines only, because a CR LF at the end would add an empty
        // last line and so a 102nd entry.
        if (i > 1) text += "\r\n";
        char mode[3];
        std::snprintf(mode, sizeof mode, "%02d", i < 100 ? i : 99);
        text += chA(mode);
    }
    decode(text);
    EXPECT_EQ(store.countA(), 101u);
    EXPECT_EQ(a(1)[0], 1);
    EXPECT_EQ(a(100)[0], 99);
    // The 101st frame is counted and has its entry, but has no record. A loop up to countA must
    // therefore also stop at 100.
    EXPECT_EQ(store.framesA(101), nullptr);
    EXPECT_EQ(store.framesA(0), nullptr);
    EXPECT_EQ(entries.size(), 101u);
}

TEST_F(DecodeTest, ShorterPassLowersCountsButKeepsHigherRecords)
{
    decode(chA("01") + "\r\n" + chA("02") + "\r\n" + chA("03") + "\r\n" + chB("10"));
    decode(chA("45"));
    // The second pass counts afresh and overwrites record 1 only. Records 2 and 3 and the B record
    // are left from the first pass, so the count, not the presence of a record, tells what belongs
    // to the latest text.
    EXPECT_EQ(store.countA(), 1u);
    EXPECT_EQ(store.countB(), 0u);
    EXPECT_EQ(a(1)[0], 45);
    EXPECT_EQ(a(2)[0], 2);
    EXPECT_EQ(a(3)[0], 3);
    EXPECT_EQ(b(1)[0], 10);
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
};

class LineSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitTest, LinesSplitOnlyAtCrLf)
{
    FrameStore store;
    std::vector<std::string> entries;
    decodetext(GetParam().text, store, [&](std::string_view e) { entries.emplace_back(e); });
    EXPECT_EQ(entries, GetParam().entries);
}

// An entry is the character count, two blanks and the normalised line, so an empty line reads "0
// ". Only the CR directly before an LF belongs to the separator: "a\r\r\nb" keeps its first CR,
// which counts as the second character of "2  A\r".
INSTANTIATE_TEST_SUITE_P(Texts, LineSplitTest,
                         testing::Values(SplitCase{"EmptyTextHasNoLines", "", {}},
                                         SplitCase{"NoCrLfIsOneLine", "ab c", {"3  ABC"}},
                                         SplitCase{"TrailingCrLfGivesAnEmptyLastLine", "ab\r\n", {"2  AB", "0  "}},
                                         SplitCase{"LoneCrAndLfDoNotSplit", "a\rb\nc", {"5  A\rB\nC"}},
                                         SplitCase{"EmptyLinesBetween", "a\r\n\r\nb", {"1  A", "0  ", "1  B"}},
                                         SplitCase{"CrCrLf", "a\r\r\nb", {"2  A\r", "1  B"}},
                                         SplitCase{"MarkerOnlyLineIsEmpty", "hi hi de qualt1", {"0  "}}),
                         qualt1::test::CaseName());

TEST(DecodeText, WorksWithoutASink)
{
    FrameStore store;
    decodetext(workedExample + "\r\n" + workedExample, store);
    EXPECT_EQ(store.countA(), 2u);
}

struct MisheardCase {
    const char* name;
    std::string line;
    bool nearlyAFrame;
};

class MisheardFrameTest : public testing::TestWithParam<MisheardCase> {};

// Lines within reach of a frame that reception spoiled are told apart from frames and from other text, as each
// line is read.
TEST_P(MisheardFrameTest, LinesLikeAFrameButNotOneAreMarked)
{
    FrameStore store;
    std::vector<ReadLine> lines;
    std::vector<std::string> texts;
    // This sink takes a ReadLine instead of a view of the entry. The text is copied into texts,
    // and the checks below use that copy.
    decodetext(GetParam().line, store, [&](const ReadLine& line) {
        lines.push_back(line);
        texts.emplace_back(line.text);
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].nearlyAFrame, GetParam().nearlyAFrame) << texts[0];
    // Characters and bytes agree here because the cases are plain ASCII; a case with a multi-byte
    // character would fail this check.
    EXPECT_EQ(lines[0].characters, texts[0].size());
}

// Length alone does not decide. The line with a missed letter and the CQ line both have 28
// characters, yet only the first is marked. A line of 29 may be marked too, when its first letter
// is misread as N. Five characters too few (24) or too many (34) put even a line full of good
// pairs out of reach.
INSTANTIATE_TEST_SUITE_P(
    Lines, MisheardFrameTest,
    testing::Values(MisheardCase{"AFrameIsAFrame", workedExample, false},
                    MisheardCase{"ALetterMissed", "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU U XX", true},
                    MisheardCase{"ALetterSplit", "A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UEU XX", true},
                    MisheardCase{"AKindLetterMisread", "HI HI DE QUALT1 N45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX",
                                 true},
                    MisheardCase{"ADoubtfulFrame", "HI HI DE QUALT1 ??5 ?? UT 4T 6T AB BB TT UA 4A 6A TU UU XX", true},
                    MisheardCase{"NothingOfItRead", "??? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? XX", true},
                    MisheardCase{"AModeFigureMissed", "A4 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", true},
                    MisheardCase{"FiveShort", "A45 TA UT 4T 6T AB BB TT UA 4A 6 XX", false},
                    MisheardCase{"FiveLong", "A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX TATAT", false},
                    MisheardCase{"WordsOfAQso", "CQ CQ DE DL1ABC DL1ABC DL1ABC PSE K", false},
                    MisheardCase{"BeginsLikeAFrameButIsText", "ABOUT FIVE WORDS OF PLAIN TEXT", false}),
    qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1
