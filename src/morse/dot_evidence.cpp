#include "dot_evidence.h"

namespace qualt1::morse::detail {
namespace {

// How the tone's remaining drift is measured over a transmission: over this many dots, where it stands out of
// the noise by this many times its spread.
constexpr double steadyDots = 8, steadyStandOut = 3;

}  // namespace

// The hops turned back by what is left of the tone's drift, as far as the transmission as a whole shows it. The
// tone follower, working as the hops come, wanders a little in noise; read whole, the phase's turning over half a
// dot, summed over several dots either side, measures where the tone stood better than it could. Where that sum
// stands out of the noise its turning is taken, between such places it is drawn straight, before the first and
// after the last it is held; where it never does, the hops are left as they are.
std::vector<std::complex<double>> steadied(const std::vector<std::complex<double>>& hops, double dotHops, double noise)
{
    const std::size_t n = hops.size();
    const auto lag = static_cast<std::size_t>(std::max(2.0, std::round(dotHops / 2)));
    const auto half = static_cast<std::size_t>(std::max(2.0, std::round(dotHops * steadyDots / 2)));
    if (n < 4 * lag + 2 * half) return hops;
    std::vector<std::complex<double>> prefix(n + 1);
    for (std::size_t h = 0; h < n; ++h) prefix[h + 1] = prefix[h] + hops[h];
    // The turning over half a dot, and its running sum.
    const std::size_t turns = n - 2 * lag + 1;
    std::vector<std::complex<double>> turned(turns + 1);
    for (std::size_t h = 0; h < turns; ++h)
        turned[h + 1] = turned[h] + (prefix[h + 2 * lag] - prefix[h + lag]) * std::conj(prefix[h + lag] - prefix[h]);
    // Noise alone sums to about this much.
    const double lagLength = static_cast<double>(lag);
    const double threshold = steadyStandOut * std::sqrt(static_cast<double>(2 * half) * lagLength) * lagLength * noise;
    std::vector<double> rate(turns, std::nan(""));
    bool any = false;
    for (std::size_t h = 0; h < turns; ++h) {
        const std::size_t from = h > half ? h - half : 0, to = std::min(turns, h + half);
        const std::complex<double> sum = turned[to] - turned[from];
        if (std::abs(sum) > threshold) {
            rate[h] = std::arg(sum) / lagLength;
            any = true;
        }
    }
    if (!any) return hops;
    // Between the places measured, drawn straight; held before the first and after the last.
    std::size_t last = turns;
    for (std::size_t h = 0; h < turns; ++h) {
        if (std::isnan(rate[h])) continue;
        if (last == turns) {
            for (std::size_t g = 0; g < h; ++g) rate[g] = rate[h];
        } else {
            for (std::size_t g = last + 1; g < h; ++g)
                rate[g] =
                    rate[last] + (rate[h] - rate[last]) * static_cast<double>(g - last) / static_cast<double>(h - last);
        }
        last = h;
    }
    for (std::size_t g = last + 1; g < turns; ++g) rate[g] = rate[last];
    // Each hop's turning is that measured over the dot around it.
    std::vector<std::complex<double>> out(n);
    double phase = 0;
    for (std::size_t h = 0; h < n; ++h) {
        const std::size_t at = std::min(turns - 1, h >= lag ? h - lag : 0);
        phase += rate[at];
        out[h] = hops[h] * std::polar(1.0, -phase);
    }
    return out;
}

}  // namespace qualt1::morse::detail
