// Recordings in the formats stations share (FLAC, OGG Vorbis and Opus, MP3, AIFF, WAV of other sample formats),
// written by libsndfile from the signal generator, read from a file and from standard input; and files that are
// no recording, or one the decoder cannot take, with a clear message.
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

#include "audio_reader.h"
#include "run_decode_command.h"
#include "signal_generator.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

// A file of its own for each test process: the cases of a table run as processes side by side.
std::filesystem::path scratch(const std::string& name)
{
    return std::filesystem::temp_directory_path() / ("qualt1-audio-" + std::to_string(getpid()) + "-" + name);
}

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the samples with libsndfile in the given format; the signal goes to the first channel, the others
// stay silent. False where this libsndfile cannot write the format.
bool writeSoundFile(const std::filesystem::path& file, const std::vector<float>& samples, int rate, int format,
                    int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (out == nullptr) return false;
    std::vector<float> interleaved(samples.size() * static_cast<std::size_t>(channels), 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) interleaved[i * static_cast<std::size_t>(channels)] = samples[i];
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool written = sf_writef_float(out, interleaved.data(), frames) == frames;
    return sf_close(out) == 0 && written;
}

struct FormatCase {
    const char* name;
    int format;
    int channels;
    int rate;
};

class SoundFileFormatTest : public testing::TestWithParam<FormatCase> {};

