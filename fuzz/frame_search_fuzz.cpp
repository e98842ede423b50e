// Fuzz target for the CW decoder's whole signal chain on transmissions long enough to hold a beacon frame, so
// that the frame search runs: the input's first bytes choose the speed, tone, noise, timing jitter, fading and
// drift of a synthetic recording, and whether the tone is given; the rest is the text sent, with the beacon's
// marker in front when the first byte says so.
// Besides "never crashes", it checks that every symbol's certainty is within 0 to 1 and its time is not
// negative.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cw_decoder.h"
#include "signal_generator.h"
#include "skimmer.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6) return 0;
    qualt1::morse::SignalParams params;
    params.wpm = 16 + data[1] % 25;
    params.toneHz = 300 + 5 * data[2];
    params.snrDb = -10 + data[3] % 41;
    params.jitter = (data[4] % 8) * 0.02;
    params.fadeDepth = (data[5] & 7) * 0.1;
    params.driftHzPerSecond = ((data[5] >> 3) % 8) * 2.0 - 7;
    params.seed = data[0];
    params.leadIn = 0.3;
    const bool givenTone = (data[0] & 2) != 0;
    // Characters the Morse table has, as the beacon would send them; at most about two frames' worth.
    static constexpr char alphabet[] = "ETAUV46B0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ ?";
    std::string text = (data[0] & 1) != 0 ? "HI HI DE QUALT1 " : "";
    for (std::size_t i = 6; i < size && text.size() < 80; ++i) {
        const auto byte = data[i];
        text += byte == '\n' ? '\n' : alphabet[byte % (sizeof alphabet - 1)];
    }
    const std::vector<float> samples = qualt1::morse::synthesize(text, params);
    // The CW decoder by itself on the tone sent, and the skimmer with its tone finder, notches and a decoder
    // per signal (on the tone sent, or on every signal it finds).
    qualt1::morse::CwDecoder decoder({params.sampleRate, params.toneHz});
    qualt1::morse::Skimmer skimmer({params.sampleRate, givenTone ? params.toneHz : 0});
    for (std::size_t i = 0; i < samples.size(); i += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, samples.size() - i);
        decoder.process(samples.data() + i, n);
        skimmer.process(samples.data() + i, n);
    }
    decoder.finish();
    skimmer.finish();
    for (const auto& symbol : decoder.takeSymbols()) {
        check(symbol.confidence >= 0 && symbol.confidence <= 1);
        check(symbol.time >= 0);
    }
    for (const auto& line : skimmer.takeLines()) {
        check(!line.text.empty() && line.time >= 0);
        check(line.toneHz > 0 && line.toneHz < params.sampleRate / 2.0);
    }
    return 0;
}
