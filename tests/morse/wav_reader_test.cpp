/*
 * Builds WAV files byte by byte and checks what WavReader makes of them, whether good, broken, cut
 * short or oddly laid out. makeWav() gives a well-formed file, and small helpers then change its
 * bytes: they cut the end, insert chunks or overwrite a header field. The bytes reach the reader
 * either as a file in the temporary folder or as a stream, seekable or like a pipe. Unusable
 * headers are expected to throw AudioError, while trouble found after good samples is reported by
 * problem() once read() has returned 0.
 */
#include "wav_reader.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

// A WAV file of the given layout holding the samples (one list per channel, values in -1..1).
std::vector<unsigned char> makeWav(int rate, int bits, bool isFloat, const std::vector<std::vector<float>>& channels,
                                   bool extensible = false, std::uint16_t tagOverride = 0)
{
    std::vector<unsigned char> b;
    // Writes the low n bytes of v, lowest first, as WAV wants its numbers: put(8000, 4) gives 40
    // 1F 00 00. Bytes above n are dropped, so a negative sample widened to 64 bits keeps its two's
    // complement form.
    const auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const auto text = [&](const char* t) {
        for (; *t != 0; ++t) b.push_back(static_cast<unsigned char>(*t));
    };
    const auto count = static_cast<int>(channels.size());
    const std::size_t frames = channels[0].size();
    const int bytes = bits / 8;
    const std::uint32_t data = static_cast<std::uint32_t>(frames * static_cast<std::size_t>(count * bytes));
    const std::uint32_t fmtSize = extensible ? 40 : 16;
    text("RIFF");
    // The RIFF size counts everything after its own field: "WAVE", the format chunk, the data
    // chunk and the 12-byte LIST chunk. Six 16-bit mono samples give 4 + 24 + 20 + 12 = 60, in a
    // file of 68 bytes. A chunk added to this layout must be added to the sum too.
    put(4 + 8 + fmtSize + 8 + data + 8 + 4, 4);
    text("WAVE");
    text("LIST");  // an unknown chunk first, to be skipped
    put(4, 4);
    text("INFO");
    text("fmt ");
    put(fmtSize, 4);
    // An override wins over everything, so a case can name a format the samples are not in.
    // Otherwise 0xFFFE marks the extensible layout, 3 float samples and 1 PCM.
    const std::uint16_t tag = tagOverride != 0 ? tagOverride : extensible ? 0xFFFE : isFloat ? 3 : 1;
    put(tag, 2);
    put(static_cast<std::uint64_t>(count), 2);
    put(static_cast<std::uint64_t>(rate), 4);
    put(static_cast<std::uint64_t>(rate * count * bytes), 4);
    put(static_cast<std::uint64_t>(count * bytes), 2);
    put(static_cast<std::uint64_t>(bits), 2);
    if (extensible) {
        // The extension has 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for the
        // sub-format. With the 16 basic bytes and this 2-byte size field that makes the 40 of
        // fmtSize.
        put(22, 2);
        put(static_cast<std::uint64_t>(bits), 2);
        put(0, 4);
        // With 0xFFFE in the tag's place, the kind of sample is given by the first two bytes of
        // the sub-format; the other 14 stay zero here.
        put(isFloat ? 3 : 1, 2);
        for (int i = 0; i < 14; ++i) b.push_back(0);
    }
    text("data");
    put(data, 4);
    // Frames outside, channels inside: the samples of one moment stand side by side, left before
    // right. Each channel needs at least as many samples as the first, whose length sets the frame
    // count.
    for (std::size_t f = 0; f < frames; ++f)
        for (const auto& channel : channels) {
            const double v = channel[f];
            // A float sample is written as 4 bytes whatever bits says. The Float64 case can still
            // use this, as it expects the format itself to be refused.
            if (isFloat) {
                const float x = static_cast<float>(v);
                std::uint32_t raw;
                std::memcpy(&raw, &x, 4);
                put(raw, 4);
            } else if (bits == 8) {
                // 8-bit samples are unsigned around 128: -1 becomes 1, 0 becomes 128 and 1 becomes
                // 255.
                put(static_cast<std::uint64_t>(std::lround(v * 127 + 128)), 1);
            } else {
                // Wider samples are signed. At 16 bits the scale is 32767, so 1.0 still fits and
                // -1.0 becomes -32767, written as 01 80.
                const double scale = std::pow(2.0, bits - 1) - 1;
                put(static_cast<std::uint64_t>(static_cast<std::int64_t>(std::lround(v * scale))), bytes);
            }
        }
    return b;
}

