/*
 * Checks the decode command's exit status, output and messages for text input, output formats,
 * options and failures. Tests call run with arguments and an optional standard input text, and get
 * status, output and error text back in one result; the write error tests call decodeCommand
 * themselves, because they need an output stream that fails. Expected output is either compared
 * whole or searched for the fragment that matters. Status 0 means success, 1 a file or stream that
 * failed, and 2 arguments that were refused. The beacon rows and the mixed input are shared by
 * several tests, so a change to either reaches all of those.
 */
#include "decode_command.h"
#include "run_decode_command.h"

#include "frame_format.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace qualt1 {
namespace {

using qualt1::test::PrintTo;

// The build must define the macro as a string constant. The directory is used both as a prefix for
// data files and, in DirectoryCannotBeRead, as the input itself.
const std::string dataDir = QUALT1_TEST_DATA;

using Result = DecodeResult;

// The input is what the command finds on standard input; tests that name a file, or that expect
// the arguments to be refused, leave it empty.
Result run(std::vector<std::string> args, const std::string& input = "")
{
    return runDecodeCommand(std::move(args), input);
}

const std::string beaconCsv =
    "kind,frame,line,mode,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,unrecognised\n"
    "A,1,1,45,19.84127,0.9409064757831325,2.340791738674699,1360.5442142857141,0.882099834939759,"
    "3.7048192771084336,-50,17.460317000000003,2.2561675280722895,249.28774871794872,66.13756666666667,"
    "21.428570999999998,\n"
    "B,1,2,10,0,0,0,0,0,0,-50,-50,0,0,0,-50,\n"
    "A,2,4,15,1250,3.7048192771084336,4.608433734939759,1785.7142857142856,3.7048192771084336,"
    "3.7048192771084336,200,200,4.307228915662651,320.5128205128205,2083.3333333333335,200,\n";

class InputFileTest : public testing::TestWithParam<std::string> {};

// The same rows must come out whichever line ending the file has and whichever way the text
// arrives.
TEST_P(InputFileTest, CsvOfLfAndCrLfFilesAndStandardInput)
{
    const std::string path = dataDir + "/" + GetParam();
    const Result fromFile = run({path});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, beaconCsv);
    EXPECT_EQ(fromFile.err, "");

    // Binary mode hands the CR LF pairs on as they are in the file, so the standard input runs see
    // the same bytes as the file run.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // A data file must fit in these 4096 bytes, since there is a single read; the resize then
    // drops the unused zeros, which would otherwise be passed on as input.
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    // No file argument and "-" both mean standard input.
    EXPECT_EQ(run({}, text).out, beaconCsv);
    EXPECT_EQ(run({"-"}, text).out, beaconCsv);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, InputFileTest, testing::Values("beacon.txt", "beacon-crlf.txt"));

TEST(DecodeCommand, JsonLinesOneObjectPerFrame)
{
    const Result r = run({"--format", "json", dataDir + "/beacon.txt"});
    EXPECT_EQ(r.status, 0);
    // The twelve fields of a B frame are channels 13 to 24 here, while CSV puts them under ch1 to
    // ch12. The captions are compared letter for letter, "3v3 Curent" included, so a change of
    // spelling in the output must be made here too.
    const std::string expectedB =
        "{\"kind\":\"B\",\"frame\":1,\"line\":2,\"mode\":10,\"modeName\":\"SAFE\",\"channels\":["
        "{\"channel\":13,\"caption\":\"Solar Current\",\"unit\":\"mA\",\"value\":0},"
        "{\"channel\":14,\"caption\":\"3.3 Voltage\",\"unit\":\"V\",\"value\":0},"
        "{\"channel\":15,\"caption\":\"Bus Voltage\",\"unit\":\"V\",\"value\":0},"
        "{\"channel\":16,\"caption\":\"3v3 Curent\",\"unit\":\"mA\",\"value\":0},"
        "{\"channel\":17,\"caption\":\"Ground Battery 1\",\"unit\":\"V\",\"value\":0},"
        "{\"channel\":18,\"caption\":\"RX Voltage\",\"unit\":\"V\",\"value\":0},"
        "{\"channel\":19,\"caption\":\"PA Temperature\",\"unit\":\"C\",\"value\":-50},"
        "{\"channel\":20,\"caption\":\"OBC Temperature\",\"unit\":\"C\",\"value\":-50},"
        "{\"channel\":21,\"caption\":\"Ground Battery 2\",\"unit\":\"V\",\"value\":0},"
        "{\"channel\":22,\"caption\":\"RX Current\",\"unit\":\"mA\",\"value\":0},"
        "{\"channel\":23,\"caption\":\"PA Current\",\"unit\":\"mA\",\"value\":0},"
        "{\"channel\":24,\"caption\":\"Battery Temp\",\"unit\":\"C\",\"value\":-50}],\"unrecognised\":[]}\n";
    std::vector<std::string> lines;
    // Each piece keeps its newline, and text after the last newline is dropped, so a last object
    // without a line ending shows up as a missing line in the count.
    for (std::size_t begin = 0, end; (end = r.out.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(r.out.substr(begin, end - begin + 1));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], expectedB);
    EXPECT_NE(lines[0].find("\"mode\":45,\"modeName\":\"DEFAULT\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"mode\":15,\"modeName\":\"D-STAR\""), std::string::npos);
}

