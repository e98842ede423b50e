// Fuzz target for the decode pass, the pair reader, the line normaliser, the settings parser, the WAV reader
// and the CW decoder.
// Besides "never crashes", it checks what must hold for any input: one entry per line, each entry's
// length prefix, readings within 0-2.5 V, and the streamed normaliser agreeing with the one-shot one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cw_decoder.h"
#include "frame_decoder.h"
#include "line_normaliser.h"
#include "pair_value.h"
#include "settings.h"
#include "wav_reader.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    qualt1::FrameStore store;
    std::size_t entries = 0;
    qualt1::decodetext(text, store, [&](std::string_view entry) {
        ++entries;
        const std::size_t blanks = entry.find("  ");
        check(blanks != std::string_view::npos && blanks > 0);
        check(std::stoull(std::string(entry.substr(0, blanks))) == qualt1::characterCount(entry.substr(blanks + 2)));
    });
    std::size_t lines = text.empty() ? 0 : 1;
    for (std::size_t i = 0; (i = text.find("\r\n", i)) != std::string_view::npos; i += 2) ++lines;
    check(entries == lines);
    check(store.countA() + store.countB() <= lines);

    for (std::size_t i = 0; i + 2 <= size && i < 64; ++i) {
        const double volts = qualt1::strval(text.substr(i, 2));
        check(volts >= 0 && volts <= 2.5);
    }

    qualt1::LineNormaliser oneShot;
    const std::string expected(oneShot.normalise(text));
    qualt1::LineNormaliser streamed;
    const std::size_t piece = size > 0 ? 1 + data[0] % 17 : 1;
    for (std::size_t i = 0; i < size; i += piece) streamed.feed(text.substr(i, piece));
    streamed.finish();
    check(streamed.text() == expected);
    check(streamed.characters() == oneShot.characters());

    qualt1::Settings settings;
    qualt1::readconfText(text, settings);

    // The same bytes as a WAV file: a clear error or samples in -1..1, which the CW decoder then takes.
    try {
        qualt1::morse::WavReader reader(std::make_unique<std::istringstream>(std::string(text)), "input");
        std::vector<float> samples;
        while (samples.size() < 1u << 15 && reader.read(samples, 4096) > 0) {
        }
        for (const float sample : samples) check(sample >= -1.0f && sample <= 1.0f);
        qualt1::morse::CwDecoder cw({reader.format().sampleRate, 0});
        cw.process(samples.data(), samples.size());
        cw.finish();
        for (const auto& symbol : cw.takeSymbols()) check(symbol.confidence >= 0 && symbol.confidence <= 1);
    } catch (const qualt1::morse::WavError&) {
    }
    return 0;
}
