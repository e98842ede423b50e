#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qualt1::morse {

// The one place that reads the beacon in a line the CW decoder wrote.

// Whether the line is the beacon's: it starts with the marker "HI HI DE QUALT1", with its blanks or without (a
// frame after it may still be doubtful or cut short).
bool isBeaconLine(std::string_view line);

// The frame a line holds, its blanks left out, after any number of markers: a kind letter and 28 characters more.
// Empty for any other line. markers, when given, gets how many markers stood before it.
std::string beaconFrameOf(std::string_view line, std::size_t* markers = nullptr);

}  // namespace qualt1::morse
