/*
 * Recognises lines that open with the beacon marker and strips repeated markers to leave the
 * frame, ignoring blanks throughout.
 */
#include "beacon_line.h"

#include "beacon_format.h"

namespace qualt1::morse {

bool isBeaconLine(std::string_view line)
{
    std::string compact;
    // Twice the marker's length leaves room for one blank per marker character.
    for (const char c : line.substr(0, 2 * beacon::markerWithoutBlanks.size()))
        if (c != ' ') compact += c;
    return compact.starts_with(beacon::markerWithoutBlanks);
}

std::string beaconFrameOf(std::string_view line, std::size_t* markers)
{
    std::string compact;
    for (const char c : line)
        if (c != ' ') compact += c;
    constexpr std::string_view marker = beacon::markerWithoutBlanks;
    std::string_view rest = compact;
    std::size_t count = 0;
    while (rest.starts_with(marker)) {
        rest.remove_prefix(marker.size());
        ++count;
    }
    // Stored before the frame is checked, so the caller gets the count even when the result is
    // empty.
    if (markers != nullptr) *markers = count;
    if (rest.size() != beacon::frameLength || beacon::kindLetters.find(rest[0]) == std::string_view::npos) return {};
    return std::string(rest);
}

}  // namespace qualt1::morse
