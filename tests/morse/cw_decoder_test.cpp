#include "cw_decoder.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "decode_pass.h"
#include "decoded_text.h"
#include "run_decode_command.h"
#include "signal_generator.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

const std::string beacon(twoFrameBeacon);

std::string decode(const std::vector<float>& samples, int rate, double tone = 0)
{
    return decodedText(samples, rate, tone);
}

struct CleanCase {
    const char* name;
    double wpm;
    double tone;
    int rate;
};

class CleanSignalTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanSignalTest, DecodesExactlyFirstCharactersIncluded)
{
    SignalParams p;
    p.wpm = GetParam().wpm;
    p.toneHz = GetParam().tone;
    p.sampleRate = GetParam().rate;
    p.leadIn = 0.3;
    EXPECT_EQ(decode(synthesize(beacon, p), p.sampleRate), beacon);
}

INSTANTIATE_TEST_SUITE_P(Signals, CleanSignalTest,
                         testing::Values(CleanCase{"Wpm10", 10, 700, 8000}, CleanCase{"Wpm15Tone400", 15, 400, 8000},
                                         CleanCase{"Wpm25Tone1200", 25, 1200, 11025}, CleanCase{"Wpm40", 40, 800, 8000},
                                         CleanCase{"Rate44k", 20, 600, 44100},
                                         CleanCase{"Rate48kTone1450", 18, 1450, 48000}),
                         qualt1::test::CaseName());

TEST(CwDecoder, NoiseAloneGivesNoCharacters)
{
    SignalParams p;
    p.snrDb = 0;  // the noise of a 0 dB signal, with no signal at all
    p.leadIn = 15;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        p.seed = seed;
        EXPECT_EQ(decode(synthesize("", p), p.sampleRate), "") << "seed " << seed;
    }
}

TEST(CwDecoder, TenDecibelRecordingGivesTheExactFrames)
{
    FrameStore sent, received;
    decodetext("A45TAUT4T6TABBBTTUA4A6ATUUUXX\r\nB10VE64EB4AATTBUV6EEEB4VVAAXX", sent);
    for (std::uint32_t seed : {11u, 12u, 13u}) {
        SignalParams p;
        p.snrDb = 10;
        p.seed = seed;
        p.jitter = 0.05;
        std::string text = decode(synthesize(beacon, p), p.sampleRate);
        for (std::size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2) text.replace(i, 1, "\r\n");
        decodetext(text, received);
        ASSERT_EQ(received.countA(), 1u) << text;
        ASSERT_EQ(received.countB(), 1u) << text;
        EXPECT_EQ(*received.framesA(1), *sent.framesA(1));
        EXPECT_EQ(*received.framesB(1), *sent.framesB(1));
    }
}

TEST(CwDecoder, FollowsFadingDriftAndAGivenTone)
{
    SignalParams p;
    p.snrDb = 15;
    p.fadeDepth = 0.6;
    p.fadePeriod = 6;
    p.driftHzPerSecond = 0.5;
    p.toneHz = 650;
    EXPECT_EQ(decode(synthesize(beacon, p), p.sampleRate), beacon);
    EXPECT_EQ(decode(synthesize(beacon, p), p.sampleRate, 650), beacon);
}

TEST(CwDecoder, SymbolsCarryTheirTimeAndConfidence)
{
    SignalParams p;
    p.leadIn = 3.0;  // three seconds of silence first
    const auto samples = synthesize("HI DE QUALT1", p);
    CwDecoder decoder({p.sampleRate, 700});
    decoder.process(samples.data(), samples.size());
    decoder.finish();
    const auto symbols = decoder.takeSymbols();
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols[0].character, 'H');
    EXPECT_NEAR(symbols[0].time, 3.0, 0.03);
    for (const auto& s : symbols) {
        EXPECT_GT(s.confidence, 0.5);
        EXPECT_LE(s.confidence, 1.0);
    }
    EXPECT_NEAR(decoder.wpm(), 20, 2);
    EXPECT_NEAR(decoder.toneHz(), 700, 5);
}

// The batch decoder on a recording.
qualt1::DecodeResult runDecoder(std::vector<std::string> args)
{
    return qualt1::runDecodeCommand(std::move(args));
}

TEST(DecodeCommandAudio, FramesWithTheirTimeTextAndErrors)
{
    SignalParams p;
    p.snrDb = 20;
    const auto bytes = wavBytes(synthesize(beacon, p), p.sampleRate);
    const auto path = std::filesystem::temp_directory_path() / "qualt1-beacon.wav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string file = path.string();
    using Result = qualt1::DecodeResult;

    const Result csv = runDecoder({"--audio", file});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(
        csv.out.rfind("kind,frame,line,mode,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,unrecognised,time\n"
                      "A,1,1,45,19.84127,",
                      0),
        0u)
        << csv.out;
    // The first transmission began at 0.5 s, the second 2 s after the end of the first.
    const std::size_t rowB = csv.out.find("\nB,1,2,10,");
    ASSERT_NE(rowB, std::string::npos) << csv.out;
    const double timeA = std::stod(csv.out.substr(csv.out.rfind(',', rowB) + 1));
    EXPECT_NEAR(timeA, 0.5, 0.03);
    const double timeB = std::stod(csv.out.substr(csv.out.rfind(',', csv.out.size() - 2) + 1));
    EXPECT_GT(timeB, 20);

    const Result json = runDecoder({"--audio", "--format", "json", file});
    const std::size_t time = json.out.find("\"time\":");
    ASSERT_NE(time, std::string::npos) << json.out;
    EXPECT_NEAR(std::stod(json.out.substr(time + 7)), 0.5, 0.03);

    // The text comes with the tone of the signal that sent it.
    const Result text = runDecoder({"--audio", "--text", file});
    EXPECT_EQ(text.out, " 700 Hz  " + std::string(twoFrameBeacon.substr(0, twoFrameBeacon.find('\n'))) + "\n 700 Hz  " +
                            std::string(twoFrameBeacon.substr(twoFrameBeacon.find('\n') + 1)) + "\n");

    const auto broken = std::filesystem::temp_directory_path() / "qualt1-broken.wav";
    std::ofstream(broken, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 100);
    const std::string brokenFile = broken.string();
    const Result error = runDecoder({"--audio", brokenFile});
    EXPECT_EQ(error.status, 1);
    EXPECT_NE(error.err.find("truncated"), std::string::npos) << error.err;

    EXPECT_EQ(runDecoder({"--text", file}).status, 2);
    const Result empty = runDecoder({"--audio"});  // standard input, here empty
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("standard input' is not a WAV file"), std::string::npos) << empty.err;
    EXPECT_EQ(runDecoder({"--audio", "--tone", "abc", file}).status, 2);
    std::filesystem::remove(path);
    std::filesystem::remove(broken);
}

}  // namespace
}  // namespace qualt1::morse