// Line 1: channels 2 and 12 unrecognised; line 2: all fields pairs; line 3: a Ch B frame with "é" in channel 13.
const std::string mixedInput =
    "A45TAXZ4T6TABBBTTUA4A6ATU0QXX\n"
    "A45TAUT4T6TABBBTTUA4A6ATUUUXX\n"
    "B45T\xc3\xa9UT4T6TABBBTTUA4A6ATUUUXX\n";

TEST(DecodeCommand, UnrecognisedFieldsAreListedByChannelNumber)
{
    const Result csv = run({}, mixedInput);
    // An unrecognised field still prints a number, here 0 for channel 2 and -50 for channel 12;
    // the last column, "2 12", is what tells them from readings.
    EXPECT_NE(csv.out.find("\nA,1,1,45,19.84127,0,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",-50,2 12\nA,2,2,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("21.428570999999998,\nB,1,3,"), std::string::npos) << csv.out;
    // The first field of a B frame is listed as 13, its channel number, not as 1 after its column.
    EXPECT_EQ(csv.out.substr(csv.out.size() - 4), ",13\n");

    const Result json = run({"--format", "json"}, mixedInput);
    EXPECT_NE(json.out.find("\"unrecognised\":[2,12]}\n"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"unrecognised\":[13]}\n"), std::string::npos) << json.out;
}

class ValidOnlyTest : public testing::TestWithParam<std::string> {};

TEST_P(ValidOnlyTest, LeavesOutFramesWithUnrecognisedFieldsAndKeepsTheNumbers)
{
    const Result r = run({"--valid-only", "--format", GetParam()}, mixedInput);
    EXPECT_EQ(r.status, 0);
    if (GetParam() == "csv") {
        // The header constant includes its line ending, hence the + 1 that keeps the newline in
        // the compared text.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), std::string(csvHeader));
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 8), "A,2,2,45");
    } else {
        EXPECT_EQ(r.out.rfind("{\"kind\":\"A\",\"frame\":2,\"line\":2,", 0), 0u) << r.out;
    }
    // CSV gives the header and one row, JSON the one object without a header.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), GetParam() == "csv" ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, ValidOnlyTest, testing::Values("csv", "json"));

// Being read and being named are separate: "44" is two figures, so it is read, but it has no name
// in the table, while "00" has one.
struct ModeCase {
    const char* name;
    const char* modeField;  // characters 2-3 of a Ch A frame
    bool unread;
    bool named;  // a mode of the mode table, which JSON names
};

class ModeFieldTest : public testing::TestWithParam<ModeCase> {};

