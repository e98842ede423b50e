#include "recording.h"

#include "wav_reader.h"

namespace qualt1::morse {

void LineAssembler::add(const DecodedSymbol& symbol)
{
    if (symbol.character == '\n') {
        finish();
        return;
    }
    if (symbol.character == ' ') {
        if (!line_.empty() && line_.back() != ' ') line_ += ' ';
        return;
    }
    if (time_ < 0) time_ = symbol.time;
    line_ += symbol.character;
}

void LineAssembler::finish()
{
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    if (!line_.empty()) onLine_(line_, time_);
    line_.clear();
    time_ = -1;
}

std::optional<std::string> decodeRecording(const std::filesystem::path& file,
                                           const std::function<bool(double)>& progress, double toneHz)
{
    WavReader reader(file);
    CwDecoder decoder({reader.format().sampleRate, toneHz});
    std::string text;
    LineAssembler lines([&text](const std::string& line, double) {
        text += line;
        text += '\n';
    });
    std::vector<float> block;
    const auto blockFrames = static_cast<std::size_t>(reader.format().sampleRate);
    std::uint64_t done = 0;
    const double total = static_cast<double>(std::max<std::uint64_t>(reader.format().frames, 1));
    for (;;) {
        block.clear();
        const std::size_t got = reader.read(block, blockFrames);
        if (got == 0) break;
        decoder.process(block.data(), block.size());
        for (const DecodedSymbol& symbol : decoder.takeSymbols()) lines.add(symbol);
        done += got;
        if (progress && !progress(static_cast<double>(done) / total)) return std::nullopt;
    }
    decoder.finish();
    for (const DecodedSymbol& symbol : decoder.takeSymbols()) lines.add(symbol);
    lines.finish();
    return text;
}

}  // namespace qualt1::morse
