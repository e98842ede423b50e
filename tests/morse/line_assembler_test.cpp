// Decoded symbols become lines of text, a line that reads as a beacon frame gets the beacon's word gaps, and
// the beacon's marker and frame are found in a line.
#include "line_assembler.h"

#include <gtest/gtest.h>

#include "beacon_line.h"

#include "case_name.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

struct GapCase {
    const char* name;
    const char* line;
    const char* spaced;
};

class BeaconWordGapTest : public testing::TestWithParam<GapCase> {};

// A frame line gets the beacon's word gaps whatever gaps were heard; other lines stay as they are.
TEST_P(BeaconWordGapTest, FrameLinesAreSpacedLikeTheBeacon)
{
    EXPECT_EQ(withBeaconWordGaps(GetParam().line), GetParam().spaced);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BeaconWordGapTest,
    testing::Values(
        GapCase{"NoGaps", "HIHIDEQUALT1A45TAUT4T6TABBBTTUA4A6ATUUUXX",
                "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX"},
        GapCase{"SomeGaps", "HI HIDE QUALT1 A45TAUT 4T6TABBBTTUA4A6ATUUUXX",
                "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX"},
        GapCase{"WithoutMarker", "B10VE64EB4AATTBUV6EEEB4VVAAXX", "B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX"},
        GapCase{"TwoMarkers", "HIHIDEQUALT1HIHIDEQUALT1A45TAUT4T6TABBBTTUA4A6ATUU?XX",
                "HI HI DE QUALT1 HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU U? XX"},
        GapCase{"OneShort", "HIHIDEQUALT1A45TAUT4T6TABBBTTUA4A6ATUUXX", "HIHIDEQUALT1A45TAUT4T6TABBBTTUA4A6ATUUXX"},
        GapCase{"NotAKind", "CQCQDEQUALT1CQCQDEQUALT1CQCQDEQU", "CQCQDEQUALT1CQCQDEQUALT1CQCQDEQU"},
        GapCase{"Text", "HI HI DE KD4YDD BEACON", "HI HI DE KD4YDD BEACON"}),
    qualt1::test::CaseName());

struct AssemblyCase {
    const char* name;
    const char* symbols;             // one symbol a character, each 0.5 s after the one before
    std::vector<std::string> lines;  // each line as "text@time"
    bool framed = false;             // the characters are a frame's that the decoder read as one
};

class LineAssemblerTest : public testing::TestWithParam<AssemblyCase> {};

