#include "archive.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "case_name.h"
#include "channel_table.h"
#include "frame_format.h"
#include "frame_reader.h"
#include "pair_value.h"
#include "test_archives.h"

namespace qualt1 {
namespace {

namespace fs = std::filesystem;

const std::string lineA = "A45TAUT4T6TABBBTTUA4A6ATUUUXX";
const std::string lineB = "B10VE64EB4AATTBUV6EEEB4VVAAXX";

ArchivedFrame frameOf(const std::string& line, std::optional<double> utc, const std::string& station = "DL1ABC")
{
    const std::optional<Frame> frame = readFrame(line, line.size());
    EXPECT_TRUE(frame.has_value()) << line;
    ArchivedFrame archived = archivedFrame(*frame);
    archived.utc = utc;
    archived.station = station;
    archived.source = "pass.ogg";
    return archived;
}

// The value of channel place 5 (a 3.3 V channel in either kind) that the pair with index `pair` gives.
double batteryValue(int pair)
{
    return convert(Conversion::Voltage3v3, pairValue(pair));
}

struct CsvCase {
    const char* name;
    std::string line;  // a normalised frame line
    char kind;         // what the row gives back, spelled out
    double mode;
    std::string values;  // channel places 1-12, as the CSV writes them
    std::string unrecognised;
    std::string received;
};

class CsvRowTest : public testing::TestWithParam<CsvCase> {};

std::vector<double> numbersOf(const std::string& commaSeparated)
{
    std::vector<double> numbers;
    std::size_t at = 0;
    for (std::size_t comma; (comma = commaSeparated.find(',', at)) != std::string::npos; at = comma + 1)
        numbers.push_back(std::stod(commaSeparated.substr(at, comma - at)));
    numbers.push_back(std::stod(commaSeparated.substr(at)));
    return numbers;
}

// A frame written as the batch decoder's CSV row comes back as the frame it was: its values to the last bit, its
// unrecognised fields, its time, and the characters the values come from.
TEST_P(CsvRowTest, ComesBackAsTheFrameItWas)
{
    const CsvCase& c = GetParam();
    const std::optional<Frame> frame = readFrame(c.line, c.line.size());
    ASSERT_TRUE(frame.has_value());
    const std::vector<double> values = numbersOf(c.values);
    ASSERT_EQ(values.size(), std::size_t{channelsPerKind});
    for (const bool timed : {false, true}) {
        std::string row;
        appendCsvRow(row, NumberedFrame{*frame, 3, 7, timed ? 1714864630.25 : -1, timed});
        row.pop_back();  // the line feed
        const std::optional<ArchivedFrame> back = archivedFrameFromCsv(row);
        ASSERT_TRUE(back.has_value()) << row;
        EXPECT_EQ(back->kind, c.kind);
        EXPECT_EQ(back->mode, c.mode);
        for (std::size_t place = 0; place < values.size(); ++place)
            EXPECT_EQ(back->value(static_cast<int>(place) + 1), values[place]) << "place " << place + 1;
        EXPECT_EQ(back->unrecognised, c.unrecognised);
        EXPECT_EQ(back->received, c.received);
        EXPECT_EQ(back->utc, timed ? std::optional<double>(1714864630.25) : std::nullopt);
    }
}

// Channel 1 of the worked example is 0.03968254 x 1000 / (0.01 x 200), channel 7 (0 - 0.5) x 100; a field that is
// no cut-number pair counts as the pair 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, CsvRowTest,
    testing::Values(
        CsvCase{"KindA", lineA, 'A', 45,
                "19.84127,0.9409064757831325,2.340791738674699,1360.5442142857141,0.882099834939759,"
                "3.7048192771084336,-50,17.460317000000003,2.2561675280722895,249.28774871794872,66.13756666666667,"
                "21.428570999999998",
                "", lineA.substr(0, 27)},
        CsvCase{"KindB", lineB, 'B', 10,
                "575.396825,3.0579460648192773,3.438037874819277,935.3741499999999,0.47045324530120486,"
                "0.4116465896385542,25.396825,160.31746,3.07659209,305.2503051282052,892.8571416666665,"
                "-14.285713999999999",
                "", lineB.substr(0, 27)},
        CsvCase{"UnrecognisedFields", "A45TAUTXT6TABBBTTUA4A6ATUZZXX", 'A', 45,
                "19.84127,0.9409064757831325,0,1360.5442142857141,0.882099834939759,3.7048192771084336,-50,"
                "17.460317000000003,2.2561675280722895,249.28774871794872,66.13756666666667,-50",
                "3 12", "A45TAUT??6TABBBTTUA4A6ATU??"},
        CsvCase{"ModeNotRead", "B?0VE64EB4AATTBUV6EEEB4VVAAXX", 'B', 0,
                "575.396825,3.0579460648192773,3.438037874819277,935.3741499999999,0.47045324530120486,"
                "0.4116465896385542,25.396825,160.31746,3.07659209,305.2503051282052,892.8571416666665,"
                "-14.285713999999999",
                "mode", "B??VE64EB4AATTBUV6EEEB4VVAA"}),
    qualt1::test::CaseName());

TEST(CsvRow, RowsThatAreNotFramesGiveNothing)
{
    const std::string good =
        "A,1,1,45,19.84127,0.9409064757831325,2.340791738674699,1360.5442142857141,"
        "0.882099834939759,3.7048192771084336,-50,17.460317000000003,2.2561675280722895,"
        "249.28774871794872,66.13756666666667,21.428570999999998,";
    ASSERT_TRUE(archivedFrameFromCsv(good).has_value());
    ASSERT_TRUE(archivedFrameFromCsv(good + "\r").has_value());  // a CR LF export
    for (const std::string& row :
         {std::string("kind,frame,line,mode,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,unrecognised"),
          std::string("A,1,1,45"), std::string(""), "C" + good.substr(1), good.substr(0, good.size() - 1),
          good + "13",  // channel 13 is a Ch B channel
          good + ",yesterday", "A,1,1,45,0.5" + good.substr(good.find(",0.94"))}) {
        EXPECT_FALSE(archivedFrameFromCsv(row).has_value()) << row;
    }
}

// An SQLite archive, for what only a file has: an older schema, a lock another program holds, a damaged file.
class ArchiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("qualt1-archive-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        file_ = (folder_ / "archive" / "frames.sqlite").string();
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
    std::string file_;
};

using qualt1::test::ArchiveBackend;
using qualt1::test::PrintTo;

// An archive of each back end: SQLite, and PostgreSQL when a server is given (see test_archives.h).
class ArchiveBackendTest : public testing::TestWithParam<ArchiveBackend> {
protected:
    void SetUp() override
    {
        scratch_ = std::make_unique<test::ScratchArchive>(
            GetParam(), testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { scratch_.reset(); }
    const std::string& location() const { return scratch_->location(); }
    std::unique_ptr<test::ScratchArchive> scratch_;
};

TEST_F(ArchiveTest, KeepsWhatWasDecodedAndReceived)
{
    const std::optional<Frame> frame = readFrame(lineA, lineA.size());
    ASSERT_TRUE(frame.has_value());
    const ArchivedFrame archived = archivedFrame(*frame);
    EXPECT_EQ(archived.kind, 'A');
    EXPECT_EQ(archived.mode, 45);
    EXPECT_EQ(archived.received, lineA.substr(0, 27));  // the kind, the mode and the twelve fields
    EXPECT_EQ(archived.pairs[4], frame->pairs[4]);
    EXPECT_EQ(archived.value(5), frame->value(5));
    EXPECT_EQ(archived.unrecognised, "");
    const std::string broken = "A45TAUTXT6TABBBTTUA4A6ATUZZXX";
    EXPECT_EQ(archivedFrame(*readFrame(broken, broken.size())).unrecognised, "3 12");
}

// A frame is stored once: the same station's frame with the same characters and the same transmission time (to
// the second) is the same frame, however often it is decoded; another time, text without a time, another station
// make another.
TEST_P(ArchiveBackendTest, StoresEachFrameOnce)
{
    Archive archive(location());
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25), frameOf(lineB, 1714864690.5)}), 2u);
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25), frameOf(lineB, 1714864690.5)}), 0u);
    // Another reading of the same transmission, a few hundred milliseconds apart.
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.75)}), 0u);
    // Across a second's boundary, 12 ms apart: the same pass decoded from a WAV and from an OGG (a codec's delay).
    EXPECT_EQ(archive.store({frameOf(lineB, 1714864690.995)}), 0u);
    EXPECT_EQ(archive.store({frameOf(lineB, 1714864691.007)}), 0u);
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864690.25)}), 1u);  // a minute later: the next transmission
    EXPECT_EQ(archive.store({frameOf(lineA, std::nullopt), frameOf(lineA, std::nullopt)}), 1u);  // pasted twice
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25, "G4XYZ")}), 1u);
    EXPECT_EQ(archive.size(), 5u);
    EXPECT_EQ(scratch_->hours(), scratch_->hoursOfTheFrames());
}

