// Live decoding: how soon a transmission's frame comes out after its last mark, and what decoding a live stream
// costs. Each case sends the marker and one frame, then noise, through the skimmer as a live stream arrives:
// a tenth of a second at a time, as qualt1-decode reads --raw, --udp and standard input.
//   build/bench/live_bench [seeds]
// Latency is the stream's time from the end of the frame's last mark to the block after which its line came out,
// plus the time the decoder took over that block; the cost is the decoder's time over the stream's, as a share
// of one core.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signal_generator.h"
#include "skimmer.h"

using namespace qualt1::morse;

namespace {

const char* const transmission = "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX";

// Where the last mark ends, in seconds: the generator's keying without noise.
double lastMarkEnd(SignalParams p)
{
    p.snrDb = 200;
    const std::vector<float> clean = synthesize(transmission, p);
    std::size_t end = clean.size();
    while (end > 0 && std::abs(clean[end - 1]) < 0.25f) --end;
    return static_cast<double>(end) / p.sampleRate;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    std::printf("%8s %6s %6s %14s %14s %10s %12s\n", "rate Hz", "SNR dB", "cases", "latency mean s", "latency max s",
                "missed", "core used %");
    for (const int rate : {8000, 48000})
        for (const double snr : {10.0, 0.0}) {
            double sum = 0, most = 0, decodeSeconds = 0, streamSeconds = 0;
            int cases = 0, missed = 0;
            for (int seed = 1; seed <= seeds; ++seed)
                for (const double wpm : {15.0, 20.0, 25.0}) {
                    SignalParams p;
                    p.sampleRate = rate;
                    p.snrDb = snr;
                    p.wpm = wpm;
                    p.toneHz = 600 + 150 * seed;
                    p.seed = static_cast<unsigned>(seed * 100 + static_cast<int>(wpm));
                    p.leadIn = 10;  // noise before the transmission and after it
                    const std::vector<float> samples = synthesize(transmission, p);
                    const double end = lastMarkEnd(p);
                    Skimmer skimmer({rate, 0});
                    const auto block = static_cast<std::size_t>(rate / 10);
                    bool found = false;
                    for (std::size_t at = 0; at < samples.size() && !found; at += block) {
                        const std::size_t count = std::min(block, samples.size() - at);
                        const auto start = std::chrono::steady_clock::now();
                        skimmer.process(samples.data() + at, count);
                        const std::vector<SignalLine> lines = skimmer.takeLines();
                        const double took =
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        decodeSeconds += took;
                        streamSeconds += static_cast<double>(count) / rate;
                        for (const SignalLine& line : lines)
                            if (line.text.find("A45") != std::string::npos) {
                                const double latency = static_cast<double>(at + count) / rate - end + took;
                                sum += latency;
                                most = std::max(most, latency);
                                found = true;
                            }
                    }
                    ++cases;
                    if (!found) ++missed;
                }
            const int timed = cases - missed;
            std::printf("%8d %6.0f %6d %14.2f %14.2f %10d %12.2f\n", rate, snr, cases, timed > 0 ? sum / timed : 0.0,
                        most, missed, 100 * decodeSeconds / streamSeconds);
        }
    return 0;
}
