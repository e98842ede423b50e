// Recordings of real stations, with their own keyers, fists and noise: plain text is read as it was sent and
// never taken for a beacon frame.
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "recording.h"
#include "text_distance.h"

namespace qualt1::morse {
namespace {

using qualt1::test::PrintTo;

const std::string recordings = QUALT1_RECORDINGS_DIR;

// The character error rate of a reading against what was sent, both as words separated by single blanks.
double characterErrorRate(const std::string& read, const std::string& sent)
{
    return static_cast<double>(editDistance(wordsOf(read), wordsOf(sent))) / static_cast<double>(wordsOf(sent).size());
}

TEST(CharacterErrorRate, CountsCharactersAndBlanksOfWords)
{
    EXPECT_EQ(characterErrorRate("HI HI\nDE", "HI  HI DE"), 0.0);
    EXPECT_DOUBLE_EQ(characterErrorRate("H I HI DE", "HI HI DE"), 1.0 / 8);
    EXPECT_DOUBLE_EQ(characterErrorRate("HI HX", "HI HI DE"), 4.0 / 8);
}

// What the beacon's recording holds: its text twice, then once more up to the C of BEACON, where it stops.
std::string beaconTranscript()
{
    const std::string round = "HI HI DE KD4YDD BEACON EM84AB HI HI DE KD4YDD ";
    return round + round + "HI HI DE KD4YDD BEAC";
}

TEST(RealRecordings, BeaconTextIsReadAsSent)
{
    const RecordingText read = decodeRecordingFile(recordings + "/kd4ydd-beacon-6m.wav");
    ASSERT_TRUE(read.end.problem.empty()) << read.end.problem;
    const double cer = characterErrorRate(read.text, beaconTranscript());
    RecordProperty("cer_percent", std::to_string(100 * cer));
    EXPECT_LE(cer, 0.03) << read.text;
}

}  // namespace
}  // namespace qualt1::morse