TEST_P(ArchiveBackendTest, ChannelOverATimeRangeInTimeOrder)
{
    Archive archive(location());
    std::vector<ArchivedFrame> frames;
    for (int minute = 9; minute >= 0; --minute) {
        ArchivedFrame a = frameOf(lineA, 1714864600.0 + 60 * minute);
        a.pairs[4] = static_cast<std::int8_t>(40 + minute);
        frames.push_back(a);
        ArchivedFrame b = frameOf(lineB, 1714864630.0 + 60 * minute);
        b.pairs[4] = static_cast<std::int8_t>(9 - minute);
        frames.push_back(b);
    }
    frames.push_back(frameOf(lineA, std::nullopt));  // pasted text: not on the time axis
    ASSERT_EQ(archive.store(frames), 21u);

    const std::vector<ChannelPoint> battery = archive.query(5, 1714864600.0 + 120, 1714864600.0 + 300);
    ASSERT_EQ(battery.size(), 4u);
    for (std::size_t i = 0; i < battery.size(); ++i) {
        EXPECT_EQ(battery[i].utc, 1714864600.0 + 60 * static_cast<double>(i + 2));
        EXPECT_EQ(battery[i].value, batteryValue(42 + static_cast<int>(i)));
    }
    const std::vector<ChannelPoint> kindB = archive.query(17, 0, 2e9);  // channel 5 of Ch B
    ASSERT_EQ(kindB.size(), 10u);
    EXPECT_EQ(kindB.front().value, batteryValue(9));
    EXPECT_EQ(kindB.back().value, batteryValue(0));
    EXPECT_TRUE(archive.query(5, 2e9, 3e9).empty());

    // The overview of the same ten minutes in five stretches: each stretch's lowest and highest value.
    const std::vector<ChannelSpan> spans = archive.overview(5, 1714864600.0, 1714864600.0 + 600, 5);
    ASSERT_EQ(spans.size(), 5u);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].frames, 2u);
        EXPECT_EQ(spans[i].firstUtc, 1714864600.0 + 120 * static_cast<double>(i));
        EXPECT_EQ(spans[i].lastUtc, spans[i].firstUtc + 60);
        EXPECT_EQ(spans[i].low, batteryValue(40 + 2 * static_cast<int>(i)));
        EXPECT_EQ(spans[i].high, batteryValue(41 + 2 * static_cast<int>(i)));
    }
    EXPECT_TRUE(archive.overview(5, 1714864600.0, 1714864600.0, 5).empty());
    EXPECT_THROW(archive.query(0, 0, 1), ArchiveError);
    EXPECT_THROW(archive.query(25, 0, 1), ArchiveError);
}

