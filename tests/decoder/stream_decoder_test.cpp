/*
 * Feeds text to StreamDecoder in pieces of many sizes and checks that frames and diagnostic
 * entries do not depend on where the cuts fall, and that the memory held stays bounded for lines
 * of many megabytes. The decoder calls one handler per frame and, if given a second, passes it the
 * entries, possibly in several parts. A line ends at a line feed; finish completes a last line
 * that has none.
 */
#include "stream_decoder.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "line_normaliser.h"

namespace qualt1 {
namespace {

using qualt1::test::PrintTo;

// Everything the decoder reports for a text fed in pieces of the given size.
std::string decodeInPieces(const std::string& text, std::size_t piece, bool entries)
{
    std::string out;
    // Left empty when entries is false, so the decoder is also tried without an entry handler.
    StreamDecoder::EntryHandler onEntry;
    if (entries)
        onEntry = [&](std::string_view part, bool entryEnds) {
            // The bar is added only where an entry ends, so the result is the same however the
            // decoder divides an entry into parts. Frames go into the same string, so their order
            // relative to the entries is compared as well.
            out.append(part);
            if (entryEnds) out += '|';
        };
    StreamDecoder decoder([&](const NumberedFrame& f) { appendCsvRow(out, f); }, onEntry);
    for (std::size_t i = 0; i < text.size(); i += piece) decoder.feed(std::string_view(text).substr(i, piece));
    decoder.finish();
    return out;
}

TEST(StreamDecoder, ChunkBoundariesAnywhereGiveTheSameResult)
{
    // The small pieces cut between CR and LF, inside the marker and inside the euro sign. The last
    // line ends in a lone CR, so finish has to complete it.
    const std::string text =
        "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\r\n"
        "b10 tt tt tt tt tt tt tt tt tt tt tt tt 12\r\r\n"
        "x\ry\n\n"
        "A15BBBBBBBBBBBBBBBBBBBBBBBBQQ\r\n"
        "hi hi de qualt1 A45TAUT4T6TABBBTTUA4A6ATUUU\xe2\x82\xac\xe2\x82\xac\r";
    for (bool entries : {false, true}) {
        const std::string whole = decodeInPieces(text, text.size(), entries);
        for (std::size_t piece = 1; piece < 40; ++piece)
            EXPECT_EQ(decodeInPieces(text, piece, entries), whole) << "pieces of " << piece;
    }
    // The other checks compare the decoder only with itself; this one shows that the first frame
    // really came out, with kind A and mode 45.
    EXPECT_EQ(decodeInPieces(text, text.size(), false).substr(0, 8), "A,1,1,45");
}

TEST(StreamDecoder, VeryLongLineIsNotAFrameAndKeepsMemoryBounded)
{
    std::uint64_t frames = 0;
    StreamDecoder decoder([&](const NumberedFrame& f) {
        EXPECT_EQ(f.line, 2u) << "only the short line is a frame";
        ++frames;
    });
    // The long line begins with A as a frame does, so its length has to rule it out.
    const std::string block(1 << 16, 'A');
    std::size_t held = 0;
    for (int i = 0; i < 256; ++i) {  // one 16 MiB line
        decoder.feed(block);
        held = std::max(held, decoder.heldBytes());
    }
    // A frame's worth of the line and the piece being read, not the 16 MiB line.
    EXPECT_LT(held, 4 * block.size());
    // The line feed ends the long line. The frame after it has no line feed and is reported at
    // finish.
    decoder.feed("\nB10TTTTTTTTTTTTTTTTTTTTTTTTXX");
    decoder.finish();
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(decoder.lines(), 2u);

    frames = 0;
    StreamDecoder counting([&](const NumberedFrame&) { ++frames; });
    // These 256 pieces hold 6144 bytes of markers and nothing else, so the line that remains is
    // just the 29 characters of the frame.
    for (int i = 0; i < 256; ++i) counting.feed("HIHIDEQUALT1HIHIDEQUALT1");
    counting.feed("B10TTTTTTTTTTTTTTTTTTTTTTTTXX\n");
    counting.finish();
    EXPECT_EQ(frames, 1u);  // markers are removed however long the line is
    EXPECT_EQ(counting.lines(), 1u);
}

struct LongLineCase {
    const char* name;
    std::string unit;  // repeated to make the line
    std::size_t bytes;
};

class LongDiagnosticLineTest : public testing::TestWithParam<LongLineCase> {};

// A line longer than memory should hold still gets its exact diagnostic entry, through a temporary file, while
// the decoder's own memory stays bounded.
TEST_P(LongDiagnosticLineTest, ExactEntryInBoundedMemory)
{
    const LongLineCase& c = GetParam();
    std::string line;
    while (line.size() < c.bytes) line += c.unit;
    std::string entry;
    int ends = 0;
    std::size_t held = 0;
    StreamDecoder decoder([](const NumberedFrame&) {},
                          [&](std::string_view part, bool entryEnds) {
                              entry.append(part);
                              ends += entryEnds ? 1 : 0;
                          });
    // The piece size is odd, so with two-byte characters every second piece begins in the middle
    // of one.
    for (std::size_t i = 0; i < line.size(); i += 65543) {
        decoder.feed(std::string_view(line).substr(i, 65543));
        // Measured after each piece, because the peak matters and not what is held at the end.
        held = std::max(held, decoder.heldBytes());
    }
    // The short second line shows that the decoder starts afresh after a long one.
    decoder.feed("\nnext\n");
    EXPECT_LT(held, 3 * StreamDecoder::spillBytes);
    LineNormaliser whole;
    whole.normalise(line);
    const std::string expected = std::string(whole.entry()) + "4  NEXT";
    EXPECT_EQ(ends, 2);
    ASSERT_EQ(entry.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure prints 40 bytes instead of megabytes.
    EXPECT_TRUE(entry == expected) << entry.substr(0, 40);
}

// In the case of invalid bytes no sequence is ever completed, so each byte counts as a character.
// The marker case needs 20 MiB because only 7 of its 24 bytes per unit remain, which leaves a
// little under 6 MiB of text.
INSTANTIATE_TEST_SUITE_P(Lines, LongDiagnosticLineTest,
                         testing::Values(LongLineCase{"Ascii", "abcdefghij ", 9 << 20},
                                         LongLineCase{"TwoByteCharacters", "\xc3\xa9", 7 << 20},
                                         LongLineCase{"ThreeByteCharactersOffByOne", "x\xe2\x82\xac\xe2\x82\xac",
                                                      6 << 20},
                                         LongLineCase{"InvalidBytes", "\xff\xc3\xe2\x82", 6 << 20},
                                         LongLineCase{"MarkersAcrossTheSpill", "ab hi hi de qualt1 cdefg", 20 << 20}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1