// The stream is a temporary that closes at the end of its statement, so the whole file is on disk
// before the path is returned. The name keeps the files of different cases apart, and removing the
// file is left to the caller.
std::filesystem::path writeFile(const std::vector<unsigned char>& bytes, const std::string& name)
{
    const auto path = std::filesystem::temp_directory_path() / ("qualt1-wav-" + name + ".wav");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct FormatCase {
    const char* name;
    int rate;
    int bits;
    bool isFloat;
    int channels;
    bool extensible;
    // Largest error allowed per sample, which has to cover the rounding of the format: one step at
    // 8 bits is 1/127, about 0.008, hence 0.01 there.
    double tolerance;
};

class AudioFormatTest : public testing::TestWithParam<FormatCase> {};

// Two channels are expected as their average: 0 and 0.5 give 0.25, and -1 and 1 cancel to 0. The
// factor of one half keeps full-scale channels within -1..1.
TEST_P(AudioFormatTest, ReadsMonoSamplesMixingChannels)
{
    const FormatCase& c = GetParam();
    const std::vector<float> left = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.75f};
    const std::vector<float> right = {0.5f, 0.5f, 0.5f, -0.25f, 1.0f, 0.25f};
    std::vector<std::vector<float>> channels = {left};
    if (c.channels == 2) channels.push_back(right);
    const auto path = writeFile(makeWav(c.rate, c.bits, c.isFloat, channels, c.extensible), c.name);
    WavReader reader(path);
    EXPECT_EQ(reader.format().sampleRate, c.rate);
    EXPECT_EQ(reader.format().frames, left.size());
    std::vector<float> samples;
    // Six frames are read as 4, then the 2 that are left, then 0 for the end. The size check below
    // also shows that read() appends to the vector instead of replacing what it holds.
    EXPECT_EQ(reader.read(samples, 4), 4u);
    EXPECT_EQ(reader.read(samples, 100), 2u);
    EXPECT_EQ(reader.read(samples, 100), 0u);
    ASSERT_EQ(samples.size(), left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double expected = c.channels == 2 ? (left[i] + right[i]) / 2 : left[i];
        EXPECT_NEAR(samples[i], expected, c.tolerance) << i;
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioFormatTest,
                         testing::Values(FormatCase{"Pcm8Mono8k", 8000, 8, false, 1, false, 0.01},
                                         FormatCase{"Pcm16Mono11k", 11025, 16, false, 1, false, 1e-4},
                                         FormatCase{"Pcm16Stereo44k", 44100, 16, false, 2, false, 1e-4},
                                         FormatCase{"Pcm24Mono48k", 48000, 24, false, 1, false, 1e-6},
                                         FormatCase{"Pcm32Stereo22k", 22050, 32, false, 2, false, 1e-6},
                                         FormatCase{"Float32Mono16k", 16000, 32, true, 1, false, 1e-7},
                                         FormatCase{"Float32StereoExtensible", 48000, 32, true, 2, true, 1e-7},
                                         FormatCase{"Pcm16Extensible", 8000, 16, false, 1, true, 1e-4}),
                         qualt1::test::CaseName());

struct BrokenCase {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;  // part of the error's text
};

// Works on its own copy, so the caller's bytes stay whole. The drop must not exceed the size, or
// the unsigned subtraction would wrap to a huge length.
std::vector<unsigned char> truncated(std::vector<unsigned char> bytes, std::size_t drop)
{
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// A chunk that claims 4 GB (the all-ones size, which must not wrap to 0) ahead of the format and the data.
std::vector<unsigned char> hugeChunkFirst()
{
    std::vector<unsigned char> b = makeWav(8000, 16, false, {{0.1f, 0.2f}});
    // The size is odd, so rounding it up for the pad byte in 32 bits would give 0, and the chunk
    // would seem empty. It goes in at offset 12, straight after "WAVE", and the RIFF size is left
    // as it was.
    const unsigned char junk[] = {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF};
    b.insert(b.begin() + 12, junk, junk + sizeof junk);
    return b;
}

// The same file with another sample rate in its format chunk (which follows a 12-byte LIST chunk here).
std::vector<unsigned char> withRate(std::vector<unsigned char> b, std::uint32_t rate)
{
    // The rate starts at offset 36: 12 bytes of RIFF header, 12 of LIST chunk, 8 of chunk header,
    // then 2 each for the tag and the channel count. Only this field changes; the byte rate keeps
    // its old value.
    for (int i = 0; i < 4; ++i)
        b[12 + 12 + 8 + 4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(rate >> (8 * i));
    return b;
}

class BrokenWavTest : public testing::TestWithParam<BrokenCase> {};

// The error may come from the constructor or from a later read, so both stand in the try block and
// the file is read to its end. Only AudioError is caught here; another exception type fails the
// test through the framework.
TEST_P(BrokenWavTest, ClearErrorNeverACrash)
{
    const auto path = writeFile(GetParam().bytes, GetParam().name);
    try {
        WavReader reader(path);
        std::vector<float> samples;
        while (reader.read(samples, 3) > 0) {
        }
        FAIL() << "no error";
    } catch (const AudioError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
    std::filesystem::remove(path);
}

// Six samples in one channel, 12 data bytes at 16 bits. The sizes, sample counts and error texts
// in the cases below rest on these numbers.
const std::vector<std::vector<float>> sixSamples = {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}};

// CutInFormat drops 32 of 68 bytes and leaves 36, which ends 4 bytes into the 16-byte format.
// ThousandChannels is one above the limit of 1024. The 4 GHz rate does not fit a signed 32-bit
// number, so its message would show a wrong value if the rate were kept in one.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenWavTest,
    testing::Values(BrokenCase{"Empty", {}, "not a WAV file"},
                    BrokenCase{"NotRiff", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a WAV file"},
                    BrokenCase{"HeaderOnly", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "no data chunk"},
                    BrokenCase{"HugeChunkBeforeData", hugeChunkFirst(), "truncated in its 'JUNK' chunk"},
                    BrokenCase{"CutInFormat", truncated(makeWav(8000, 16, false, sixSamples), 32), "truncated"},
                    BrokenCase{"Adpcm", makeWav(8000, 16, false, sixSamples, false, 2), "not supported"},
                    BrokenCase{"TwelveBit", makeWav(8000, 12, false, sixSamples), "12-bit"},
                    BrokenCase{"ThousandChannels", makeWav(8000, 16, false, std::vector<std::vector<float>>(1025, {0})),
                               "1025 channels are not supported (1 to 1024)"},
                    BrokenCase{"Rate96k", makeWav(96000, 16, false, sixSamples), "96000 Hz"},
                    BrokenCase{"Rate4k", makeWav(4000, 16, false, sixSamples), "4000 Hz"},
                    BrokenCase{"Rate4GHz", withRate(makeWav(8000, 16, false, sixSamples), 4000000000u),
                               "a sample rate of 4000000000 Hz"},
                    BrokenCase{"Float64", makeWav(8000, 64, true, sixSamples), "64-bit"}),
    qualt1::test::CaseName());

// The whole text is compared: the path in quotes, then the system's reason for the failed open.
TEST(WavReader, MissingFileSaysWhy)
{
    try {
        WavReader reader("/nonexistent/recording.wav");
        FAIL() << "no error";
    } catch (const AudioError& error) {
        EXPECT_STREQ(error.what(), "cannot open '/nonexistent/recording.wav': No such file or directory");
    }
}

// A stream that cannot seek or tell, as a pipe.
class PipeBuffer : public std::streambuf {
public:
    // The get area spans the whole copy in data_, so the base class reports the end once it is
    // used up. Seeking is not overridden, and std::streambuf answers it with failure by default,
    // which makes this act as a pipe.
    explicit PipeBuffer(const std::vector<unsigned char>& bytes) : data_(bytes.begin(), bytes.end())
    {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

private:
    std::vector<char> data_;
};

// The buffer is the first base, so it is built before the istream that gets its address and is
// destroyed after it. As a member it would come after the istream instead.
class PipeStream : private PipeBuffer, public std::istream {
public:
    explicit PipeStream(const std::vector<unsigned char>& bytes) : PipeBuffer(bytes), std::istream(this) {}
};

// Both kinds deliver the same bytes and differ only in whether the reader can seek to learn the
// real length. The caller owns the stream.
std::unique_ptr<std::istream> streamOf(const std::vector<unsigned char>& bytes, bool seekable)
{
    if (seekable) return std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()));
    return std::make_unique<PipeStream>(bytes);
}

// Every sample the reader gives, and its problem at the end.
std::pair<std::vector<float>, std::string> readAll(WavReader& reader)
{
    std::vector<float> samples;
    // Small reads make the data span several calls. The problem is asked for only after read() has
    // returned 0, since a cut comes to light when the data runs out.
    while (reader.read(samples, 4) > 0) {
    }
    return {samples, reader.problem()};
}

void setDataSize(std::vector<unsigned char>& bytes, std::uint32_t size)
{
    const auto at =
        static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), std::begin("data"), std::end("data") - 1) -
                                 bytes.begin()) +
        4;
    // Lowest byte first, as makeWav() writes it. The samples themselves are not touched, so the
    // header and the real length can disagree.
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
}

