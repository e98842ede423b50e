#pragma once

#include <array>
#include <string_view>

#include "channel_table.h"

namespace qualt1 {

// A cut-number pair: two characters, each an octal digit sent as a cut number
// (T A U V 4 E 6 B for 0-7, either case), high digit first.
inline constexpr int pairCount = 64;

// The pair's index 8 * high + low, or -1 when the text is not exactly one cut-number pair.
int pairIndex(std::string_view text);

// The reading of pair index 0-63 in volts: index * 2.5 / 63 rounded to 8 decimals.
double pairValue(int index);

// Each conversion's values of the 64 pairs, in the order of the pair indices: rising, as every conversion rises
// with the reading.
const std::array<double, pairCount>& fieldValues(Conversion conversion);
// The pair index whose value under the conversion is exactly `value`; -1 when no field gives it.
int pairOf(Conversion conversion, double value);

// The reading of a two-character field in volts; 0 for anything that is not a cut-number pair.
double strval(std::string_view text);

}  // namespace qualt1
