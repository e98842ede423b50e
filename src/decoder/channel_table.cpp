/*
 * Keeps the fixed facts of each telemetry channel and named mode, and the arithmetic that turns a
 * field's volts into an engineering value. A frame kind and a place lead through channelOf to a
 * table row, whose conversion is then handed to convert. The tables are constant, so references
 * and pointers into them stay valid for the whole run.
 */
#include "channel_table.h"

namespace qualt1 {
namespace {

// Row n must hold channel n, because channel() indexes by number without searching. Place k has
// the same conversion in both kinds, which the CSV code relies on when it looks up Ch A for
// either. Its field starts at character 2 + 2k, so place 5 starts at 12.
constexpr std::array<Channel, channelCount + 1> channelTable{{
    {0, FrameKind::A, 0, Conversion::Voltage3v3, "Option1", ""},
    {1, FrameKind::A, 4, Conversion::SolarCurrent, "Solar Current", "mA"},
    {2, FrameKind::A, 6, Conversion::Voltage3v3, "3.3 Voltage", "V"},
    {3, FrameKind::A, 8, Conversion::BusVoltage, "Bus Voltage", "V"},
    {4, FrameKind::A, 10, Conversion::Current3v3, "3v3 Current", "mA"},
    {5, FrameKind::A, 12, Conversion::Voltage3v3, "Ground Battery 1", "V"},
    {6, FrameKind::A, 14, Conversion::Voltage3v3, "RX Voltage", "V"},
    {7, FrameKind::A, 16, Conversion::Temperature, "PA Temperature", "C"},
    {8, FrameKind::A, 18, Conversion::Temperature, "OBC Temerature", "C"},
    {9, FrameKind::A, 20, Conversion::Battery2, "Ground Battery 2", "V"},
    {10, FrameKind::A, 22, Conversion::RxCurrent, "RX Current", "mA"},
    {11, FrameKind::A, 24, Conversion::PaCurrent, "PA Current", "mA"},
    {12, FrameKind::A, 26, Conversion::Temperature, "Battery Temp", "C"},
    {13, FrameKind::B, 4, Conversion::SolarCurrent, "Solar Current", "mA"},
    {14, FrameKind::B, 6, Conversion::Voltage3v3, "3.3 Voltage", "V"},
    {15, FrameKind::B, 8, Conversion::BusVoltage, "Bus Voltage", "V"},
    {16, FrameKind::B, 10, Conversion::Current3v3, "3v3 Curent", "mA"},
    {17, FrameKind::B, 12, Conversion::Voltage3v3, "Ground Battery 1", "V"},
    {18, FrameKind::B, 14, Conversion::Voltage3v3, "RX Voltage", "V"},
    {19, FrameKind::B, 16, Conversion::Temperature, "PA Temperature", "C"},
    {20, FrameKind::B, 18, Conversion::Temperature, "OBC Temperature", "C"},
    {21, FrameKind::B, 20, Conversion::Battery2, "Ground Battery 2", "V"},
    {22, FrameKind::B, 22, Conversion::RxCurrent, "RX Current", "mA"},
    {23, FrameKind::B, 24, Conversion::PaCurrent, "PA Current ", "mA"},
    {24, FrameKind::B, 26, Conversion::Temperature, "Battery Temp", "C"},
}};

constexpr std::array<Mode, 4> modeTable{{
    {0, "SILENCE", "Ch A - Mode SILENCE", "Ch B - Mode SILENCE"},
    {45, "DEFAULT", "Ch A - Mode DEFAULT", "Ch B - Mode DEFAULT"},
    {10, "SAFE", "Ch A - Mode SAFE", "Ch B - Mode SAFE"},
    {15, "D-STAR", "Ch A - Mode D-STAR", "Ch B - Mode D-STAR"},
}};

}  // namespace

// Readers of saved rows compare against these results with ==, so even a harmless-looking
// reordering could make a stored value match nothing. For example, 0.75 V gives 25 C, and 0 V
// gives -50 C.
double convert(Conversion conversion, double v)
{
    // The divisors of the current channels are products computed in double precision, as written:
    // 0.007 * 200 is 1.4000000000000001, not the literal 1.4.
    switch (conversion) {
    case Conversion::SolarCurrent: return v * 1000 / (0.01 * 200);
    case Conversion::Voltage3v3: return v * 369 / 249;
    case Conversion::BusVoltage: return v * 459 / 249;
    case Conversion::Current3v3: return v * 1000 / (0.007 * 200);
    case Conversion::Temperature: return (v - 0.5) * 100;
    case Conversion::Battery2: return v * 429 / 249;
    case Conversion::RxCurrent: return v * 1000 / (0.039 * 200);
    case Conversion::PaCurrent: return v * 1000 / (0.006 * 200);
    }
    return 0;
}

const Channel& channel(int number)
{
    // Tested while still signed: a negative number cast to size_t would become a huge index.
    if (number < 1 || number > channelCount) return channelTable[0];
    return channelTable[static_cast<std::size_t>(number)];
}

const Channel& channelOf(FrameKind kind, int place)
{
    // Place 5 is channel 5 in Ch A and 17 in Ch B. The place must already be within 1-12, as 13
    // with Ch A would land on a Ch B row.
    return channel(kind == FrameKind::A ? place : place + channelsPerKind);
}

std::string_view trimmedCaption(const Channel& ch)
{
    std::string_view caption = ch.caption;
    while (!caption.empty() && caption.back() == ' ') caption.remove_suffix(1);
    return caption;
}

const Mode* findMode(double code)
{
    // The codes are in no order, so the table is scanned. 45 finds DEFAULT, while 45.5 finds
    // nothing.
    for (const Mode& mode : modeTable)
        if (mode.code == code) return &mode;
    return nullptr;
}

std::string_view modeCaption(const Mode& mode, FrameKind kind)
{
    return kind == FrameKind::A ? mode.captionA : mode.captionB;
}

char kindLetter(FrameKind kind)
{
    return kind == FrameKind::A ? 'A' : 'B';
}

}  // namespace qualt1