struct StreamCase {
    const char* name;
    std::uint32_t dataSize;  // as the header gives it
    bool seekable;
};

class WavStreamTest : public testing::TestWithParam<StreamCase> {};

// Recorders that stream leave the data size open; through a pipe the data then runs to the stream's end.
TEST_P(WavStreamTest, OpenDataSizeReadsToTheEnd)
{
    const StreamCase& c = GetParam();
    auto bytes = makeWav(8000, 16, false, sixSamples);
    setDataSize(bytes, c.dataSize);
    WavReader reader(streamOf(bytes, c.seekable), "stream");
    // A seekable stream always knows its length, as the real end can be found. Through a pipe only
    // the header can tell, and 0 and 0xFFFFFFFF both count as left open; the given 12 is six
    // samples of 2 bytes.
    EXPECT_EQ(reader.format().lengthKnown, c.seekable || (c.dataSize != 0 && c.dataSize != 0xFFFFFFFF));
    if (reader.format().lengthKnown) {
        EXPECT_EQ(reader.format().frames, 6u);
    }
    const auto [samples, problem] = readAll(reader);
    ASSERT_EQ(samples.size(), 6u);
    EXPECT_NEAR(samples[5], 0.6, 1e-4);
    EXPECT_EQ(problem, "");
}

INSTANTIATE_TEST_SUITE_P(Streams, WavStreamTest,
                         testing::Values(StreamCase{"PipeSizeZero", 0, false},
                                         StreamCase{"PipeSizeAllOnes", 0xFFFFFFFF, false},
                                         StreamCase{"PipeSizeGiven", 12, false}, StreamCase{"FileSizeZero", 0, true},
                                         StreamCase{"FileSizeAllOnes", 0xFFFFFFFF, true}),
                         qualt1::test::CaseName());