// The overview of days, drawn from each hour's lowest and highest kept as frames were stored, gives what the frames
// themselves give: exactly where the stretches fall on whole hours, and the same frames, lowest and highest
// overall where a range starts and ends inside hours.
TEST_P(ArchiveBackendTest, OverviewOfDaysFromTheHoursAgreesWithTheFrames)
{
    Archive archive(location());
    constexpr double day = 1714780800;  // 2024-05-04T00:00:00Z
    std::vector<ArchivedFrame> frames;
    for (int i = 0; i < 3 * 24 * 6; ++i) {  // three days, a frame every ten minutes, one second past
        ArchivedFrame frame = frameOf(lineA, day + 600.0 * i + 1);
        frame.pairs[4] = static_cast<std::int8_t>(std::lround((std::sin(i * 0.37) + 1) * 25) + i % 7);
        frame.received[5 + i % 20] = "TAUV4E6B"[i % 8];  // each frame's characters its own
        frames.push_back(frame);
    }
    ASSERT_EQ(archive.store(frames), frames.size());
    EXPECT_EQ(scratch_->hours(), scratch_->hoursOfTheFrames());
    const auto check = [&](double from, double to, int spans, bool exact) {
        const std::vector<ChannelPoint> points = archive.query(5, from, to);
        const std::vector<ChannelSpan> overview = archive.overview(5, from, to, spans);
        std::size_t total = 0;
        double low = 1e9, high = -1e9;
        for (const ChannelSpan& span : overview) {
            total += span.frames;
            low = std::min(low, span.low);
            high = std::max(high, span.high);
        }
        EXPECT_EQ(total, points.size());
        double pointLow = 1e9, pointHigh = -1e9;
        for (const ChannelPoint& p : points) {
            pointLow = std::min(pointLow, p.value);
            pointHigh = std::max(pointHigh, p.value);
        }
        EXPECT_EQ(low, pointLow);
        EXPECT_EQ(high, pointHigh);
        if (!exact) return;
        const double width = (to - from) / spans;
        for (const ChannelSpan& span : overview) {
            double l = 1e9, h = -1e9;
            std::size_t n = 0;
            for (const ChannelPoint& p : points)
                if (std::floor((p.utc - from) / width) == std::floor((span.firstUtc - from) / width)) {
                    l = std::min(l, p.value);
                    h = std::max(h, p.value);
                    ++n;
                }
            EXPECT_EQ(span.frames, n);
            EXPECT_EQ(span.low, l);
            EXPECT_EQ(span.high, h);
        }
    };
    check(day, day + 3 * 86400, 9, true);                 // eight-hour stretches on whole hours
    check(day + 1800, day + 2 * 86400 - 1200, 7, false);  // a range that starts and ends inside hours
    check(day + 1800, day + 7200, 4, true);               // short stretches: from the frames themselves
}

// Text from outside (a station's name, a file name) is bound as a value, never read as SQL.
TEST_P(ArchiveBackendTest, OutsideTextIsStoredAsItStands)
{
    {
        Archive archive(location());
        ArchivedFrame frame = frameOf(lineA, 1714864630.0, "x'); DROP TABLE frames; --");
        frame.source = "pass \"1\" \\ 'Ü'.ogg";
        ASSERT_EQ(archive.store({frame}), 1u);
    }
    Archive reopened(location());
    EXPECT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened.query(5, 0, 2e9).size(), 1u);
    const std::vector<ArchivedFrame> back = reopened.frames(0, 2e9);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].station, "x'); DROP TABLE frames; --");
    EXPECT_EQ(back[0].source, "pass \"1\" \\ 'Ü'.ogg");
}

