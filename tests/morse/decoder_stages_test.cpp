// The CW decoder's stages on their own: the slicer from powers above and below the decision level, the letter
// reader from the lengths of marks and gaps, with no audio and no noise in between.
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "itu_morse.h"
#include "letter_reader.h"
#include "slicer.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

// Hop by hop, '#' above the decision level and '.' below it; a dot of 30 hops makes the minimum run 9 hops.
struct SliceCase {
    const char* name;
    std::string hops;
    std::string runs;  // the runs the key changes end, as "+length" for a mark and "-length" for a gap
};

class SlicerTest : public testing::TestWithParam<SliceCase> {};

std::string slice(std::string_view hops, double dotHops)
{
    Slicer slicer;
    std::string runs;
    for (std::size_t hop = 0; hop < hops.size(); ++hop) {
        const Slicer::Step step = slicer.step(hops[hop] == '#', hop, dotHops);
        if (!step.ended) continue;
        if (!runs.empty()) runs += ' ';
        runs += step.ended->mark ? '+' : '-';
        runs += std::to_string(static_cast<int>(step.ended->hops));
    }
    return runs;
}

TEST_P(SlicerTest, KeyChangesOnlyAfterTheMinimumRun)
{
    EXPECT_EQ(slice(GetParam().hops, 30), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SlicerTest,
    testing::Values(
        SliceCase{"MarkOfTheMinimum", std::string(10, '.') + std::string(9, '#') + std::string(12, '.'), "-10 +9"},
        SliceCase{"SpikeInAGapIgnored", std::string(10, '.') + std::string(8, '#') + std::string(12, '.'), ""},
        SliceCase{"DipInAMarkIgnored",
                  std::string(10, '.') + std::string(20, '#') + std::string(8, '.') + std::string(20, '#') +
                      std::string(12, '.'),
                  "-10 +48"},
        SliceCase{"DipOfTheMinimumCutsTheMark",
                  std::string(10, '.') + std::string(20, '#') + std::string(9, '.') + std::string(20, '#') +
                      std::string(12, '.'),
                  "-10 +20 -9 +20"}),
    qualt1::test::CaseName());

// How a sender keys, in dots: a keyer's weight added to each mark and taken from each gap.
struct FistCase {
    const char* name;
    double dotHops;
    double weight = 0;
    double dash = 3;
    double letterGap = 3;
    double wordGap = 7;
};

class LetterReaderTest : public testing::TestWithParam<FistCase>, LetterListener {
protected:
    // The words read, as the letter reader's best candidates, a blank after each.
    std::string read(std::string_view text)
    {
        const FistCase& fist = GetParam();
        const double dot = fist.dotHops, weight = fist.weight * dot;
        LetterReader reader(0.002, *this);
        double at = 0;
        const auto key = [&](bool mark, double hops) {
            reader.onRun({mark, hops, at});
            at += hops;
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == ' ') continue;
            if (i > 0) key(false, (text[i - 1] == ' ' ? fist.wordGap : fist.letterGap) * dot - weight);
            const std::string_view code = test::ituCode(text[i]);
            for (std::size_t e = 0; e < code.size(); ++e) {
                if (e > 0) key(false, dot - weight);
                key(true, (code[e] == '.' ? 1 : fist.dash) * dot + weight);
            }
        }
        reader.onLastRun({false, 50 * dot, at});
        reader.finish(at + 50 * dot);
        return words_;
    }

private:
    void speedLearnt(double) override {}
    void letterRead(const PlainLetter&) override {}
    void wordRead(std::vector<Letter> word) override
    {
        for (const Letter& letter : word) words_ += letter.candidates.front().character;
        words_ += ' ';
    }
    void lineEnded() override {}
    void transmissionEnded(std::size_t, double, bool) override {}

    std::string words_;
};

TEST_P(LetterReaderTest, ReadsTheSendersOwnTiming)
{
    EXPECT_EQ(read("PARIS CODEX 73 HI HI DE QUALT1 B10 VE 64"), "PARIS CODEX 73 HI HI DE QUALT1 B10 VE 64 ");
}

INSTANTIATE_TEST_SUITE_P(Fists, LetterReaderTest,
                         testing::Values(FistCase{"Standard20Wpm", 30}, FistCase{"Slow10Wpm", 60},
                                         FistCase{"Fast40Wpm", 15}, FistCase{"Heavy", 30, 0.4},
                                         FistCase{"Light", 30, -0.4}, FistCase{"LongDashes", 30, 0.15, 4.5},
                                         FistCase{"Farnsworth10", 30, 0, 3, 11, 25},
                                         FistCase{"Farnsworth10Heavy", 30, 0.3, 3, 10, 22}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
