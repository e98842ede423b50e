// The station: lines heard from audio and text read in chunks become frames once, with what is known of how
// each was heard, and every sink gets every frame in the order the sinks were subscribed.
#include "station.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qualt1 {
namespace {

constexpr std::string_view lineA = "A45TAUT4T6TABBBTTUA4A6ATUUUXX";
constexpr std::string_view lineB = "B10VE64EB4AATTBUV6EEEB4VVAAXX";

// What a sink kept of a heard frame (the frame itself is valid only during the call).
struct Kept {
    std::string fields;  // the kind, mode and fields as received
    std::vector<int> pairs;
    double time;
    bool utcRow;
    std::optional<double> utc, toneHz, snrDb;
    std::string source, station;
    Origin origin;
};

Kept keep(const HeardFrame& heard)
{
    Kept kept{
        std::string(1, heard.row.frame.kind == FrameKind::A ? 'A' : 'B') + std::string(heard.row.frame.modeText.text()),
        {},
        heard.row.time,
        heard.row.utc,
        heard.utc,
        heard.toneHz,
        heard.snrDb,
        heard.source,
        heard.station,
        heard.origin};
    for (const FieldText& field : heard.row.frame.fields) kept.fields += std::string(field.text());
    for (const auto pair : heard.row.frame.pairs) kept.pairs.push_back(pair);
    return kept;
}

class StationTest : public ::testing::Test {
protected:
    Station station{"DL1ABC"};
    std::vector<Kept> frames;
    void SetUp() override
    {
        station.subscribe([this](const HeardFrame& heard) { frames.push_back(keep(heard)); });
    }
};

TEST_F(StationTest, HeardLineGivesItsFramesWithTimeToneAndSource)
{
    morse::SignalLine line{"HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", 12.3456, 712.5, 8.4, {}};
    station.heard(line, 1714864630.25, "UDP 7355");
    ASSERT_EQ(frames.size(), 1u);
    const Kept& frame = frames[0];
    EXPECT_EQ(frame.fields, lineA.substr(0, 27));
    EXPECT_EQ(frame.pairs.size(), 12u);
    EXPECT_GE(frame.pairs[0], 0);  // TA: a cut-number pair
    EXPECT_EQ(frame.utc, 1714864630.25);
    EXPECT_TRUE(frame.utcRow);
    EXPECT_EQ(frame.time, 1714864630.25);
    EXPECT_EQ(frame.toneHz, 712.5);
    EXPECT_EQ(frame.snrDb, 8.4);
    EXPECT_EQ(frame.source, "UDP 7355");
    EXPECT_EQ(frame.station, "DL1ABC");
    EXPECT_EQ(frame.origin, Origin::Audio);
}

TEST_F(StationTest, HeardLineWithoutAClockIsTimedIntoTheAudioToTheMillisecond)
{
    station.heard({std::string(lineB), 61.23456, 650, std::nullopt, {}}, std::nullopt, "pass.wav");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].utc);
    EXPECT_FALSE(frames[0].utcRow);
    EXPECT_DOUBLE_EQ(frames[0].time, 61.235);
    EXPECT_FALSE(frames[0].snrDb);
}

// Text cut anywhere, even inside a frame or between CR and LF, gives the frames of the whole text, without a
// time, tone or signal-to-noise ratio; a heard line after it is not mixed into the text's last line.
TEST_F(StationTest, TextInChunksGivesItsFramesOnce)
{
    const std::string text = "noise\r\n" + std::string(lineA) + "\r\n" + std::string(lineB);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        frames.clear();
        Station pasted("G4XYZ");
        pasted.subscribe([this](const HeardFrame& heard) { frames.push_back(keep(heard)); });
        pasted.read(std::string_view(text).substr(0, cut), "pasted text");
        pasted.read(std::string_view(text).substr(cut), "pasted text");
        pasted.finish();
        ASSERT_EQ(frames.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(frames[0].fields, lineA.substr(0, 27));
        EXPECT_EQ(frames[1].fields, lineB.substr(0, 27));
        for (const Kept& frame : frames) {
            EXPECT_FALSE(frame.utc);
            EXPECT_FALSE(frame.toneHz);
            EXPECT_EQ(frame.source, "pasted text");
            EXPECT_EQ(frame.station, "G4XYZ");
            EXPECT_EQ(frame.origin, Origin::Text);
        }
    }
}

TEST_F(StationTest, EverySinkGetsEveryFrameInTheOrderSubscribed)
{
    std::string order;
    station.subscribe([&](const HeardFrame& heard) { order += "2" + std::string(heard.row.frame.fields[0].text()); });
    station.subscribe([&](const HeardFrame& heard) { order += "3" + std::string(heard.row.frame.fields[0].text()); });
    station.heard({std::string(lineA), 0, 700, 3.0, {}}, 1e9, "standard input");
    station.heard({std::string(lineB), 30, 700, 3.0, {}}, 1e9 + 30, "standard input");
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(order, "2TA3TA2VE3VE");
}

TEST(Station, DiagnosticEntriesOfEveryLineGoToTheirSink)
{
    std::vector<std::string> entries;
    std::string entry;
    Station station("", [&](std::string_view piece, bool ends) {
        entry += piece;
        if (ends) entries.push_back(std::exchange(entry, {}));
    });
    station.heard({"HELLO", 1, 700, std::nullopt, {}}, std::nullopt, "a.wav");
    station.heard({std::string(lineA), 2, 700, std::nullopt, {}}, std::nullopt, "a.wav");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[1].find("A45"), std::string::npos) << entries[1];
}

}  // namespace
}  // namespace qualt1