// The archive holds frames of the beacon: a pair index no field gives (a frame made up) is refused with the channel
// it was in, and nothing of the batch is stored.
TEST_P(ArchiveBackendTest, RefusesAPairNoFieldGives)
{
    Archive archive(location());
    ArchivedFrame odd = frameOf(lineB, 1714864690.0);
    odd.pairs[2] = pairCount;
    try {
        archive.store({frameOf(lineA, 1714864630.0), odd});
        FAIL() << "stored";
    } catch (const ArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find("channel 15 of a frame is"), std::string::npos) << e.what();
    }
    ArchivedFrame kindC = frameOf(lineA, 1714864630.0);
    kindC.kind = 'C';
    EXPECT_THROW(archive.store({kindC}), ArchiveError);
    EXPECT_EQ(archive.size(), 0u);
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.0)}), 1u);
}

// Several stations' programs opening a new archive at the same moment: one makes the tables while the others wait
// and then find them, and every one stores its frames: its own, and one all of them decoded, which is there once
// though each heard it a few milliseconds from the others, some in another second.
// The hours agree with the frames. A race that is lost only now and then is run a few times, each on a new archive.
TEST_P(ArchiveBackendTest, NewArchiveOpenedByManyAtOnce)
{
    constexpr int writers = 6;
    std::vector<ArchivedFrame> shared, own;
    for (int w = 0; w < writers; ++w) {
        ArchivedFrame frame = frameOf(lineB, 1714864690.0 + 60 * w);
        frame.pairs[4] = static_cast<std::int8_t>(10 * w);
        frame.received[9] = "TAUV4E"[w];
        own.push_back(frame);
        shared.push_back(frameOf(lineA, 1714864630.993 + 0.003 * w));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const test::ScratchArchive scratch(GetParam(), "many_at_once");
        std::latch start(writers);
        std::vector<std::string> errors(writers);
        std::vector<std::size_t> added(writers);
        // Qt's own threads: a thread Qt did not start gets per-thread data of Qt's that is not freed with it.
        std::vector<std::unique_ptr<QThread>> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back(QThread::create([&, w] {
                const auto at = static_cast<std::size_t>(w);
                start.arrive_and_wait();
                try {
                    Archive archive(scratch.location());
                    added[at] = archive.store({own[at], shared[at]});
                } catch (const ArchiveError& e) {
                    errors[at] = e.what();
                }
            }));
            threads.back()->start();
        }
        for (const std::unique_ptr<QThread>& thread : threads) thread->wait();
        for (const std::string& error : errors) EXPECT_EQ(error, "");
        EXPECT_EQ(std::accumulate(added.begin(), added.end(), std::size_t{0}), writers + 1u);
        EXPECT_EQ(scratch.frameKeys().size(), writers + 1u);
        EXPECT_EQ(scratch.hours(), scratch.hoursOfTheFrames());
        EXPECT_EQ(Archive(scratch.location()).query(17, 0, 2e9).size(), static_cast<std::size_t>(writers));
    }
}

// An archive that holds one transmission twice, stored before frames a few seconds apart were one frame (in two
// seconds, 12 ms apart): opened, it keeps the first and the hours agree with the frames left. Frames a minute apart
// are two transmissions and both stay.
TEST_P(ArchiveBackendTest, DuplicatesStoredBeforeAreMerged)
{
    {
        Archive archive(location());
        ASSERT_EQ(archive.store({frameOf(lineA, 1714864630.995), frameOf(lineA, 1714864690.995)}), 2u);
    }
    {
        const test::DirectConnection direct(location());
        direct.rows(
            QStringLiteral("INSERT INTO frames SELECT kind, heard + 1, station, received, utc + 0.012, mode,"
                           " ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8, ch9, ch10, ch11, ch12, unrecognised,"
                           " source, tone_tenths, snr_tenths FROM frames"));
        direct.rows(QStringLiteral("DELETE FROM duplicates_merged"));
        ASSERT_EQ(direct.rows(QStringLiteral("SELECT utc FROM frames")).size(), 4u);
    }
    Archive archive(location());
    EXPECT_EQ(archive.size(), 2u);
    const std::vector<ArchivedFrame> kept = archive.frames(0, 2e9);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_DOUBLE_EQ(*kept[0].utc, 1714864630.995);
    EXPECT_EQ(scratch_->hours(), scratch_->hoursOfTheFrames());
}

// Station names that are not UTF-8 (a Latin-1 call sign, bytes from a damaged conf.ini) stay apart: each byte that
// is not UTF-8 is kept as \xHH, where Qt would make every such name the same U+FFFD.
TEST_P(ArchiveBackendTest, StationNamesThatAreNotUtf8StayApart)
{
    Archive archive(location());
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25, "DL\xC4"), frameOf(lineA, 1714864630.25, "DL\xD6")}), 2u);
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25, "DL\xC4")}), 0u);
    const std::vector<ArchivedFrame> kept = archive.frames(0, 2e9);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NE(kept[0].station, kept[1].station);
    EXPECT_EQ(archive.query(5, 0, 2e9, std::string("DL\xC4")).size(), 1u);
}

