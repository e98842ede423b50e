#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "recording.h"

namespace qualt1::morse {

// The text a decoder makes of a recording, through the recording pipeline, fed in blocks of the given size:
// words separated by one blank, lines by a line feed.
inline std::string decodedText(const std::vector<float>& samples, int rate, double tone = 0, std::size_t block = 4096)
{
    std::size_t at = 0;
    const SampleSource source = [&](std::vector<float>& out, std::size_t most) {
        const std::size_t n = std::min({block, most, samples.size() - at});
        out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                   samples.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return n;
    };
    std::string text;
    decodeSamples(source, rate, samples.size(), tone, [&text](const SignalLine& line) {
        if (!text.empty()) text += '\n';
        text += line.text;
    });
    return text;
}

}  // namespace qualt1::morse