// A mode not written in two figures is marked in CSV and JSON and left out by --valid-only; the columns of a
// frame whose mode was read keep their meaning.
TEST_P(ModeFieldTest, UnreadModeIsMarkedEverywhere)
{
    const ModeCase& c = GetParam();
    // Channel 12 is sent as "UX", which is not recognised, so every row has a channel in its last
    // column and the test sees how the mode mark is joined to it: "mode 12" against plain "12".
    const std::string line =
        std::string("HI HI DE QUALT1 A") + c.modeField + " TA UT 4T 6T AB BB TT UA 4A 6A TU UX XX\n";
    const Result csv = run({}, line);
    const std::string row = csv.out.substr(csv.out.find('\n') + 1);
    EXPECT_EQ(row.substr(row.rfind(',') + 1), c.unread ? "mode 12\n" : "12\n") << csv.out;
    const Result json = run({"--format", "json"}, line);
    EXPECT_EQ(json.out.find("\"modeUnread\":true") != std::string::npos, c.unread) << json.out;
    EXPECT_EQ(json.out.find("\"modeName\"") != std::string::npos, c.named) << json.out;
    EXPECT_NE(json.out.find("\"unrecognised\":[12]"), std::string::npos) << json.out;
    // The 7 characters cut are the space before "UX", then "UX XX" and the line ending. "TU" and
    // "UU" then touch, which does no harm, as frames are read without spaces too. With channel 12
    // mended, the mode alone decides whether --valid-only keeps the frame.
    const std::string fixedLine = line.substr(0, line.size() - 7) + "UU XX\n";  // channel 12 read
    const Result valid = run({"--valid-only"}, fixedLine);
    EXPECT_EQ(valid.out.find("\nA,1,") != std::string::npos, !c.unread) << valid.out;
}

// The non-ASCII literal is in two pieces because a hex escape takes in every hex digit after it:
// the 5 would become part of the escape.
INSTANTIATE_TEST_SUITE_P(Modes, ModeFieldTest,
                         testing::Values(ModeCase{"Figures", "45", false, true}, ModeCase{"Zeros", "00", false, true},
                                         ModeCase{"Unnamed", "44", false, false},
                                         ModeCase{"QuestionMarkFirst", "?5", true, false},
                                         ModeCase{"LetterSecond", "4T", true, false},
                                         ModeCase{"Letters", "TT", true, false}, ModeCase{"Point", "4.", true, false},
                                         ModeCase{"Sign", "-4", true, false},
                                         ModeCase{"NonAscii",
                                                  "\xc3\xa9"
                                                  "5",
                                                  true, false}),
                         qualt1::test::CaseName());

// The key is left out rather than given empty, so "channels" follows the mode number directly.
// This case also covers the option written with an equals sign.
TEST(DecodeCommand, ModeWithoutANameHasNoModeName)
{
    const Result r = run({"--format=json"}, "A44TTTTTTTTTTTTTTTTTTTTTTTTXX\n");
    EXPECT_NE(r.out.find("\"mode\":44,\"channels\""), std::string::npos) << r.out;
}

TEST(DecodeCommand, DiagnosticsPrintEveryLineInsteadOfFrames)
{
    const Result r = run({"--diagnostics", dataDir + "/beacon-crlf.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "29  A45TAUT4T6TABBBTTUA4A6ATUUUXX\n"
              "29  B10TTTTTTTTTTTTTTTTTTTTTTTT12\n"
              "9  NOTAFRAME\n"
              "29  A15BBBBBBBBBBBBBBBBBBBBBBBBQQ\n");
}

struct LineEndCase {
    const char* name;
    std::string input;
    std::string diagnostics;
};

class LineEndTest : public testing::TestWithParam<LineEndCase> {};

TEST_P(LineEndTest, LfCrLfOrCrEndALine)
{
    EXPECT_EQ(run({"--diagnostics"}, GetParam().input).out, GetParam().diagnostics);
}

// CR LF is one ending, but a CR before anything else ends a line by itself. In "a\r\r\n" the first
// CR ends "A" and the CR LF then ends an empty line; in "a\n\rb" the CR ends an empty line between
// the two letters. An ending at the very end of the input starts no further line.
INSTANTIATE_TEST_SUITE_P(Inputs, LineEndTest,
                         testing::Values(LineEndCase{"NoInputNoLines", "", ""},
                                         LineEndCase{"LastLineWithoutEnding", "a\nb", "1  A\n1  B\n"},
                                         LineEndCase{"EmptyLine", "a\n\nb\n", "1  A\n0  \n1  B\n"},
                                         LineEndCase{"LoneCrEndsALine", "a\rb\r\n", "1  A\n1  B\n"},
                                         LineEndCase{"CrThenCrLf", "a\r\r\n", "1  A\n0  \n"},
                                         LineEndCase{"LfThenCr", "a\n\rb", "1  A\n0  \n1  B\n"},
                                         LineEndCase{"FinalLoneCr", "a\r", "1  A\n"}),
                         qualt1::test::CaseName());

TEST(DecodeCommand, FramesAreNumberedPastOneHundredWithTheirLines)
{
    std::string input;
    for (int i = 0; i < 150; ++i) input += "A45TTTTTTTTTTTTTTTTTTTTTTTTXX\nnoise\n";
    const Result r = run({}, input);
    EXPECT_NE(r.out.find("\nA,150,299,45,"), std::string::npos);
}

TEST(DecodeCommand, MissingFileNamesTheFileAndTheReason)
{
    const Result r = run({dataDir + "/no-such-file.txt"});
    EXPECT_EQ(r.status, 1);
    // Not even the CSV header may be printed when the input cannot be opened.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no-such-file.txt"), std::string::npos);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos);
}

// On Linux a directory can be opened for reading and fails only at the read, so this is a
// different failure from that of a missing file.
TEST(DecodeCommand, DirectoryCannotBeRead)
{
    const Result r = run({dataDir});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dataDir), std::string::npos);
}

