#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cw_decoder.h"

namespace qualt1::morse {

// Turns decoded symbols into lines of text: words separated by one blank, a line ended at each pause that
// ends a transmission. Each finished line goes to the handler with the time its first character began.
class LineAssembler {
public:
    using LineHandler = std::function<void(const std::string& line, double time)>;
    explicit LineAssembler(LineHandler onLine) : onLine_(std::move(onLine)) {}

    void add(const DecodedSymbol& symbol);
    void finish();

private:
    LineHandler onLine_;
    std::string line_;
    double time_ = -1;
};

// Decodes a whole WAV recording into text, one line per transmission, reporting progress (0 to 1) as it
// goes; the progress handler returns false to cancel, and then the result is empty. Throws WavError.
std::optional<std::string> decodeRecording(const std::filesystem::path& file,
                                           const std::function<bool(double)>& progress = {}, double toneHz = 0);

}  // namespace qualt1::morse