// The data chunk comes last in makeWav(), so a drop of up to 12 bytes takes samples only. One byte
// less leaves 11 bytes, which is 5 whole samples; the odd byte is not returned. One frame at 8000
// Hz is 0.000125 s, hence the 0.000 s in the text.
struct CutCase {
    const char* name;
    std::size_t drop;     // bytes cut off the end of a file of 6 16-bit samples
    std::size_t samples;  // whole samples before the cut
    const char* problem;  // part of the problem's text
};

class CutWavTest : public testing::TestWithParam<CutCase> {};

// A recording cut short gives every whole sample before the cut, then says where it ends.
TEST_P(CutWavTest, SamplesBeforeTheCutThenTheProblem)
{
    const CutCase& c = GetParam();
    // Both kinds of stream must give the same samples and the same problem, each with a reader of
    // its own.
    for (const bool seekable : {true, false}) {
        WavReader reader(streamOf(truncated(makeWav(8000, 16, false, sixSamples), c.drop), seekable), "cut.wav");
        const auto [samples, problem] = readAll(reader);
        // Stops the test on a wrong count, so the loop below cannot index past the six expected
        // samples.
        ASSERT_EQ(samples.size(), c.samples) << seekable;
        for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(samples[i], sixSamples[0][i], 1e-4);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutWavTest,
    testing::Values(CutCase{"OneByteShort", 1, 5, "'cut.wav' is truncated: its data ends 1 frame (0.000 s) before"},
                    CutCase{"HalfTheData", 6, 3, "ends 3 frames"}, CutCase{"AllTheData", 12, 0, "ends 6 frames"}),
    qualt1::test::CaseName());

struct ChunkCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::size_t samples;
    const char* problem;  // part of the problem's text; empty when there is none
};

