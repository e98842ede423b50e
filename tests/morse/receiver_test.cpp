#include "receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "signal_generator.h"

namespace qualt1::morse {
namespace {

const std::string frameA = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
const std::string frameB = "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";

// The audio fed as a sound card gives it, 50 ms at a time, and every line that comes out.
std::vector<SignalLine> feed(Receiver& decoder, const std::vector<float>& audio, std::size_t from = 0,
                             std::size_t to = SIZE_MAX)
{
    std::vector<SignalLine> lines;
    const auto block = static_cast<std::size_t>(decoder.sampleRate() / 20);
    to = std::min(to, audio.size());
    for (std::size_t at = from; at < to; at += block) {
        decoder.process(audio.data() + at, std::min(block, to - at));
        for (SignalLine& line : decoder.takeLines()) lines.push_back(std::move(line));
    }
    return lines;
}

// Two signals at once: the beacon on 700 Hz and a QSO on 1500 Hz.
std::vector<float> beaconBesideAQso(int rate)
{
    std::vector<float> audio = clearBeacon(rate);
    SignalParams qso;
    qso.sampleRate = rate;
    qso.toneHz = 1500;
    qso.snrDb = 100;
    qso.wpm = 22;
    const std::vector<float> other = synthesize("CQ CQ DE DL1ABC DL1ABC K", qso);
    for (std::size_t i = 0; i < std::min(audio.size(), other.size()); ++i) audio[i] += other[i];
    return audio;
}

TEST(ReceiverTest, GivesFramesWithTheirToneAndTheWaterfallAsTheAudioComes)
{
    constexpr int rate = 48000;
    const std::vector<float> audio = clearBeacon(rate);
    Receiver decoder(rate);
    std::vector<SignalLine> lines = feed(decoder, audio);
    const std::size_t rows = decoder.takeRows().size();
    decoder.finish();
    for (SignalLine& line : decoder.takeLines()) lines.push_back(std::move(line));

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, frameA);
    EXPECT_EQ(lines[1].text, frameB);
    EXPECT_LT(lines[0].time, lines[1].time);
    EXPECT_GT(lines[1].time, 20.0);  // the second transmission starts after the first's 29 characters
    ASSERT_TRUE(decoder.beaconTone().has_value());
    EXPECT_NEAR(*decoder.beaconTone(), 700, 10);
    EXPECT_NEAR(static_cast<double>(rows), static_cast<double>(audio.size()) / rate * 10, 1);
    // The level of the last block: the noise after the beacon, below the key-down level of -6 dB (the noise of
    // the whole 24 kHz band, ten times what the SNR counts in 2500 Hz), but not silence.
    EXPECT_LT(decoder.levelDb(), -10);
    EXPECT_GT(decoder.levelDb(), -100);
}

TEST(ReceiverTest, FollowsOnlyTheChosenSignal)
{
    constexpr int rate = 8000;
    const std::vector<float> audio = beaconBesideAQso(rate);
    for (const double tone : {700.0, 1500.0}) {
        SCOPED_TRACE(tone);
        Receiver decoder(rate);
        decoder.follow(tone);
        EXPECT_EQ(decoder.followed(), tone);
        std::vector<SignalLine> lines = feed(decoder, audio);
        decoder.finish();
        for (SignalLine& line : decoder.takeLines()) lines.push_back(std::move(line));
        ASSERT_FALSE(lines.empty());
        for (const SignalLine& line : lines) EXPECT_NEAR(line.toneHz, tone, 30) << line.text;
        const bool beacon =
            std::any_of(lines.begin(), lines.end(), [](const SignalLine& l) { return l.text == frameA; });
        EXPECT_EQ(beacon, tone == 700.0);
    }
}

// Choosing a signal in the middle of a transmission finishes what was heard of it: nothing already heard is lost,
// and the times go on from the first sample.
TEST(ReceiverTest, ChoosingASignalMidTransmissionKeepsWhatWasHeard)
{
    constexpr int rate = 8000;
    const std::vector<float> audio = clearBeacon(rate, frameA);
    Receiver decoder(rate);
    const std::size_t half = audio.size() / 2;
    std::vector<SignalLine> lines = feed(decoder, audio, 0, half);
    EXPECT_TRUE(lines.empty());
    decoder.follow(700);
    lines = decoder.takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(frameA.starts_with(lines[0].text.substr(0, 20))) << lines[0].text;
    EXPECT_GT(lines[0].text.size(), 20u);
    // Following the same tone again changes nothing.
    decoder.follow(700);
    EXPECT_TRUE(decoder.takeLines().empty());
    // The rest of the transmission, read by the new skimmer, is timed from the stream's start.
    std::vector<SignalLine> rest = feed(decoder, audio, half);
    decoder.finish();
    for (SignalLine& line : decoder.takeLines()) rest.push_back(std::move(line));
    ASSERT_FALSE(rest.empty());
    EXPECT_GE(rest[0].time, static_cast<double>(half) / rate - 1);
}

}  // namespace
}  // namespace qualt1::morse
