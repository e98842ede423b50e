// The batch decoder on recordings that arrive through a pipe, end early, or carry their tone far from the
// usual band.
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "recording.h"
#include "run_decode_command.h"
#include "signal_generator.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

const std::string beacon(twoFrameBeacon);

std::string bytesText(const std::vector<unsigned char>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::vector<unsigned char> beaconWav(double toneHz = 700, int rate = 8000)
{
    SignalParams p;
    p.snrDb = 20;
    p.toneHz = toneHz;
    p.sampleRate = rate;
    return wavBytes(synthesize(beacon, p), rate);
}

// A file of its own for each test process: the cases of a table run as processes side by side.
std::string writeFile(const std::vector<unsigned char>& bytes, const std::string& name)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("qualt1-recording-" + name + "-" + std::to_string(getpid()) + ".wav");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

void setDataSize(std::vector<unsigned char>& bytes, std::uint32_t size)
{
    // The generator writes the 44-byte canonical header: the data size is at offset 40.
    for (int i = 0; i < 4; ++i) bytes[40 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
}

struct PipeCase {
    const char* name;
    std::int64_t dataSize;  // -1: as written
    std::vector<std::string> args;
};

class RecordingPipeTest : public testing::TestWithParam<PipeCase> {};

// A recording on standard input, with the data size left open as recorders that stream write it, gives the
// same frames as the file.
TEST_P(RecordingPipeTest, StandardInputGivesTheFramesOfTheFile)
{
    const PipeCase& c = GetParam();
    auto bytes = beaconWav();
    const std::string file = writeFile(bytes, "pipe");
    const DecodeResult fromFile = runDecodeCommand({"--audio", file});
    std::filesystem::remove(file);
    if (c.dataSize >= 0) setDataSize(bytes, static_cast<std::uint32_t>(c.dataSize));
    const DecodeResult piped = runDecodeCommand(c.args, bytesText(bytes));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("\nA,1,1,45,"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out, fromFile.out);
}

INSTANTIATE_TEST_SUITE_P(Pipes, RecordingPipeTest,
                         testing::Values(PipeCase{"Dash", -1, {"--audio", "-"}}, PipeCase{"NoFile", -1, {"--audio"}},
                                         PipeCase{"SizeZero", 0, {"--audio", "-"}},
                                         PipeCase{"SizeAllOnes", 0xFFFFFFFF, {"--audio", "-"}}),
                         qualt1::test::CaseName());

struct CutCase {
    const char* name;
    double keep;         // part of the file kept
    const char* frames;  // the frame rows expected, kinds and numbers
};

class CutRecordingTest : public testing::TestWithParam<CutCase> {};

// Every frame decoded before the cut is written, then a message says where the recording ends; exit 1.
TEST_P(CutRecordingTest, FramesBeforeTheCutThenTheMessage)
{
    const CutCase& c = GetParam();
    auto bytes = beaconWav();
    bytes.resize(c.keep < 1 ? static_cast<std::size_t>(static_cast<double>(bytes.size()) * c.keep) / 2 * 2
                            : bytes.size() - 1);
    for (const bool piped : {false, true}) {
        const std::string file = writeFile(bytes, "cut");
        const DecodeResult r =
            piped ? runDecodeCommand({"--audio", "-"}, bytesText(bytes)) : runDecodeCommand({"--audio", file});
        std::filesystem::remove(file);
        EXPECT_EQ(r.status, 1);
        std::string kinds;
        for (std::size_t at = r.out.find('\n'); at != std::string::npos && at + 1 < r.out.size();
             at = r.out.find('\n', at + 1))
            kinds += r.out.substr(at + 1, 3) + " ";
        EXPECT_EQ(kinds, c.frames) << r.out;
        EXPECT_NE(r.err.find("is truncated: its data ends"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutRecordingTest,
                         testing::Values(CutCase{"OneByteShort", 1, "A,1 B,1 "},
                                         CutCase{"InTheSecondTransmission", 0.75, "A,1 "},
                                         CutCase{"InTheFirstTransmission", 0.2, ""}),
                         qualt1::test::CaseName());

struct TimeCase {
    const char* name;
    const char* fileName;  // a part of the file's name
    std::vector<std::string> options;
    const char* firstTime;  // the first frame's time as written, with what ends it
};

class RecordingTimeTest : public testing::TestWithParam<TimeCase> {};

// A frame's time is the UTC time its transmission began where the recording's start is known (given, or
// written in the file's name), and seconds into the recording where it is not.
TEST_P(RecordingTimeTest, FirstFrameTime)
{
    const TimeCase& c = GetParam();
    const std::string file = writeFile(beaconWav(), c.fileName);
    std::vector<std::string> args = c.options;
    args.push_back(file);
    const DecodeResult r = runDecodeCommand(args);
    std::filesystem::remove(file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.firstTime), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("is not used") != std::string::npos, std::string_view(c.fileName).starts_with("clock"))
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Times, RecordingTimeTest,
    testing::Values(
        TimeCase{"Seconds", "plain", {"--audio"}, ",,0.5\n"},
        TimeCase{
            "StartTime", "plain", {"--audio", "--start-time", "2024-05-04T23:17:10Z"}, ",,2024-05-04T23:17:10.500Z\n"},
        TimeCase{"StartTimeWithOffset",
                 "plain",
                 {"--audio", "--start-time", "2024-05-05T01:17:10+02:00"},
                 ",,2024-05-04T23:17:10.500Z\n"},
        TimeCase{"InTheFileName", "satnogs_9417632_2024-05-04T23-17-10", {"--audio"}, ",,2024-05-04T23:17:10.500Z\n"},
        // A recorder with no clock names its files with the year 0000: said, and seconds used.
        TimeCase{"YearZeroInTheFileName", "clockless_0000-01-01T00-00-07", {"--audio"}, ",,0.5\n"},
        // A name written like a time that is none (a clock set by hand): said, and seconds used.
        TimeCase{"NoSuchDayInTheFileName", "clockset_2024-02-30T10-00-00", {"--audio"}, ",,0.5\n"},
        TimeCase{"NoSuchHourInTheFileName", "clockset_2024-05-04T25-00-00", {"--audio"}, ",,0.5\n"},
        TimeCase{"StartTimeOverTheFileName",
                 "satnogs_9417632_2024-05-04T23-17-10",
                 {"--audio", "--start-time", "2025-01-01T00:00:00Z"},
                 ",,2025-01-01T00:00:00.500Z\n"},
        TimeCase{"Json",
                 "plain",
                 {"--audio", "--format", "json", "--start-time", "2024-05-04T23:17:10Z"},
                 ",\"time\":\"2024-05-04T23:17:10.500Z\"}\n"}),
    qualt1::test::CaseName());

TEST(RecordingTime, StartTimeThatIsNoTimeIsAUsageError)
{
    for (const char* value : {"yesterday", "2024-05-04", "2024-02-30T00:00:00Z"}) {
        const DecodeResult r = runDecodeCommand({"--audio", "--start-time", value, "x.wav"});
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_NE(r.err.find("--start-time needs a time such as 2024-05-04T23:17:10Z"), std::string::npos) << r.err;
    }
    EXPECT_EQ(runDecodeCommand({"--start-time", "2024-05-04T23:17:10Z"}).status, 2);
}

struct ToneCase {
    const char* name;
    double toneHz;
    int rate;
};

class GivenToneTest : public testing::TestWithParam<ToneCase> {};

// A tone given with --tone is read anywhere in the range the option accepts.
TEST_P(GivenToneTest, FramesAtTheGivenTone)
{
    const ToneCase& c = GetParam();
    const std::string file = writeFile(beaconWav(c.toneHz, c.rate), c.name);
    const DecodeResult r = runDecodeCommand({"--audio", "--tone", std::to_string(c.toneHz), file});
    std::filesystem::remove(file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nA,1,1,45,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nB,1,2,10,"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Tones, GivenToneTest,
                         testing::Values(ToneCase{"Low100", 100, 8000}, ToneCase{"Usual700", 700, 8000},
                                         ToneCase{"High2000", 2000, 8000}, ToneCase{"Highest3000", 3000, 8000},
                                         ToneCase{"Highest3000At48k", 3000, 48000}),
                         qualt1::test::CaseName());

// A beacon keyed with letter gaps only comes out with the beacon's word gaps, in the text and as frames.
TEST(RecordingText, FrameKeyedWithoutWordGapsIsSpaced)
{
    SignalParams p;
    p.snrDb = 20;
    const std::string file =
        writeFile(wavBytes(synthesize("HIHIDEQUALT1A45TAUT4T6TABBBTTUA4A6ATUUUXX", p), p.sampleRate), "no-gaps");
    const DecodeResult text = runDecodeCommand({"--audio", "--text", file});
    const DecodeResult frames = runDecodeCommand({"--audio", file});
    std::filesystem::remove(file);
    EXPECT_EQ(text.out, " 700 Hz  HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n");
    EXPECT_NE(frames.out.find("\nA,1,1,45,19.84127,"), std::string::npos) << frames.out;
}

// A dry run of forwarding prints, on standard error, the form each telemetry server would get for each frame with
// its UTC time, and leaves the output as it was; a recording without a time of day forwards nothing.
TEST(Forwarding, DryRunPrintsTheFormsAndChangesNothingElse)
{
    const std::string file = writeFile(beaconWav(), "forward");
    const std::vector<std::string> forward = {"--forward",
                                              "https://db.example.org/api/telemetry/",
                                              "--forward",
                                              "http://club.example.org/sids",
                                              "--forward-dry-run",
                                              "--station",
                                              "DL1ABC",
                                              "--norad-id",
                                              "99999",
                                              "--location",
                                              "50.1,10.5"};
    std::vector<std::string> timed = {"--audio", "--start-time", "2024-05-04T23:17:10Z"};
    const DecodeResult plain = runDecodeCommand({timed[0], timed[1], timed[2], file});
    timed.insert(timed.end(), forward.begin(), forward.end());
    timed.push_back(file);
    const DecodeResult dry = runDecodeCommand(timed);
    std::vector<std::string> untimed = {"--audio"};
    untimed.insert(untimed.end(), forward.begin(), forward.end());
    untimed.push_back(file);
    const DecodeResult noTime = runDecodeCommand(untimed);
    std::filesystem::remove(file);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, plain.out);
    std::size_t forms = 0;
    for (std::size_t at = 0; (at = dry.err.find("would POST to '", at)) != std::string::npos; ++at) ++forms;
    EXPECT_EQ(forms, 4u) << dry.err;  // two frames, two servers
    EXPECT_NE(dry.err.find("would POST to 'http://club.example.org/sids': noradID=99999&source=DL1ABC&timestamp="
                           "2024-05-04T23%3A17%3A10.500Z&frame=4134355441"),
              std::string::npos)
        << dry.err;
    EXPECT_EQ(noTime.status, 0) << noTime.err;
    EXPECT_EQ(noTime.err.find("would POST"), std::string::npos) << noTime.err;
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
    const std::string file = writeFile(bytes, "beacon");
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

    const std::string brokenFile = writeFile({bytes.begin(), bytes.begin() + 100}, "broken");
    const Result error = runDecoder({"--audio", brokenFile});
    EXPECT_EQ(error.status, 1);
    EXPECT_NE(error.err.find("truncated"), std::string::npos) << error.err;

    EXPECT_EQ(runDecoder({"--text", file}).status, 2);
    const Result empty = runDecoder({"--audio"});  // standard input, here empty
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("standard input' is not a WAV file"), std::string::npos) << empty.err;
    EXPECT_EQ(runDecoder({"--audio", "--tone", "abc", file}).status, 2);
    std::filesystem::remove(file);
    std::filesystem::remove(brokenFile);
}

// Recordings of real stations sending plain text, with their own keyers, fists and noise.
struct RecordingCase {
    const char* name;
    const char* file;
};

class RealRecordingTest : public testing::TestWithParam<RecordingCase> {};

// The batch decoder lists the frames of a recording, one row each after the heading: these hold none.
TEST_P(RealRecordingTest, GivesNoFrame)
{
    const qualt1::DecodeResult csv =
        qualt1::runDecodeCommand({"--audio", std::string(QUALT1_TEST_DATA) + "/recordings/" + GetParam().file});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1) << csv.out;
}

INSTANTIATE_TEST_SUITE_P(Recordings, RealRecordingTest,
                         testing::Values(RecordingCase{"Kd4yddBeacon", "kd4ydd-beacon-6m.wav"},
                                         RecordingCase{"HandKeyedQso", "qso-27wpm.wav"}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1::morse
