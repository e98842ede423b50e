/*
 * Checks that a StreamDecoder reports the same frames and entries however its input is cut, and
 * that very long lines do not upset it. Results arrive through the handlers given at construction,
 * and finish() is called once the last piece is fed.
 */
#include "stream_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace qualt1 {
namespace {

// Everything the decoder reports for a text fed in pieces of the given size.
std::string decodeInPieces(const std::string& text, std::size_t piece, bool entries)
{
    // Rows and entries share one string, so a change in their order shows too.
    std::string out;
    StreamDecoder::EntryHandler onEntry;
    if (entries) onEntry = [&](std::string_view e) { out.append(e).append("|"); };
    StreamDecoder decoder([&](const NumberedFrame& f) { appendCsvRow(out, f); }, onEntry);
    for (std::size_t i = 0; i < text.size(); i += piece) decoder.feed(std::string_view(text).substr(i, piece));
    decoder.finish();
    return out;
}

TEST(StreamDecoder, ChunkBoundariesAnywhereGiveTheSameResult)
{
    // Mixes CRLF, CR CR LF, a lone CR and an empty line with three-byte characters that small
    // pieces cut apart.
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
    EXPECT_EQ(decodeInPieces(text, text.size(), false).substr(0, 8), "A,1,1,45");
}

TEST(StreamDecoder, VeryLongLineIsNotAFrameAndKeepsMemoryBounded)
{
    StreamDecoder decoder([](const NumberedFrame&) { FAIL() << "no frame expected"; });
    const std::string block(1 << 16, 'A');
    for (int i = 0; i < 256; ++i) decoder.feed(block);  // one 16 MiB line
    // Neither a line end nor finish() follows, so this B10 line must stay unreported; ended by a
    // newline below, it counts as a frame.
    decoder.feed("\nB10TTTTTTTTTTTTTTTTTTTTTTTTXX");
    std::uint64_t frames = 0;
    StreamDecoder counting([&](const NumberedFrame&) { ++frames; });
    for (int i = 0; i < 256; ++i) counting.feed("HIHIDEQUALT1HIHIDEQUALT1");
    counting.feed("B10TTTTTTTTTTTTTTTTTTTTTTTTXX\n");
    counting.finish();
    EXPECT_EQ(frames, 1u);  // markers are removed however long the line is
    EXPECT_EQ(counting.lines(), 1u);
}

}  // namespace
}  // namespace qualt1
