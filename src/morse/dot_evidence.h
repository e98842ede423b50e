#pragma once

// The evidence of the tone in a transmission's hops (the tone mixed down, one complex value per hop), as the frame
// search weighs it: the likelihood of the tone being keyed over a stretch against its absence, from the hops'
// running sum. Private to the Morse library.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace qualt1::morse::detail {

// log I0(x), after Abramowitz and Stegun 9.8.1 and 9.8.2.
inline double logBesselI0(double x)
{
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(
            1 +
            t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    const double p =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return x - 0.5 * std::log(x) + std::log(p);
}

// The sum of the hops between two points, which may fall between hops, from their running sum.
inline std::complex<double> sumOver(const std::vector<std::complex<double>>& prefix, double from, double to)
{
    const auto at = [&](double hop) {
        hop = std::clamp(hop, 0.0, static_cast<double>(prefix.size() - 1));
        const auto whole = std::min(static_cast<std::size_t>(hop), prefix.size() - 2);
        return prefix[whole] + (hop - static_cast<double>(whole)) * (prefix[whole + 1] - prefix[whole]);
    };
    return at(to) - at(from);
}

// The tone's level at a hop.
inline double levelAt(const std::vector<double>& level, double hop)
{
    return level[std::min(level.size() - 1, static_cast<std::size_t>(std::max(0.0, hop)))];
}

// The log-likelihood ratio of the tone at an amplitude against its absence over a stretch of hops, and what it
// comes to on average where the tone is there (its negative where it is not). The amplitude is that of the
// marks nearby: the level followed through fading runs low in a long gap.
inline std::pair<double, double> toneEvidence(const std::vector<std::complex<double>>& prefix, double amplitude,
                                              double noise, double from, double hops)
{
    const double sum = std::abs(sumOver(prefix, from, from + hops));
    const double expected = hops * amplitude * amplitude / noise;
    return {logBesselI0(2 * amplitude * sum / noise) - expected, expected};
}

// The hops turned back by what is left of the tone's drift, as far as the transmission as a whole shows it. The
// tone follower, working as the hops come, wanders a little in noise; read whole, the phase's turning over half a
// dot, summed over several dots either side, measures where the tone stood better than it could. Where that sum
// stands out of the noise its turning is taken, between such places it is drawn straight, before the first and
// after the last it is held; where it never does, the hops are left as they are.
std::vector<std::complex<double>> steadied(const std::vector<std::complex<double>>& hops, double dotHops, double noise);

}  // namespace qualt1::morse::detail