class UsageErrorTest : public testing::TestWithParam<std::vector<std::string>> {};

// Status 2 sets refused arguments apart from a file that fails, which gives 1. Nothing may reach
// the output, and the message has to point to --help.
TEST_P(UsageErrorTest, ExitTwoWithAMessage)
{
    const Result r = run(GetParam());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--help"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrorTest,
    testing::Values(std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--format", "xml"},
                    std::vector<std::string>{"--format"}, std::vector<std::string>{"a.txt", "b.txt"},
                    std::vector<std::string>{"--audio", "--tone", "nan", "a.wav"},
                    std::vector<std::string>{"--audio", "--tone", "-nan", "a.wav"},
                    std::vector<std::string>{"--audio", "--tone", "inf", "a.wav"},
                    std::vector<std::string>{"--audio", "--tone", "3000.5", "a.wav"},
                    // Forwarding: a URL of the web, the station, satellite and place.
                    std::vector<std::string>{"--audio", "--forward", "ftp://x/", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--forward-dry-run", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--forward-dry-run", "--station",
                                             "A", "--norad-id", "x1", "--location", "1,2", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--forward-dry-run", "--station",
                                             "A", "--norad-id", "1", "--location", "95,2", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward-dry-run", "a.wav"},
                    // The same server twice would get every frame twice; no station, no satellite numbered 0.
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--forward", "https://x/",
                                             "--station", "A", "--norad-id", "1", "--location", "1,2", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--forward", "HTTPS://x/",
                                             "--station", "A", "--norad-id", "1", "--location", "1,2", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--station", "", "--norad-id", "1",
                                             "--location", "1,2", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--station", "  ", "--norad-id", "1",
                                             "--location", "1,2", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--station", "A", "--norad-id", "0",
                                             "--location", "1,2", "a.wav"},
                    std::vector<std::string>{"--audio", "--forward", "https://x/", "--station", "A", "--norad-id",
                                             "000", "--location", "1,2", "a.wav"}));

TEST(DecodeCommand, HelpAndVersion)
{
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the rest of the text is free to change.
    EXPECT_EQ(help.out.rfind("Usage: qualt1-decode", 0), 0u);
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qualt1-decode ", 0), 0u);
}

// Status 1 and the quoted name show that "-missing" was tried as a file; taken as an unknown
// option it would have given status 2.
TEST(DecodeCommand, DashDashLetsAFileNameStartWithADash)
{
    const Result r = run({"--", "-missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'-missing'"), std::string::npos);
}

struct WriteErrorCase {
    const char* name;
    std::vector<std::string> args;
    bool closedPipe;     // write into a pipe whose reader has gone, else into /dev/full
    const char* reason;  // what the message says after "cannot write output: "
};

class WriteErrorTest : public testing::TestWithParam<WriteErrorCase> {};