// Both frames of the beacon, from the file and, the same, from standard input.
TEST_P(SoundFileFormatTest, FileAndStandardInputGiveBothFrames)
{
    const FormatCase& c = GetParam();
    const std::filesystem::path file = scratch(c.name);
    ASSERT_TRUE(writeSoundFile(file, clearBeacon(c.rate), c.rate, c.format, c.channels)) << sf_strerror(nullptr);
    const DecodeResult fromFile = runDecodeCommand({"--audio", file.string()});
    const DecodeResult piped = runDecodeCommand({"--audio", "-"}, contents(file));
    std::filesystem::remove(file);
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_NE(fromFile.out.find("\nA,1,1,45,"), std::string::npos) << fromFile.out;
    EXPECT_NE(fromFile.out.find("\nB,1,2,10,"), std::string::npos) << fromFile.out;
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, fromFile.out);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoundFileFormatTest,
    testing::Values(FormatCase{"Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000},
                    FormatCase{"FlacStereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 16000},
                    FormatCase{"OggVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 16000},
                    FormatCase{"OggOpus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000},
                    FormatCase{"Mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 16000},
                    FormatCase{"Aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 11025},
                    FormatCase{"Au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 8000},
                    FormatCase{"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 8000},
                    FormatCase{"Caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1, 8000},
                    // A WAV file of a sample format the WAV reader does not take goes to libsndfile.
                    FormatCase{"WavALaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000},
                    FormatCase{"WavSixChannels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 8000}),
    qualt1::test::CaseName());

// Bytes that are no recording, the same each time.
std::string noise(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    bytes[0] = 'Q';  // not an MP3 frame's sync bits
    return bytes;
}

struct BadCase {
    const char* name;
    std::string bytes;  // the file, or empty to write the beacon at rate in format
    int format;
    int rate;
    const char* message;  // a part of the message expected
};

class BadRecordingTest : public testing::TestWithParam<BadCase> {};

// A clear message and exit status 1, from a file and from standard input; never a crash.
TEST_P(BadRecordingTest, ClearMessage)
{
    const BadCase& c = GetParam();
    const std::filesystem::path file = scratch(c.name);
    if (c.bytes.empty()) {
        ASSERT_TRUE(writeSoundFile(file, clearBeacon(8000), c.rate, c.format, 1));
    } else {
        std::ofstream(file, std::ios::binary) << c.bytes;
    }
    for (const bool piped : {false, true}) {
        const DecodeResult r =
            piped ? runDecodeCommand({"--audio", "-"}, contents(file)) : runDecodeCommand({"--audio", file.string()});
        EXPECT_EQ(r.status, 1) << (piped ? "piped" : "file");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(piped ? "'standard input'" : file.filename().string()), std::string::npos) << r.err;
    }
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Bad, BadRecordingTest,
                         testing::Values(BadCase{"Text", "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n",
                                                 0, 0, "is not a recording that can be read"},
                                         // Noise on standard input is refused from its first bytes, not taken
                                         // whole into a temporary file first.
                                         BadCase{"Noise", noise(1 << 16), 0, 0, "is not a recording that can be read"},
                                         BadCase{"OggHeaderOnly", std::string("OggS\0\2\0\0\0\0\0\0\0\0", 14), 0, 0,
                                                 "is not a recording that can be read"},
                                         BadCase{"RateTooHigh", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000,
                                                 "a sample rate of 96000 Hz is not supported (8 to 48 kHz)"},
                                         BadCase{"RateTooLow", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 4000,
                                                 "a sample rate of 4000 Hz is not supported (8 to 48 kHz)"}),
                         qualt1::test::CaseName());

// A WAV file of 7-bit samples (in bytes, as 8-bit ones) or of 17 channels is decoded from the file and from
// standard input alike.
TEST(WavFile, SevenBitsAndSeventeenChannelsReadFromAFileAndAPipeAlike)
{
    for (const int channels : {1, 17}) {
        const std::filesystem::path file = scratch("odd.wav");
        ASSERT_TRUE(writeSoundFile(file, clearBeacon(8000), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, channels));
        std::string bytes = contents(file);
        ASSERT_EQ(bytes.substr(12, 4), "fmt ");
        if (channels == 1) bytes[34] = 7;  // the bits of a sample
        std::ofstream(file, std::ios::binary) << bytes;
        const DecodeResult fromFile = runDecodeCommand({"--audio", file.string()});
        const DecodeResult piped = runDecodeCommand({"--audio", "-"}, bytes);
        std::filesystem::remove(file);
        EXPECT_EQ(fromFile.status, 0) << fromFile.err;
        EXPECT_NE(fromFile.out.find("\nB,1,2,10,"), std::string::npos) << channels << " channels: " << fromFile.out;
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, fromFile.out);
    }
}

class CutFileTest : public testing::TestWithParam<FormatCase> {};

// A file cut short (a download that stopped) gives every frame before the cut, then a message that says it is
// truncated, and exit status 1, from the file as from standard input, whatever its format: libsndfile reads most
// formats to the cut without a word, and refuses a CAF file cut short whole.
TEST_P(CutFileTest, FramesBeforeTheCutThenTheMessage)
{
    const FormatCase& c = GetParam();
    const std::filesystem::path file = scratch(std::string("cut-") + c.name);
    ASSERT_TRUE(writeSoundFile(file, clearBeacon(c.rate), c.rate, c.format, c.channels)) << sf_strerror(nullptr);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) * 2 / 3);
    for (const bool piped : {false, true}) {
        const DecodeResult r =
            piped ? runDecodeCommand({"--audio", "-"}, contents(file)) : runDecodeCommand({"--audio", file.string()});
        EXPECT_EQ(r.status, 1) << (piped ? "piped" : "file");
        EXPECT_NE(r.out.find("\nA,1,1,45,"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("\nB,1,"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("is truncated: it ends"), std::string::npos) << r.err;
    }
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Formats, CutFileTest,
                         testing::Values(FormatCase{"Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000},
                                         FormatCase{"OggVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 16000},
                                         FormatCase{"OggOpus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 48000},
                                         FormatCase{"Aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 8000},
                                         FormatCase{"Au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 8000},
                                         FormatCase{"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 8000},
                                         FormatCase{"Caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1, 8000}),
                         qualt1::test::CaseName());

// Short recordings, whole, of a page or two of OGG (libsndfile's log says such a stream "ended unexpectedly",
// though its last page gives its length and every sample is there): read without a word, from a file and a pipe.
TEST(SoundFile, ShortWholeOggIsNotCalledTruncated)
{
    for (const double seconds : {0.05, 0.2}) {
        const std::filesystem::path file = scratch("short.ogg");
        std::vector<float> tone(static_cast<std::size_t>(seconds * 8000));
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.55f);
        ASSERT_TRUE(writeSoundFile(file, tone, 8000, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1));
        const DecodeResult fromFile = runDecodeCommand({"--audio", file.string()});
        const DecodeResult piped = runDecodeCommand({"--audio", "-"}, contents(file));
        std::filesystem::remove(file);
        EXPECT_EQ(fromFile.status, 0) << seconds << " s: " << fromFile.err;
        EXPECT_EQ(fromFile.err, "") << seconds << " s";
        EXPECT_EQ(piped.status, 0) << seconds << " s: " << piped.err;
    }
}

TEST(SoundFile, MissingFileSaysWhy)
{
    const DecodeResult r = runDecodeCommand({"--audio", scratch("missing.ogg").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// One pass saved as WAV and as OGG Vorbis (the codec shifts each frame's time by some milliseconds) and both
// decoded into one archive: each frame is stored once, though its two times are not in the same second.
TEST(SoundFile, OnePassAsWavAndOggIsOneRowAFrame)
{
    const std::filesystem::path folder = scratch("one-pass");
    std::filesystem::create_directories(folder);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);  // the archive's outbox, of this test alone
    const std::string archive = (folder / "archive.sqlite").string();
    const std::vector<float> pass = clearBeacon(16000);
    std::vector<std::string> times;
    for (const auto& [extension, format] :
         {std::pair{".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, std::pair{".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}}) {
        const std::filesystem::path file = folder / (std::string("pass") + extension);
        ASSERT_TRUE(writeSoundFile(file, pass, 16000, format, 1)) << sf_strerror(nullptr);
        // Started so that the frames' times fall either side of a whole second: 23:17:09.999 and 23:17:10.001.
        const DecodeResult r = runDecodeCommand({"--audio", file.string(), "--start-time", "2024-05-04T23:17:09.499Z",
                                                 "--archive", archive, "--station", "DL1ABC"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t rowA = r.out.find("\nA,1,1,45,");
        ASSERT_NE(rowA, std::string::npos) << r.out;
        times.push_back(r.out.substr(r.out.rfind(',', r.out.find('\n', rowA + 1)) + 1, 24));
    }
    // The premise: the codec's delay put the two readings of the first frame in different seconds.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NE(times[0].substr(0, 19), times[1].substr(0, 19)) << times[0] << " and " << times[1];
    // Channel 1 is the Ch A frame's, channel 13 the Ch B frame's: the header and one row each.
    for (const char* channel : {"1", "13"}) {
        const DecodeResult query = runDecodeCommand({"--archive", archive, "--query", "--channel", channel});
        EXPECT_EQ(query.status, 0) << query.err;
        EXPECT_EQ(std::count(query.out.begin(), query.out.end(), '\n'), 2)
            << query.out << "times heard: " << times[0] << " and " << times[1];
    }
    ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qualt1::morse