// Frames stored with the characters of an unread mode or field as received ("A?5", "XZ"), before those were kept
// as "??", are written "??" once on opening, so that the same frame from this program's CSV is not stored again;
// where the "??" frame is there too, the two are one. A dropped hours table is made again from the frames.
TEST_P(ArchiveBackendTest, UnreadCharactersOfEarlierFramesAndDroppedHoursMended)
{
    const std::string unreadMode = "A?5TAUT4T6TABBBTTUA4A6ATUUUXX", unreadField = "B10VE64EB4AATXZUV6EEEB4VVAAXX";
    {
        Archive archive(location());
        ASSERT_EQ(archive.store({frameOf(unreadMode, 1714864630.25), frameOf(unreadField, 1714864690.5)}), 2u);
    }
    {
        const test::DirectConnection direct(location());
        ASSERT_EQ(direct.rows(QStringLiteral("SELECT received FROM frames WHERE received LIKE '%??%'")).size(), 2u);
        // As an earlier version stored them, and the first once more as its CSV was imported.
        direct.rows(
            QStringLiteral("INSERT INTO frames SELECT kind, heard, station, 'A?5' || SUBSTR(received, 4), utc,"
                           " mode, ch1, ch2, ch3, ch4, ch5, ch6, ch7, ch8, ch9, ch10, ch11, ch12, unrecognised,"
                           " source, tone_tenths, snr_tenths FROM frames WHERE kind = 'A'"));
        direct.rows(
            QStringLiteral("UPDATE frames SET received = SUBSTR(received, 1, 13) || 'XZ' ||"
                           " SUBSTR(received, 16) WHERE kind = 'B'"));
        direct.rows(QStringLiteral("DELETE FROM unread_marked"));
        direct.rows(QStringLiteral("DROP TABLE hours"));
    }
    Archive archive(location());
    EXPECT_EQ(archive.size(), 2u);
    const std::vector<ArchivedFrame> kept = archive.frames(0, 2e9);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].received, "A??TAUT4T6TABBBTTUA4A6ATUUU");
    EXPECT_EQ(kept[1].received, "B10VE64EB4AAT??UV6EEEB4VVAA");
    EXPECT_EQ(archive.store({frameOf(unreadMode, 1714864630.25), frameOf(unreadField, 1714864690.5)}), 0u);
    EXPECT_EQ(scratch_->hours(), scratch_->hoursOfTheFrames());
}

// A PostgreSQL user who may read and write the archive's tables but make none (no CREATE on the schema, PostgreSQL
// 15's default for all but the owner: a club's stations sharing one archive) stores and reads frames in an archive
// that is up to date.
TEST_P(ArchiveBackendTest, UserWhoMayNotMakeTablesUsesAnArchiveUpToDate)
{
    if (!GetParam().server) GTEST_SKIP() << "a file archive has no users";
    {
        Archive(location()).store({frameOf(lineA, 1714864630.25)});
    }  // made by its owner
    std::string user = "qualt1_station_" + std::to_string(::getpid()) + "_" + GetParam().name;
    std::transform(user.begin(), user.end(), user.begin(), [](unsigned char c) { return std::tolower(c); });
    const char* password = std::getenv("PGPASSWORD");
    ASSERT_NE(password, nullptr);
    {
        const test::DirectConnection owner(location());
        owner.rows(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'")
                       .arg(QString::fromStdString(user), QString::fromLatin1(password)));
        owner.rows(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
        owner.rows(QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO %1")
                       .arg(QString::fromStdString(user)));
    }
    std::string asUser = location();
    asUser.replace(asUser.find("qualt1@"), 7, user + "@");
    // The user really may not make a table.
    EXPECT_THROW(test::DirectConnection(asUser).rows(QStringLiteral("CREATE TABLE t (x INTEGER)")), std::runtime_error);
    Archive archive(asUser);
    EXPECT_EQ(archive.store({frameOf(lineB, 1714864690.5), frameOf(lineA, 1714864630.25)}), 1u);
    EXPECT_EQ(archive.size(), 2u);
    EXPECT_EQ(archive.query(5, 0, 2e9, std::string("DL1ABC")).size(), 1u);
}

// The same call sign typed in small letters, or with its letters composed or not, is one station; a name that is
// not UTF-8 keeps its bytes.
TEST(StationName, ComparedAsCallSigns)
{
    EXPECT_EQ(stationName("dl1abc"), "DL1ABC");
    EXPECT_EQ(stationName("DL1ABC"), "DL1ABC");
    EXPECT_EQ(stationName("D\xC3\x96K"), "D\xC3\x96K");   // DÖK, composed
    EXPECT_EQ(stationName("DO\xCC\x88K"), "D\xC3\x96K");  // O and a combining diaeresis
    EXPECT_EQ(stationName("do\xCC\x88k"), "D\xC3\x96K");
    EXPECT_EQ(stationName("DL\xC4"), "DL\xC4");  // Latin-1, not UTF-8
    EXPECT_EQ(stationName(""), "");
}

// Frames stored by one station under its call sign typed two ways are stored once.
TEST_P(ArchiveBackendTest, OneStationWhateverTheCaseOfItsCallSign)
{
    Archive archive(location());
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25, stationName("dl1abc"))}), 1u);
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25, stationName("DL1ABC"))}), 0u);
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25, stationName("D\xC3\x96K"))}), 1u);
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.25, stationName("do\xCC\x88k"))}), 0u);
    EXPECT_EQ(archive.size(), 2u);
}