// Symbols become lines: one blank between words, none at either end, a line at each pause that ends a
// transmission, with the time of its first character; a pause without characters makes no line. Text read letter
// by letter that the frame decoder would take for a frame, though it holds a character no frame holds in its
// place, comes out over lines that are none, each with its own first character's time.
TEST_P(LineAssemblerTest, SymbolsBecomeLines)
{
    std::vector<std::string> lines;
    LineAssembler assembler([&lines](const std::string& line, double time, const HeardFrame*) {
        char at[32];
        std::snprintf(at, sizeof at, "@%.1f", time);
        lines.push_back(line + at);
    });
    double time = 0;
    for (const char* c = GetParam().symbols; *c != 0; ++c, time += 0.5)
        assembler.add({*c, time, 1.0, GetParam().framed});
    assembler.finish();
    EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Symbols, LineAssemblerTest,
                         testing::Values(AssemblyCase{"OneWord", "CQ", {"CQ@0.0"}},
                                         AssemblyCase{"WordGapsBecomeOneBlank", "CQ  DE", {"CQ DE@0.0"}},
                                         AssemblyCase{"BlanksAtTheEndsGo", "  CQ  ", {"CQ@1.0"}},
                                         AssemblyCase{"PauseEndsALine", "CQ\nDE", {"CQ@0.0", "DE@1.5"}},
                                         AssemblyCase{"PausesWithoutCharactersMakeNoLine", "\n\nCQ\n\n", {"CQ@1.0"}},
                                         AssemblyCase{"NothingAtAll", "", {}},
                                         AssemblyCase{"FrameLineGetsTheBeaconsGaps",
                                                      "A45TAUT4T6TABBBTTUA4A6ATUUUXX",
                                                      {"A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX@0.0"}},
                                         AssemblyCase{"FrameReadAsAFrameGetsTheBeaconsGaps",
                                                      "A45TAUT4T6TABBBTTUA4A6ATUUUXX",
                                                      {"A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX@0.0"},
                                                      true},
                                         // Letters of noise and of a fading beacon's text that happen to be 29
                                         // once blanks are left out, with letters no frame holds (Z, X, G, M).
                                         AssemblyCase{"TextThatOnlyLooksLikeAFrameIsSplitAtABlank",
                                                      "A4VU6TVZXA4 VEG6MBTE6U4U4EKTUU",
                                                      {"A4VU6TVZXA4@0.0", "VEG6MBTE6U4U4EKTUU@6.0"}},
                                         AssemblyCase{"TextWithoutBlanksIsSplitInItsMiddle",
                                                      "AUASEA4UUA4UVTETE6AAUEITUUNVA",
                                                      {"AUASEA4UUA4UVT@0.0", "ETE6AAUEITUUNVA@7.0"}},
                                         AssemblyCase{"MarkersBeforeItAreLeftOutAsTheFrameDecoderDoes",
                                                      "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV MA XX",
                                                      {"HI HI DE QUALT1 B10 VE 64 EB@0.0",
                                                       "4A AT TB UV 6E EE B4 VV MA XX@14.5"}},
                                         // The same read as a frame is the decoder's reading, doubtful or not.
                                         AssemblyCase{"FrameReadAsAFrameIsNotSplit",
                                                      "B10 VE 64 EB 4A AT TB UV 6E EE B4 VV MA XX",
                                                      {"B10 VE 64 EB 4A AT TB UV 6E EE B4 VV MA XX@0.0"},
                                                      true}),
                         qualt1::test::CaseName());

struct BeaconLineCase {
    const char* name;
    const char* line;
    bool beacon;        // starts with the marker
    const char* frame;  // the frame it holds, blanks left out; empty for none
    std::size_t markers;
};

class BeaconLineTest : public testing::TestWithParam<BeaconLineCase> {};

// What every part that reads the decoder's lines takes for the beacon and its frame.
TEST_P(BeaconLineTest, MarkerAndFrameAreFound)
{
    const BeaconLineCase& c = GetParam();
    EXPECT_EQ(isBeaconLine(c.line), c.beacon);
    std::size_t markers = 99;
    EXPECT_EQ(beaconFrameOf(c.line, &markers), c.frame);
    EXPECT_EQ(markers, c.markers);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BeaconLineTest,
    testing::Values(BeaconLineCase{"FrameAfterTheMarker", "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX",
                                   true, "A45TAUT4T6TABBBTTUA4A6ATUUUXX", 1},
                    BeaconLineCase{"MarkerWithoutBlanks", "HIHIDEQUALT1B10VE64EB4AATTBUV6EEEB4VVAAXX", true,
                                   "B10VE64EB4AATTBUV6EEEB4VVAAXX", 1},
                    BeaconLineCase{"TwoMarkers",
                                   "HI HI DE QUALT1 HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", true,
                                   "A45TAUT4T6TABBBTTUA4A6ATUUUXX", 2},
                    BeaconLineCase{"FrameWithoutMarker", "A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", false,
                                   "A45TAUT4T6TABBBTTUA4A6ATUUUXX", 0},
                    BeaconLineCase{"MarkerThenAFrameCutShort", "HI HI DE QUALT1 A45 TA UT", true, "", 1},
                    BeaconLineCase{"MarkerThenNoKindLetter",
                                   "HI HI DE QUALT1 C45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", true, "", 1},
                    BeaconLineCase{"OtherText", "CQ CQ DE DL1ABC K", false, "", 0},
                    BeaconLineCase{"MarkerLaterInTheLine", "CQ HI HI DE QUALT1", false, "", 0}),
    qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
