// The fast normalisation paths against a plain reference, on random lines rich in blanks, markers and
// partial markers, of every length around the vector widths.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "blank_removal.h"
#include "line_normaliser.h"

namespace qualt1 {
namespace {

// Works in two steps for plainness. Blanks go first, because a marker may have blanks inside it;
// markers are then removed from left to right without looking back, so one formed by a removal
// stays.
std::string referenceNormalise(const std::string& line)
{
    std::string raised;
    for (const char c : line) {
        if (c == ' ') continue;
        raised += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    std::string out;
    for (std::size_t i = 0; i < raised.size();) {
        // Near the end compare sees fewer characters than the marker has and finds them unequal,
        // so a partial marker is copied out.
        if (raised.compare(i, beacon::markerWithoutBlanks.size(), beacon::markerWithoutBlanks) == 0) {
            i += beacon::markerWithoutBlanks.size();
        } else {
            out += raised[i++];
        }
    }
    return out;
}

std::string randomLine(std::mt19937& random, std::size_t length)
{
    // The characters {, ` and @ stand next to the letter ranges in ASCII, so a range test that is
    // off by one changes them and shows up.
    static const std::string pieces[] = {
        "hi hi de qualt1", "HIHIDEQUALT1", "HIHIDE", "QUALT1", "Q", "H", "1", " ", "  ", "a45", "TAUT",
        "\xc3\xa9",        "\xff",         "z{",     "`@",     "\t"};
    std::string line;
    while (line.size() < length) line += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    // Cuts the last piece to the exact length, so lines may end within a marker or a two-byte
    // character.
    line.resize(length);
    return line;
}

TEST(NormaliserReference, RandomLinesMatchThePlainReference)
{
    // A fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    // Both normalisers live through all the rounds, so anything left over from an earlier line
    // would spoil a later one.
    LineNormaliser oneShot;
    LineNormaliser streamed;
    for (int round = 0; round < 20000; ++round) {
        const std::string line = randomLine(random, random() % 120);
        const std::string expected = referenceNormalise(line);
        ASSERT_EQ(std::string(oneShot.normalise(line)), expected) << line;
        ASSERT_EQ(oneShot.characters(), characterCount(expected));

        streamed.reset();
        for (std::size_t i = 0; i < line.size();) {
            // Pieces have 1 to 20 bytes, shorter and longer than the marker. substr shortens the
            // last one at the end of the line.
            const std::size_t piece = 1 + random() % 20;
            streamed.feed(std::string_view(line).substr(i, piece));
            i += piece;
        }
        streamed.finish();
        ASSERT_EQ(std::string(streamed.text()), expected) << line;
    }
}

TEST(NormaliserReference, PortableAndVectorBlankRemovalAgree)
{
    std::mt19937 random(99);
    for (int round = 0; round < 20000; ++round) {
        const std::string line = randomLine(random, random() % 70);
        // The output is never longer than the line; the 16 spare bytes give room to write beyond
        // its end.
        std::string portable(line.size() + 16, '\0');
        bool nonAsciiPortable = false, qPortable = false, onePortable = false;
        // The function returns the end of what it wrote, and the distance from the start becomes
        // the string's length.
        portable.resize(static_cast<std::size_t>(
            detail::upperCaseWithoutBlanksPortable(line.data(), line.data() + line.size(), portable.data(),
                                                   &nonAsciiPortable, &qPortable, &onePortable) -
            portable.data()));
        std::string expected;
        for (const char c : line)
            if (c != ' ') expected += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        ASSERT_EQ(portable, expected);
        // These three are the bytes above ASCII that randomLine can produce. A new piece with
        // another such byte must be added here too.
        ASSERT_EQ(nonAsciiPortable, line.find_first_of("\xc3\xa9\xff") != std::string::npos);
        // The flags for Q and 1 describe the raised output, so a small q counts. The marker
        // contains both, so a line lacking either cannot hold one.
        ASSERT_EQ(qPortable, expected.find('Q') != std::string::npos);
        ASSERT_EQ(onePortable, expected.find('1') != std::string::npos);
#if defined(__x86_64__)
        // Without SSSE3 only the vector half of the round is skipped; the portable checks above
        // have already run.
        if (!detail::haveSsse3()) continue;
        std::string vector(line.size() + 16, '\0');
        bool nonAsciiVector = false, qVector = false, oneVector = false;
        vector.resize(static_cast<std::size_t>(
            detail::upperCaseWithoutBlanksSsse3(line.data(), line.data() + line.size(), vector.data(), &nonAsciiVector,
                                                &qVector, &oneVector) -
            vector.data()));
        ASSERT_EQ(vector, expected) << line;
        ASSERT_EQ(nonAsciiVector, nonAsciiPortable);
        ASSERT_EQ(qVector, qPortable);
        ASSERT_EQ(oneVector, onePortable);
#endif
    }
}

}  // namespace
}  // namespace qualt1
