#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "station.h"

namespace qualt1 {

// Where a station is and who it is, as a telemetry server of the Simple Downlink Share Convention (SiDS: SatNOGS
// DB, university and AMSAT servers) wants it with every frame.
struct SidsStation {
    std::string callsign;                // `source`
    std::string noradId;                 // the satellite's catalogue number
    double latitude = 0, longitude = 0;  // degrees, north and east positive
};

// "LAT,LON" in decimal degrees ("50.1,10.5", "-33.9,18.4"); none where it is not one.
std::optional<std::pair<double, double>> parseLocation(std::string_view text);

// Whether a text is a satellite's catalogue number (NORAD ID): 1 to 9 figures, not all of them 0.
bool catalogueNumber(std::string_view text);

// A telemetry server's URL as the program keeps it: http:// or https:// in any case (written in small letters) and
// something after it; none for any other.
std::optional<std::string> forwardUrl(std::string_view text);

// Whether a frame may go to a telemetry server: read exactly (no field or mode in doubt), heard from audio
// (text typed or pasted goes only when `text` allows it), and timed in UTC (a recording without its start time
// has none).
bool forwardable(const HeardFrame& heard, bool text = false);

// The frame as SiDS form fields, URL-encoded: noradID, source, timestamp (UTC, ISO 8601 with Z, to the
// millisecond), frame (every received character as ASCII, in hexadecimal: kind, mode, the twelve fields and the
// closing pair),
// locator (longLat), longitude ("10.50E") and latitude ("50.10N").
std::string sidsForm(const HeardFrame& heard, const SidsStation& station);
// The same for a frame's received characters (kind, mode, fields and the closing pair) and its UTC time.
std::string sidsForm(std::string_view received, double utc, const SidsStation& station);

}  // namespace qualt1