// A file with an odd-sized chunk ahead of the format, with or without the pad byte that should follow it.
std::vector<unsigned char> oddChunkFirst(bool pad)
{
    std::vector<unsigned char> b = makeWav(8000, 16, false, sixSamples);
    // The chunk has a 3-byte body and takes 11 bytes, so without the pad the next id, "LIST",
    // starts at offset 23. With the pad that byte is 0 and "LIST" starts at 24. The reader has to
    // find the following chunk in both files.
    std::vector<unsigned char> odd = {'n', 'o', 't', 'e', 3, 0, 0, 0, 'a', 'b', 'c'};
    if (pad) odd.push_back(0);
    b.insert(b.begin() + 12, odd.begin(), odd.end());
    return b;
}

// The id must have at least four characters, as exactly four are copied. No pad byte is added, so
// an odd-sized body would leave the chunk unpadded.
std::vector<unsigned char> withChunkAfter(const char* id, std::vector<unsigned char> body)
{
    std::vector<unsigned char> b = makeWav(8000, 16, false, sixSamples);
    b.insert(b.end(), id, id + 4);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(body.size() >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

class WavChunkTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(WavChunkTest, EveryChunkLayoutIsReadOrNamed)
{
    const ChunkCase& c = GetParam();
    // The stream cannot seek, so chunks can be passed over only by reading through them.
    WavReader reader(streamOf(c.bytes, false), "chunks.wav");
    const auto [samples, problem] = readAll(reader);
    // For the second data chunk the count stays 6: its two samples are not added to the first
    // chunk's, only the problem text mentions them.
    EXPECT_EQ(samples.size(), c.samples);
    if (std::string(c.problem).empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, WavChunkTest,
                         testing::Values(ChunkCase{"OddChunkWithPad", oddChunkFirst(true), 6, ""},
                                         ChunkCase{"OddChunkWithoutPad", oddChunkFirst(false), 6, ""},
                                         ChunkCase{"ListAfterData", withChunkAfter("LIST", {'I', 'N', 'F', 'O'}), 6,
                                                   ""},
                                         ChunkCase{"SecondDataChunk", withChunkAfter("data", {1, 0, 2, 0}), 6,
                                                   "'chunks.wav' has a second data chunk, which is not read"}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