// Stations an earlier version stored as typed ("dl1abc" beside "DL1ABC") are named as call signs once, when the
// archive is opened: one station, each frame once, the hours worked out again; a name that is not UTF-8 stays.
TEST_P(ArchiveBackendTest, EarlierSpellingsOfAStationBecomeOne)
{
    {
        Archive archive(location());
        ASSERT_EQ(archive.store({frameOf(lineA, 1714864630.25, "dl1abc"), frameOf(lineA, 1714864630.25, "DL1ABC"),
                                 frameOf(lineB, 1714864690.5, "dl1abc"), frameOf(lineA, 1714864630.25, "DL\xC4")}),
                  4u);
        const test::DirectConnection direct(location());
        direct.rows(QStringLiteral("DELETE FROM stations_named"));  // as an earlier version left it
    }
    Archive archive(location());
    EXPECT_EQ(archive.size(), 3u);
    EXPECT_EQ(archive.query(5, 0, 2e9, std::string("DL1ABC")).size(), 1u);
    EXPECT_EQ(archive.query(17, 0, 2e9, std::string("DL1ABC")).size(), 1u);
    EXPECT_EQ(archive.query(5, 0, 2e9, std::string("DL\xC4")).size(), 1u);
    EXPECT_EQ(scratch_->hours(), scratch_->hoursOfTheFrames());
}

INSTANTIATE_TEST_SUITE_P(Backends, ArchiveBackendTest, testing::ValuesIn(test::archiveBackends()),
                         qualt1::test::CaseName());

// An archive of the first schema, which kept each value as a REAL, is brought up to date when opened: the same
// values, the hours worked out again, and the frames still stored once.
TEST_F(ArchiveTest, FirstSchemaIsBroughtUpToDate)
{
    fs::create_directories(fs::path(file_).parent_path());
    const ArchivedFrame a = frameOf(lineA, 1714864630.25), b = frameOf(lineB, 1714864690.5);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "first");
        db.setDatabaseName(QString::fromStdString(file_));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        QString values, lowHigh;
        for (int k = 1; k <= 12; ++k) {
            values += QString(", ch%1 REAL NOT NULL").arg(k);
            lowHigh += QString(", low%1 REAL, high%1 REAL").arg(k);
        }
        for (const QString& statement :
             {QString("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
              QString("INSERT INTO schema_version (version) VALUES (1)"),
              QString("CREATE TABLE sources (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"),
              QString("INSERT INTO sources (id, name) VALUES (1, 'pass.ogg')"),
              "CREATE TABLE frames (kind TEXT NOT NULL, heard INTEGER NOT NULL, station TEXT NOT NULL, received TEXT "
              "NOT NULL, utc REAL, mode REAL NOT NULL" +
                  values +
                  ", unrecognised TEXT NOT NULL, source INTEGER NOT NULL REFERENCES sources (id), tone_tenths "
                  "INTEGER, snr_tenths INTEGER, PRIMARY KEY (kind, heard, station, received)) WITHOUT ROWID",
              "CREATE TABLE hours (kind TEXT NOT NULL, hour INTEGER NOT NULL, frames INTEGER NOT NULL, first_utc "
              "REAL NOT NULL, last_utc REAL NOT NULL" +
                  lowHigh + ", PRIMARY KEY (kind, hour)) WITHOUT ROWID"}) {
            ASSERT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
        }
        for (const ArchivedFrame& frame : {a, b}) {
            q.prepare(
                "INSERT INTO frames VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 7000, 85)");
            q.addBindValue(QString(QChar(frame.kind)));
            q.addBindValue(static_cast<qlonglong>(std::floor(*frame.utc)));
            q.addBindValue(QString::fromStdString(frame.station));
            q.addBindValue(QString::fromStdString(frame.received));
            q.addBindValue(*frame.utc);
            q.addBindValue(frame.mode);
            for (int place = 1; place <= channelsPerKind; ++place) q.addBindValue(frame.value(place));
            q.addBindValue(QString(""));
            q.addBindValue(1);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("first");

    Archive archive(file_);
    EXPECT_EQ(archive.size(), 2u);
    for (const int channel : {1, 5, 12, 13, 17, 24}) {
        const bool kindA = channel <= 12;
        const std::vector<ChannelPoint> points = archive.query(channel, 0, 2e9);
        ASSERT_EQ(points.size(), 1u);
        const ArchivedFrame& frame = kindA ? a : b;
        EXPECT_EQ(points[0].utc, *frame.utc);
        EXPECT_EQ(points[0].value, frame.value(kindA ? channel : channel - 12));
        const std::vector<ChannelSpan> days = archive.overview(channel, 1714780800, 1714780800 + 3 * 86400, 3);
        ASSERT_EQ(days.size(), 1u);
        EXPECT_EQ(days[0].low, points[0].value);
        EXPECT_EQ(days[0].high, points[0].value);
    }
    EXPECT_EQ(archive.store({a, b}), 0u);
}

// Another program writing the archive holds it; storing waits a while for it, then says the archive is locked,
// and stores nothing.
TEST_F(ArchiveTest, LockedArchiveSaysSo)
{
    Archive archive(file_);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
        db.setDatabaseName(QString::fromStdString(file_));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE"));
        try {
            archive.store({frameOf(lineA, 1714864630.0)});
            ADD_FAILURE() << "stored while locked";
        } catch (const ArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("frames.sqlite"), std::string::npos) << e.what();
        }
        ASSERT_TRUE(q.exec("ROLLBACK"));
        db.close();
    }
    QSqlDatabase::removeDatabase("holder");
    EXPECT_EQ(archive.store({frameOf(lineA, 1714864630.0)}), 1u);
    EXPECT_EQ(archive.size(), 1u);
}

