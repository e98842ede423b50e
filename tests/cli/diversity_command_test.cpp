// One pass heard by two receivers with fading of their own (CCIR moderate, +8 dB): each alone leaves places of the
// frame in doubt that the other heard, and qualt1-decode --diversity gives the frame exactly, from a stereo
// recording and from two recordings lined up by the start times in their names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_decode_command.h"
#include "signal_generator.h"

namespace qualt1 {
namespace {

namespace fs = std::filesystem;

constexpr const char* transmission = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";
constexpr const char* exactLine = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n";

// The transmission as each receiver hears it: the same keying, fading and noise of its own.
std::vector<float> heardBy(std::uint32_t seed, std::uint32_t receiverSeed)
{
    morse::SignalParams p;
    p.wpm = 20;
    p.toneHz = 800;
    p.snrDb = 8;
    p.jitter = 0.05;
    p.seed = seed;
    p.receiverSeed = receiverSeed;
    p.wattersonSpreadHz = 0.5;
    p.wattersonDelayMs = 1.0;
    return morse::synthesize(transmission, p);
}

void writeBytes(const fs::path& file, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// 16-bit PCM WAV of two channels.
std::vector<unsigned char> stereoWav(const std::vector<float>& left, const std::vector<float>& right, int rate)
{
    std::vector<unsigned char> bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const auto text = [&bytes](const char* chunk) {
        for (; *chunk != 0; ++chunk) bytes.push_back(static_cast<unsigned char>(*chunk));
    };
    const auto data = static_cast<std::uint32_t>(std::min(left.size(), right.size()) * 4);
    text("RIFF");
    put(36 + data, 4);
    text("WAVEfmt ");
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * 4), 4);
    put(4, 2);
    put(16, 2);
    text("data");
    put(data, 4);
    for (std::size_t i = 0; i < data / 4; ++i)
        for (const float s : {left[i], right[i]})
            put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767)), 2);
    return bytes;
}

class DiversityTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("qualt1-diversity-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        first_ = heardBy(64, 0);
        second_ = heardBy(64, 64 * 7919 + 1);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    std::vector<float> first_, second_;
};

TEST_F(DiversityTest, TwoReceiversGiveTheFrameEachAloneLeftInDoubt)
{
    const fs::path left = folder_ / "left.wav", right = folder_ / "right.wav";
    writeBytes(left, morse::wavBytes(first_, 8000));
    writeBytes(right, morse::wavBytes(second_, 8000));
    for (const fs::path& alone : {left, right}) {
        const DecodeResult result = runDecodeCommand({"--audio", alone.string(), "--text"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("HI HI DE QUALT1 A45 TA UT 4T 6T AB B"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find('?'), std::string::npos) << alone << " alone: " << result.out;
    }

    // The channels of one recording, named with its start time: the frame exact, timed by the name.
    const fs::path stereo = folder_ / "pass_2024-05-04T23-17-10.wav";
    writeBytes(stereo, stereoWav(first_, second_, 8000));
    const DecodeResult text = runDecodeCommand({"--audio", stereo.string(), "--diversity", "--text"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(exactLine), std::string::npos) << text.out;
    const DecodeResult csv = runDecodeCommand({"--audio", stereo.string(), "--diversity"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.find('?'), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("A,1,1,45,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",2024-05-04T23:17:1"), std::string::npos) << csv.out;

    // Two recordings of the pass, the second receiver's started two seconds earlier: lined up by their names.
    const fs::path late = folder_ / "first_2024-05-04T23-17-12.wav", early = folder_ / "second_2024-05-04T23-17-10.wav";
    writeBytes(late, morse::wavBytes(first_, 8000));
    std::vector<float> earlier(2 * 8000, 0.0f);
    earlier.insert(earlier.end(), second_.begin(), second_.end());
    writeBytes(early, morse::wavBytes(earlier, 8000));
    const DecodeResult two = runDecodeCommand({"--audio", late.string(), early.string(), "--diversity", "--text"});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find(exactLine), std::string::npos) << two.out;
}

// The channels of one recording are also combined sample by sample before they are decoded: where both receivers
// lost the same places of the frame, the two recordings apart leave them in doubt, and the recording of both reads
// them.
TEST_F(DiversityTest, TheChannelsOfOneRecordingCombinedReadWhatNeitherRead)
{
    const std::vector<float> first = heardBy(14, 0), second = heardBy(14, 14 * 7919 + 1);
    const fs::path a = folder_ / "a_2024-05-04T23-17-10.wav", b = folder_ / "b_2024-05-04T23-17-10.wav";
    writeBytes(a, morse::wavBytes(first, 8000));
    writeBytes(b, morse::wavBytes(second, 8000));
    const DecodeResult apart = runDecodeCommand({"--audio", a.string(), b.string(), "--diversity", "--text"});
    EXPECT_EQ(apart.status, 0) << apart.err;
    EXPECT_NE(apart.out.find("HI HI DE QUALT1 A45 T"), std::string::npos) << apart.out;
    EXPECT_NE(apart.out.find('?'), std::string::npos) << apart.out;
    const fs::path stereo = folder_ / "both_2024-05-04T23-17-10.wav";
    writeBytes(stereo, stereoWav(first, second, 8000));
    const DecodeResult together = runDecodeCommand({"--audio", stereo.string(), "--diversity", "--text"});
    EXPECT_EQ(together.status, 0) << together.err;
    EXPECT_NE(together.out.find(exactLine), std::string::npos) << together.out;
}

// What --diversity cannot line up is said, and nothing is decoded as if it could.
TEST_F(DiversityTest, WhatCannotBeLinedUpIsSaid)
{
    const fs::path mono = folder_ / "mono.wav", timed = folder_ / "b_2024-05-04T23-17-10.wav";
    writeBytes(mono, morse::wavBytes(first_, 8000));
    writeBytes(timed, morse::wavBytes(second_, 8000));
    const DecodeResult one = runDecodeCommand({"--audio", mono.string(), "--diversity"});
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("has one channel: --diversity needs a channel for each receiver"), std::string::npos)
        << one.err;
    EXPECT_EQ(one.out, "");
    const DecodeResult untimed = runDecodeCommand({"--audio", timed.string(), mono.string(), "--diversity"});
    EXPECT_EQ(untimed.status, 1);
    EXPECT_NE(untimed.err.find("its name gives no start time, which --diversity needs to line the recordings up"),
              std::string::npos)
        << untimed.err;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--diversity", mono.string()},
                                                 {"--audio", "-", "--diversity"},
                                                 {"--audio", folder_.string(), "--diversity"},
                                                 {"--audio", mono.string(), "--diversity", "--jobs", "2"}}) {
        const DecodeResult usage = runDecodeCommand(args);
        EXPECT_EQ(usage.status, 2) << usage.err;
        EXPECT_NE(usage.err.find("--diversity"), std::string::npos) << usage.err;
    }
}

}  // namespace
}  // namespace qualt1
