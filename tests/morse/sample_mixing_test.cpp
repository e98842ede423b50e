// Raw audio bytes of each sample type become mono samples in -1..1, the channels of each frame mixed: what a pipe,
// a datagram and a sound card's buffer all go through.
#include <gtest/gtest.h>

#include "case_name.h"

#include <ostream>
#include <vector>

#include "audio_reader.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

struct MixCase {
    const char* name;
    SampleType type;
    int channels;
    std::vector<unsigned char> bytes;  // little-endian, interleaved, as the source sends them
    std::vector<float> mono;
};

class SampleMixingTest : public testing::TestWithParam<MixCase> {};

TEST_P(SampleMixingTest, FramesBecomeMonoSamples)
{
    const MixCase& c = GetParam();
    const std::size_t sampleBytes = c.type == SampleType::u8 ? 1 : c.type == SampleType::s16le ? 2 : 4;
    std::vector<float> out{0.25f};  // what was there before stays
    appendMixed(c.bytes.data(), c.bytes.size() / (sampleBytes * static_cast<std::size_t>(c.channels)), c.channels,
                c.type, out);
    ASSERT_EQ(out.size(), c.mono.size() + 1);
    EXPECT_EQ(out[0], 0.25f);
    for (std::size_t i = 0; i < c.mono.size(); ++i) EXPECT_FLOAT_EQ(out[i + 1], c.mono[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Types, SampleMixingTest,
    testing::Values(
        MixCase{"Unsigned8BitCentredOn128", SampleType::u8, 1, {128, 255, 0, 192}, {0.0f, 127.0f / 128, -1.0f, 0.5f}},
        MixCase{
            "Signed16Bit", SampleType::s16le, 1, {0x00, 0x40, 0x00, 0x80, 0xff, 0x7f}, {0.5f, -1.0f, 32767.0f / 32768}},
        MixCase{"Signed32Bit", SampleType::s32le, 1, {0x00, 0x00, 0x00, 0xc0}, {-0.5f}},
        MixCase{"Float", SampleType::f32le, 1, {0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x40, 0xbf}, {0.25f, -0.75f}},
        // Past full scale, clipped as an integer format would be: two of the largest floats mixed stay 1, not
        // infinity.
        MixCase{"FloatPastFullScaleIsClipped",
                SampleType::f32le,
                2,
                {0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x7f, 0x7f, 0xff, 0xff, 0x7f, 0x7f},
                {0.5f, 1.0f}},
        MixCase{"FloatThatIsNoNumberIsSilence",
                SampleType::f32le,
                1,
                {0x00, 0x00, 0xc0, 0x7f, 0x00, 0x00, 0x80, 0x7f},
                {0.0f, 0.0f}},
        MixCase{"TwoChannelsAveraged",
                SampleType::s16le,
                2,
                {0x00, 0x40, 0x00, 0x00, 0x00, 0xc0, 0x00, 0xc0},
                {0.25f, -0.5f}},
        MixCase{"ThreeChannelsOfFloat",
                SampleType::f32le,
                3,
                {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xbf},
                {0.5f / 3}},
        MixCase{"NoBytesNoSamples", SampleType::s16le, 1, {}, {}}),
    qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