// An SQLite file holding only a schema_version table with these rows.
void schemaVersions(const std::string& file, const std::vector<std::string>& versions)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "versions");
        db.setDatabaseName(QString::fromStdString(file));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
        for (const std::string& version : versions)
            ASSERT_TRUE(
                q.exec(QString::fromStdString("INSERT INTO schema_version (version) VALUES (" + version + ")")));
        db.close();
    }
    QSqlDatabase::removeDatabase("versions");
}

struct BadFileCase {
    const char* name;
    std::function<void(const std::string& file)> make;
    std::string message;  // what the error says, in part
};

class ArchiveFileTest : public ArchiveTest, public testing::WithParamInterface<BadFileCase> {};

// An archive that cannot be used says why; nothing is half done.
TEST_P(ArchiveFileTest, SaysWhy)
{
    fs::create_directories(fs::path(file_).parent_path());
    GetParam().make(file_);
    const auto bytes = [this] {
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = fs::is_regular_file(file_) ? bytes() : "";
    try {
        Archive archive(file_);
        archive.store({frameOf(lineA, 1714864630.0)});
        FAIL() << "no error";
    } catch (const ArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("frames.sqlite"), std::string::npos) << e.what();
    }
    if (fs::is_regular_file(file_)) {
        EXPECT_TRUE(bytes() == before) << "the file was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ArchiveFileTest,
    testing::Values(BadFileCase{"Folder", [](const std::string& f) { fs::create_directory(f); }, "not a regular file"},
                    BadFileCase{
                        "NotADatabase",
                        [](const std::string& f) { std::ofstream(f, std::ios::binary) << std::string(4096, 'x'); },
                        "could not be"},
                    BadFileCase{"NewerSchema",
                                [](const std::string& f) {
                                    {
                                        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
                                        db.setDatabaseName(QString::fromStdString(f));
                                        ASSERT_TRUE(db.open());
                                        QSqlQuery q(db);
                                        ASSERT_TRUE(q.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
                                        ASSERT_TRUE(q.exec("INSERT INTO schema_version (version) VALUES (99)"));
                                        db.close();
                                    }
                                    QSqlDatabase::removeDatabase("newer");
                                },
                                "schema version 99, newer than this program's 2"},
                    // Schema versions no program wrote: each is named, and nothing is rewritten.
                    BadFileCase{"NegativeSchema", [](const std::string& f) { schemaVersions(f, {"-1"}); },
                                "schema version -1 is no version there ever was"},
                    BadFileCase{"SchemaNotANumber", [](const std::string& f) { schemaVersions(f, {"'abc'"}); },
                                "schema version 'abc' is not a number"},
                    BadFileCase{"TwoSchemaVersions",
                                [](const std::string& f) {
                                    schemaVersions(f, {"2", "2"});
                                },
                                "it holds 2 schema versions"},
                    BadFileCase{"NoFramesTable", [](const std::string& f) { schemaVersions(f, {"2"}); },
                                "its table 'sources' is missing"},
                    // A database of another program (a logbook): none of the archive's tables are added to it.
                    BadFileCase{"AnotherProgramsDatabase",
                                [](const std::string& f) {
                                    {
                                        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "logbook");
                                        db.setDatabaseName(QString::fromStdString(f));
                                        ASSERT_TRUE(db.open());
                                        QSqlQuery q(db);
                                        ASSERT_TRUE(q.exec("CREATE TABLE contacts (call TEXT, utc REAL)"));
                                        ASSERT_TRUE(q.exec("INSERT INTO contacts VALUES ('DL1ABC', 1714864630)"));
                                        db.close();
                                    }
                                    QSqlDatabase::removeDatabase("logbook");
                                },
                                "is a database of another program"}),
    qualt1::test::CaseName());

struct UrlCase {
    const char* name;
    std::string url;
    std::string host;
    int port;
    std::string user, database, options;
};

class PostgresUrlTest : public testing::TestWithParam<UrlCase> {};

// A postgresql:// URL gives the server, the user and the database as libpq takes them, and the options it passes
// on quoted for Qt's driver; a connection gives up after 10 seconds unless the URL says otherwise.
TEST_P(PostgresUrlTest, GivesTheServerAndDatabase)
{
    const std::optional<PostgresLocation> location = postgresLocation(GetParam().url);
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->host, GetParam().host);
    EXPECT_EQ(location->port, GetParam().port);
    EXPECT_EQ(location->user, GetParam().user);
    EXPECT_EQ(location->database, GetParam().database);
    EXPECT_EQ(location->options, GetParam().options);
    EXPECT_EQ(location->name, GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, PostgresUrlTest,
    testing::Values(
        UrlCase{"HostPortUserDatabase", "postgresql://station@db.example.org:5433/telemetry", "db.example.org", 5433,
                "station", "telemetry", "connect_timeout='10'"},
        UrlCase{"ShortScheme", "postgres://db.example.org/telemetry", "db.example.org", -1, "", "telemetry",
                "connect_timeout='10'"},
        UrlCase{"NothingButTheScheme", "postgresql://", "", -1, "", "", "connect_timeout='10'"},
        UrlCase{"AddressInBrackets", "postgresql://[::1]:5432/telemetry", "::1", 5432, "", "telemetry",
                "connect_timeout='10'"},
        UrlCase{"SocketFolder", "postgresql://station@/telemetry?host=/run/postgresql", "/run/postgresql", -1,
                "station", "telemetry", "connect_timeout='10'"},
        UrlCase{"EncodedNames", "postgresql://st%40tion@db.example.org/tele%20metry", "db.example.org", -1, "st@tion",
                "tele metry", "connect_timeout='10'"},
        UrlCase{"EverythingAsOptions", "postgresql:///?host=db.example.org&port=6000&user=station&dbname=telemetry",
                "db.example.org", 6000, "station", "telemetry", "connect_timeout='10'"},
        UrlCase{"OptionsPassedOn",
                "postgresql://db.example.org/telemetry?sslmode=verify-full&connect_timeout=3&application_name=it's%20"
                "DL1ABC%5C1",
                "db.example.org", -1, "", "telemetry",
                R"(sslmode='verify-full';connect_timeout='3';application_name='it\'s DL1ABC\\1')"}),
    qualt1::test::CaseName());

TEST(PostgresUrl, AnythingElseIsAFile)
{
    for (const std::string file : {"frames.sqlite", "postgresql.sqlite", "postgresql:/frames", "./postgresql://x",
                                   "POSTGRESQL://db.example.org/telemetry"})
        EXPECT_FALSE(postgresLocation(file).has_value()) << file;
}

struct RefusedCase {
    const char* name;
    std::string url;
    std::string shown;  // how the message names the archive
    std::string why;    // what it says, in part
};

class RefusedUrlTest : public testing::TestWithParam<RefusedCase> {};

// An archive URL that cannot be used, or a server that cannot be reached, is named with the reason; the name
// never holds a password, and neither does the rest of the message.
TEST_P(RefusedUrlTest, SaysWhyWithoutThePassword)
{
    try {
        Archive archive(GetParam().url);
        FAIL() << "opened";
    } catch (const ArchiveError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("archive '" + GetParam().shown + "'"), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().why), std::string::npos) << message;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
        EXPECT_EQ(message.find("ter2"), std::string::npos) << message;  // nor a piece of it
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RefusedUrlTest,
    testing::Values(
        RefusedCase{"PasswordAfterTheUser", "postgresql://station:hunter2@db.example.org/telemetry",
                    "postgresql://station@db.example.org/telemetry",
                    "put it in ~/.pgpass or the PGPASSWORD environment variable"},
        RefusedCase{"PasswordAsAnOption", "postgresql://db.example.org/telemetry?sslmode=require&password=hunter2",
                    "postgresql://db.example.org/telemetry?sslmode=require", "~/.pgpass"},
        RefusedCase{"PasswordAsAnEncodedOption",
                    "postgresql://db.example.org/telemetry?pass%77ord=hunter2&sslmode=require",
                    "postgresql://db.example.org/telemetry?sslmode=require", "~/.pgpass"},
        RefusedCase{"KeyPassword", "postgresql://db.example.org/telemetry?sslpassword=hunter2",
                    "postgresql://db.example.org/telemetry", "~/.pgpass"},
        RefusedCase{"PasswordInAUrlThatCannotBeRead", "postgresql://station:hunter2@db.example.org:54x/telemetry",
                    "postgresql://station@db.example.org:54x/telemetry", "not a URL of the form"},
        // A password holding an unencoded '?', '#' or '/' ends the URL's authority early: still never shown.
        RefusedCase{"PasswordWithAQuestionMark", "postgresql://station:hun?ter2@db.example.org/telemetry",
                    "postgresql://station@db.example.org/telemetry", "not a URL of the form"},
        RefusedCase{"PasswordWithAHash", "postgresql://station:hun#ter2@db.example.org/telemetry",
                    "postgresql://station@db.example.org/telemetry", "not a URL of the form"},
        RefusedCase{"PasswordWithASlash", "postgresql://station:hun/ter2@db.example.org/telemetry?sslmode=require",
                    "postgresql://station@db.example.org/telemetry?sslmode=require", "not a URL of the form"},
        RefusedCase{"UnknownOption", "postgresql://db.example.org/telemetry?sslmod=require",
                    "postgresql://db.example.org/telemetry?sslmod=require", "unknown option 'sslmod'"},
        RefusedCase{"PortNotANumber", "postgresql://db.example.org/telemetry?port=54x",
                    "postgresql://db.example.org/telemetry?port=54x", "not a number from 1 to 65535"},
        RefusedCase{"SemicolonInAnOption", "postgresql://db.example.org/telemetry?application_name=a%3Bb",
                    "postgresql://db.example.org/telemetry?application_name=a%3Bb", "holds a ';'"},
        RefusedCase{"NoServerThere", "postgresql://station@127.0.0.1:1/telemetry?connect_timeout=5",
                    "postgresql://station@127.0.0.1:1/telemetry?connect_timeout=5", "Connection refused"},
        RefusedCase{"NoSocketThere", "postgresql://station@/telemetry?host=/nonexistent-qualt1-folder",
                    "postgresql://station@/telemetry?host=/nonexistent-qualt1-folder", "No such file or directory"}),
    qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1