// A write error ends the run at once with a message that says why; the rest of a large input is not read.
TEST_P(WriteErrorTest, StopsAndSaysWhy)
{
    const WriteErrorCase& c = GetParam();
    // By default the signal would end the test process at the first write to the closed pipe.
    // Ignored, it leaves the write to fail with "Broken pipe", which the command can report.
    std::signal(SIGPIPE, SIG_IGN);  // as a shell pipeline's reader that quits leaves it to the writer
    std::FILE* out = nullptr;
    if (c.closedPipe) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // The reading end is closed before anything is written, so the first write that reaches
        // the pipe fails.
        close(ends[0]);
        out = fdopen(ends[1], "wb");
    } else {
        // Linux opens this device normally and fails each write to it as if the disk were full.
        out = std::fopen("/dev/full", "wb");
    }
    ASSERT_NE(out, nullptr);
    std::string input;
    while (input.size() < (8u << 20)) input += "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n";
    // The stream reads straight from the string, so the string must stay alive and unchanged until
    // the stream is closed; its position later tells how much was read.
    std::FILE* in = fmemopen(input.data(), input.size(), "rb");
    char* errData = nullptr;
    std::size_t errSize = 0;
    // The C library allocates this buffer, and the pointer and size are settled only by a flush or
    // close. That is why the stream is closed before the message is compared, and the buffer is
    // freed last.
    std::FILE* err = open_memstream(&errData, &errSize);
    std::vector<const char*> argv = {"qualt1-decode"};
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    EXPECT_EQ(decodeCommand(argv, in, out, err), 1);
    // Output is buffered, so some input is used up before the first write fails. Half of the 8 MiB
    // leaves ample room for that and still catches a run that reads on to the end.
    EXPECT_LT(std::ftell(in), static_cast<long>(input.size()) / 2);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    // The whole text is compared, so the error must be reported once, with nothing after it.
    EXPECT_EQ(std::string(errData, errSize), std::string("qualt1-decode: cannot write output: ") + c.reason + "\n");
    std::free(errData);
}

// Help and version are short enough to wait in the stream's buffer. For them the command has to
// flush and check the result before it returns, or the failure would first appear when the test
// closes the stream.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WriteErrorTest,
    testing::Values(WriteErrorCase{"FramesToFullDisk", {}, false, "No space left on device"},
                    WriteErrorCase{"FramesToClosedPipe", {}, true, "Broken pipe"},
                    WriteErrorCase{"JsonToClosedPipe", {"--format", "json"}, true, "Broken pipe"},
                    WriteErrorCase{"DiagnosticsToFullDisk", {"--diagnostics"}, false, "No space left on device"},
                    WriteErrorCase{"HelpToFullDisk", {"--help"}, false, "No space left on device"},
                    WriteErrorCase{"VersionToFullDisk", {"--version"}, false, "No space left on device"}),
    qualt1::test::CaseName());

class NameInMessageTest : public testing::TestWithParam<std::vector<std::string>> {};

// A name given on the command line reaches the terminal quoted, its control characters written out, and a
// file that cannot be opened is told with the reason.
TEST_P(NameInMessageTest, ControlCharactersAreWrittenOut)
{
    const Result r = run(GetParam());
    // The status differs between the cases, 1 for a file that cannot be opened and 2 for a refused
    // argument, so the test asks only that it is not 0.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    // These two bytes are the UTF-8 form of U+009B, a single control character that terminals may
    // take like ESC followed by "[". Looking for ESC alone would miss it.
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos) << r.err;
    // Each byte of a control character is written as \x and two upper-case hex digits, so U+009B
    // becomes two escapes, while printable text such as "[31mred" stays as it is. The quote at the
    // end shows that the name is closed right after its last character.
    EXPECT_NE(r.err.find("\\x1B[31mred\\xC2\\x9B2J'"), std::string::npos) << r.err;
}

// The four cases take the name through different messages: a text file, a recording, an unknown
// option and a format value. The literals are split before "2J" so that the 2 is not read as part
// of the hex escape.
INSTANTIATE_TEST_SUITE_P(Names, NameInMessageTest,
                         testing::Values(std::vector<std::string>{"/nonexistent/\x1b[31mred\xc2\x9b"
                                                                  "2J"},
                                         std::vector<std::string>{"--audio",
                                                                  "/nonexistent/\x1b[31mred\xc2\x9b"
                                                                  "2J"},
                                         std::vector<std::string>{"--\x1b[31mred\xc2\x9b"
                                                                  "2J"},
                                         std::vector<std::string>{"--format",
                                                                  "\x1b[31mred\xc2\x9b"
                                                                  "2J"}));

// Opening a recording must report the full path in quotes and the system's reason, as opening a
// text file does.
TEST(DecodeCommand, RecordingThatCannotBeOpenedSaysWhy)
{
    const Result r = run({"--audio", dataDir + "/no-such-file.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open '" + dataDir + "/no-such-file.wav': No such file or directory"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace qualt1
