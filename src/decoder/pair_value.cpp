/*
 * Turns two-character fields into volts and back through tables. pairIndex maps the characters to
 * an index and pairValue maps the index to a reading, both from tables built at compile time.
 * fieldValues runs the readings through each conversion once, and pairOf searches the result to
 * recover an index from a value.
 */
#include "pair_value.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "beacon_format.h"

namespace qualt1 {
namespace {

constexpr std::array<std::int8_t, 256> makeDigitTable()
{
    std::array<std::int8_t, 256> table{};
    // 0 is a real digit, so -1 has to mark the other bytes.
    for (auto& digit : table) digit = -1;
    for (std::size_t d = 0; d < beacon::cutNumbers.size(); ++d) {  // in either case
        const auto upper = static_cast<unsigned char>(beacon::cutNumbers[d]);
        table[upper] = static_cast<std::int8_t>(d);
        if (upper >= 'A' && upper <= 'Z') table[upper - 'A' + 'a'] = static_cast<std::int8_t>(d);
    }
    return table;
}

constexpr std::array<double, pairCount> makeValueTable()
{
    std::array<double, pairCount> table{};
    for (int i = 0; i < pairCount; ++i) {
        // Rounded to 8 decimals: the nearest double to the decimal n / 1e8. No value lies near a tie,
        // since i * 2.5e8 / 63 never has a fraction close to one half.
        const double scaled = i * 2.5 / 63 * 1e8;
        // Adding 0.5 before truncating rounds to nearest, as scaled is never negative: index 1
        // gives about 3968253.97, so 3968254 and then 0.03968254.
        const auto n = static_cast<std::int64_t>(scaled + 0.5);
        table[static_cast<std::size_t>(i)] = static_cast<double>(n) / 1e8;
    }
    return table;
}

constexpr auto digitTable = makeDigitTable();
constexpr auto valueTable = makeValueTable();

}  // namespace

int pairIndex(std::string_view text)
{
    if (text.size() != 2) return -1;
    const int high = digitTable[static_cast<unsigned char>(text[0])];
    const int low = digitTable[static_cast<unsigned char>(text[1])];
    if (high < 0 || low < 0) return -1;
    // "4E" is 4 and 5, giving 8 * 4 + 5 = 37.
    return high * 8 + low;
}

double pairValue(int index)
{
    if (index < 0 || index >= pairCount) return 0;
    return valueTable[static_cast<std::size_t>(index)];
}

double strval(std::string_view text)
{
    return pairValue(pairIndex(text));
}

const std::array<double, pairCount>& fieldValues(Conversion conversion)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const auto tables = [] {
        std::array<std::array<double, pairCount>, 8> out{};
        for (std::size_t c = 0; c < out.size(); ++c)
            for (int p = 0; p < pairCount; ++p)
                out[c][static_cast<std::size_t>(p)] = convert(static_cast<Conversion>(c), pairValue(p));
        return out;
    }();
    return tables[static_cast<std::size_t>(conversion)];
}

int pairOf(Conversion conversion, double value)
{
    const auto& values = fieldValues(conversion);
    // The binary search relies on the values rising; the equality test then rejects a value
    // between two entries, and NaN.
    const auto at = std::lower_bound(values.begin(), values.end(), value);
    return at != values.end() && *at == value ? static_cast<int>(at - values.begin()) : -1;
}

}  // namespace qualt1
