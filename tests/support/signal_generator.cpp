#include "signal_generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string_view>

#include "morse_code.h"

namespace qualt1::morse {

std::vector<float> synthesize(std::string_view text, const SignalParams& p)
{
    std::mt19937 random(p.seed);
    std::normal_distribution<double> jitter(0, p.jitter);
    const double dot = 1.2 / p.wpm;
    const auto length = [&](double dots) {
        return std::max(0.3 * dots, dots + (p.jitter > 0 ? jitter(random) : 0)) * dot;
    };

    // The keying as (start, end) times of the marks.
    std::vector<std::pair<double, double>> marks;
    double t = p.leadIn;
    bool started = false;            // a character was sent since the start or the last pause
    double gapDots = letterGapDots;  // the gap before the next character: a word gap after a blank
    for (const char c : text) {
        if (c == '\n') {
            t += 2.0;
            started = false;
            continue;
        }
        if (c == ' ') {
            gapDots = wordGapDots;
            continue;
        }
        const std::string_view code = codeOf(c);
        if (code.empty()) continue;
        if (started) t += length(gapDots);
        for (std::size_t e = 0; e < code.size(); ++e) {
            if (e > 0) t += length(1);
            const double on = length(code[e] == '.' ? 1 : dashDots);
            marks.emplace_back(t, t + on);
            t += on;
        }
        started = true;
        gapDots = letterGapDots;
    }
    const double total = t + p.leadIn;
    const auto samples = static_cast<std::size_t>(total * p.sampleRate);
    std::vector<float> out(samples, 0.0f);

    const double amplitude = 0.5;
    const double rise = 0.005;  // raised-cosine edges, so the keying does not click
    double phase = 0;
    std::size_t m = 0;
    for (std::size_t n = 0; n < samples; ++n) {
        const double time = static_cast<double>(n) / p.sampleRate;
        const double frequency = p.toneHz + p.driftHzPerSecond * time;
        phase += 2 * std::numbers::pi * frequency / p.sampleRate;
        if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
        while (m < marks.size() && marks[m].second + rise < time) ++m;
        if (m >= marks.size() || time < marks[m].first - rise) continue;
        double gain = 1;
        if (time < marks[m].first + rise)
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (time - marks[m].first + rise) / (2 * rise));
        if (time > marks[m].second - rise)
            gain =
                std::min(gain, 0.5 - 0.5 * std::cos(std::numbers::pi * (marks[m].second + rise - time) / (2 * rise)));
        const double fade = 1 - p.fadeDepth * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * time / p.fadePeriod));
        out[n] = static_cast<float>(amplitude * gain * fade * std::sin(phase));
    }

    // White noise: its power in 2500 Hz is the tone's power (amplitude^2 / 2) over the SNR.
    if (p.snrDb < 99) {
        const double toneP = amplitude * amplitude / 2;
        const double noiseIn2500 = toneP / std::pow(10, p.snrDb / 10);
        const double sigma = std::sqrt(noiseIn2500 * (p.sampleRate / 2.0) / 2500.0);
        std::normal_distribution<double> noise(0, sigma);
        for (float& s : out) s = static_cast<float>(s + noise(random));
    }
    return out;
}

std::vector<unsigned char> wavBytes(const std::vector<float>& samples, int sampleRate)
{
    std::vector<unsigned char> bytes;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const auto put16 = [&](std::uint16_t v) {
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    };
    const auto putText = [&](std::string_view text) {
        for (const char c : text) bytes.push_back(static_cast<unsigned char>(c));
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    putText("RIFF");
    put32(36 + dataBytes);
    putText("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(static_cast<std::uint32_t>(sampleRate));
    put32(static_cast<std::uint32_t>(sampleRate * 2));
    put16(2);
    put16(16);
    putText("data");
    put32(dataBytes);
    for (const float s : samples) {
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        put16(static_cast<std::uint16_t>(v));
    }
    return bytes;
}

}  // namespace qualt1::morse
