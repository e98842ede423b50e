// Quality and speed of the CW decoder on synthetic beacon transmissions (the marker and one frame), over SNR
// from +10 dB down to -12 dB: character error rate, share of frames decoded exactly, false frames, and speed
// as a multiple of real time on one core.
//   build/bench/morse_bench [seeds] [--show-failures] [--snr HIGH LOW]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "beacon_format.h"
#include "cw_decoder.h"
#include "line_normaliser.h"
#include "pair_value.h"
#include "signal_generator.h"

using namespace qualt1::morse;

namespace {

std::string randomTransmission(std::mt19937& random, std::string& frame)
{
    static const char* const modes[] = {"45", "10", "15", "00"};
    constexpr std::string_view cut = qualt1::beacon::cutNumbers;
    std::string text = "HI HI DE QUALT1 ";
    frame.assign(1, random() % 2 ? 'A' : 'B');
    frame += modes[random() % 4];
    text += frame;
    for (int pair = 0; pair < 13; ++pair) {
        const std::string two = {cut[random() % 8], cut[random() % 8]};
        text += ' ' + two;
        frame += two;
    }
    return text;
}

std::size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// Words separated by single blanks.
std::string squeeze(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    bool showFailures = false;
    int highest = 10, lowest = -12;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--show-failures") showFailures = true;
        if (option == "--snr" && i + 2 < argc) {
            highest = std::atoi(argv[i + 1]);
            lowest = std::atoi(argv[i + 2]);
            i += 2;
        }
    }
    const double speeds[] = {15, 20, 25};
    const double tones[] = {500, 800, 1100};
    std::printf("%6s %8s %12s %12s %14s %14s\n", "SNR dB", "CER %", "frames exact", "false frames", "flagged frames",
                "x real time");
    double allAudio = 0, allDecode = 0;
    for (int snr = highest; snr >= lowest; --snr) {
        std::size_t errors = 0, characters = 0, exact = 0, runs = 0, falseFrames = 0, flaggedFrames = 0;
        double audio = 0, decodeSeconds = 0;
        for (int seed = 1; seed <= seeds; ++seed)
            for (const double wpm : speeds)
                for (const double tone : tones) {
                    std::mt19937 random(static_cast<std::uint32_t>(seed * 1000 + snr * 7 + static_cast<int>(wpm)));
                    std::string frame;
                    const std::string sent = randomTransmission(random, frame);
                    SignalParams p;
                    p.wpm = wpm;
                    p.toneHz = tone;
                    p.snrDb = snr;
                    p.jitter = 0.05;
                    p.seed = static_cast<std::uint32_t>(random());
                    const std::vector<float> samples = synthesize(sent, p);

                    const auto start = std::chrono::steady_clock::now();
                    CwDecoder decoder({p.sampleRate, 0});
                    for (std::size_t i = 0; i < samples.size(); i += 4096)
                        decoder.process(samples.data() + i, std::min<std::size_t>(4096, samples.size() - i));
                    decoder.finish();
                    const auto symbols = decoder.takeSymbols();
                    decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    audio += static_cast<double>(samples.size()) / p.sampleRate;

                    std::string text;
                    for (const DecodedSymbol& s : symbols) text += s.character;
                    errors += editDistance(squeeze(text), sent);
                    characters += sent.size();
                    ++runs;
                    bool found = false;
                    qualt1::LineNormaliser normaliser;
                    std::size_t begin = 0;
                    while (begin <= text.size()) {
                        const std::size_t end = std::min(text.find('\n', begin), text.size());
                        const std::string line(normaliser.normalise(std::string_view(text).substr(begin, end - begin)));
                        if (line.size() == 29 && (line[0] == 'A' || line[0] == 'B')) {
                            // A false frame passes for a good one: its kind, mode and twelve fields (the 27
                            // characters that are read) look valid, yet are wrong. Fields the decoder was
                            // unsure of come out as "?", which flags them instead.
                            bool allPairs = line.find('?') == std::string::npos;
                            for (std::size_t c = 3; c < 27; c += 2)
                                allPairs = allPairs && qualt1::pairIndex(line.substr(c, 2)) >= 0;
                            if (line == frame) {
                                found = true;
                            } else if (line.compare(0, 27, frame, 0, 27) == 0) {
                                // only the closing characters, which are never read, are wrong
                            } else if (allPairs) {
                                ++falseFrames;
                                if (showFailures)
                                    std::printf("  false frame at %d dB %2.0f WPM %4.0f Hz: %s for %s\n", snr, wpm,
                                                tone, line.c_str(), frame.c_str());
                            } else {
                                ++flaggedFrames;
                            }
                        }
                        begin = end + 1;
                    }
                    exact += found ? 1 : 0;
                    if (showFailures && !found)
                        std::printf("  %d dB %2.0f WPM %4.0f Hz: sent %s\n%34s%s\n", snr, wpm, tone, frame.c_str(),
                                    "got ", text.c_str());
                }
        std::printf("%6d %8.2f %11.1f%% %12zu %14zu %14.0f\n", snr,
                    100.0 * static_cast<double>(errors) / static_cast<double>(characters),
                    100.0 * static_cast<double>(exact) / static_cast<double>(runs), falseFrames, flaggedFrames,
                    audio / decodeSeconds);
        allAudio += audio;
        allDecode += decodeSeconds;
    }
    std::printf("all: %.0f s of audio decoded at %.0f times real time\n", allAudio, allAudio / allDecode);
    return 0;
}
