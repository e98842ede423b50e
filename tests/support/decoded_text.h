#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "cw_decoder.h"

namespace qualt1::morse {

// The text a decoder makes of a recording, with words separated by one blank and lines by a line feed.
inline std::string decodedText(const std::vector<float>& samples, int rate, double tone = 0, std::size_t block = 4096)
{
    CwDecoder decoder({rate, tone});
    for (std::size_t i = 0; i < samples.size(); i += block)
        decoder.process(samples.data() + i, std::min(block, samples.size() - i));
    decoder.finish();
    std::string text;
    for (const DecodedSymbol& s : decoder.takeSymbols()) {
        if (s.character == '\n') {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            text += '\n';
        } else if (s.character != ' ' || (!text.empty() && text.back() != ' ' && text.back() != '\n')) {
            text += s.character;
        }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

}  // namespace qualt1::morse
