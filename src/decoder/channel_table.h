#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qualt1 {

// The channel selected and charted after every decode pass: Ground Battery 1.
inline constexpr int defaultChannel = 5;

enum class FrameKind { A, B };

// How a field's reading v (volts) becomes an engineering value. Each rule is computed in the order of operations
// written beside it, so the results are those formulas' doubles to the last bit.
enum class Conversion {
    SolarCurrent,  // v * 1000 / (0.01 * 200)
    Voltage3v3,    // v * 369 / 249
    BusVoltage,    // v * 459 / 249
    Current3v3,    // v * 1000 / (0.007 * 200)
    Temperature,   // (v - 0.5) * 100
    Battery2,      // v * 429 / 249
    RxCurrent,     // v * 1000 / (0.039 * 200)
    PaCurrent,     // v * 1000 / (0.006 * 200)
};

double convert(Conversion conversion, double reading);

struct Channel {
    int number;  // 1-24; 0 is the hidden placeholder
    FrameKind kind;
    int firstCharacter;  // position of the two-character field in the frame line, counted from 1
    Conversion conversion;
    std::string_view caption;
    std::string_view unit;
};

inline constexpr int channelCount = 24;
inline constexpr int channelsPerKind = 12;

// Channel number 1-24. Returns the placeholder row (number 0, caption "Option1", no unit) for any other number.
const Channel& channel(int number);

// The channel of place k (1-12) within a frame of the given kind.
const Channel& channelOf(FrameKind kind, int place);

// The caption shown for a channel in text such as the chart title: trailing blanks removed.
std::string_view trimmedCaption(const Channel& ch);

struct Mode {
    double code;
    std::string_view name;
    std::string_view captionA;
    std::string_view captionB;
};

// The named mode whose code equals the given one exactly (so -0 matches 0), if any.
const Mode* findMode(double code);

std::string_view modeCaption(const Mode& mode, FrameKind kind);

char kindLetter(FrameKind kind);
// The kind a frame's letter names: 'A' or 'B' (an archive's, an outbox's, a CSV row's).
inline FrameKind kindOfLetter(char letter)
{
    return letter == 'B' ? FrameKind::B : FrameKind::A;
}

}  // namespace qualt1
