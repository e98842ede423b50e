#pragma once

// The evidence of the tone in a transmission's hops (the tone mixed down, one complex value per hop), as the frame
// search weighs it: the likelihood of the tone being keyed over a stretch against its absence, from the hops'
// running sum. Private to the Morse library.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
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

// The tone of a transmission heard as energy (energy_evidence.cpp): the running sums of the powers of its hops
// filtered around the tone's spectral track, a look of lookHops hops wide, and of their logarithms, followed by
// silence; the noise's power in a look; the strong marks' power; the diversity of the key-down power (the shape of
// its Gamma distribution: 1 where the tone fades within a look, as flutter makes it, large for a steady tone); and the
// tone's amplitude at each hop through the fades.
struct EnergyHearing {
    std::vector<double> prefix, logPrefix;
    double noise = 1, lookHops = 1, strong = 0, diversity = 1;
    double together = 1;  // how many looks rise and fall together, counting as one
    std::vector<double> level;
};

// hops: the transmission's hops; dotHops: a dot's length in hops; noise: the noise power of a hop; size: the
// length of the running sums (the hops and the silence after them, plus one).
EnergyHearing hearEnergy(const std::vector<std::complex<double>>& hops, double dotHops, double noise, double lookHops,
                         std::size_t size);

// How the frame search hears the tone in a transmission: the likelihood of the tone being keyed over a stretch
// against its absence, at the tone's level there. Two ways of hearing it share this face. Coherently, from the
// hops' running sum: a dot's time summed in phase, which is what a steady tone gives best. As energy, from the
// power of the hops filtered around the tone's spectral track: no phase to lose, so a tone whose phase and
// amplitude turn within a dot (flutter, a tone spread by multipath, a tone that wanders) is still heard
// (energy_evidence.cpp explains that model).
class Evidence {
public:
    // Coherently: the running sum of the hops (with silence after them), the tone's amplitude at each hop and the
    // noise power of a hop. The sum is the caller's and must outlive the evidence.
    Evidence(const std::vector<std::complex<double>>& prefix, std::vector<double> level, double noise)
        : prefix_(&prefix), level_(std::move(level)), noise_(noise)
    {
    }
    // As energy, at the levels heard; noise: the noise power of a hop, as a coherent sum over hops would have it.
    // The hearing is the caller's and must outlive the evidence.
    Evidence(const EnergyHearing& heard, double noise);

    // What the tone gives over a stretch at an amplitude: the log-likelihood ratio of it being keyed there against
    // its absence, what that ratio comes to on average where it is keyed, and what it comes to (negated) where it
    // is not.
    struct Tone {
        double evidence = 0, keyed = 0, silent = 0;
    };
    Tone tone(double amplitude, double from, double hops) const
    {
        if (energy_ == nullptr) {
            const auto [evidence, expected] = toneEvidence(*prefix_, amplitude, noise_, from, hops);
            return {evidence, expected, expected};
        }
        return energyTone(amplitude, from, hops);
    }
    // The same at the tone's level in the middle of the stretch.
    // As energy, each hop is heard at its own level.
    Tone tone(double from, double hops) const
    {
        if (energy_ == nullptr) return tone(level(from + hops / 2), from, hops);
        const Sums& sums = *sums_;
        return {runningSum(sums.evidence, from, from + hops), runningSum(sums.keyed, from, from + hops),
                runningSum(sums.silent, from, from + hops)};
    }

    // The tone's power in a hop over a stretch, the noise's taken out (an amplitude's square).
    double heard(double from, double hops) const
    {
        if (energy_ == nullptr) return std::norm(sumOver(*prefix_, from, from + hops)) / (hops * hops) - noise_ / hops;
        return runningSum(energy_->prefix, from, from + hops) / hops - energy_->noise;
    }

    double level(double hop) const { return levelAt(level_, hop); }
    const std::vector<double>& levels() const { return level_; }
    // The noise power of a hop, as a coherent sum over hops would have it.
    double noise() const { return noise_; }

    // The same hearing at other levels of the tone.
    Evidence withLevels(std::vector<double> level) const
    {
        Evidence other = *this;
        other.level_ = std::move(level);
        if (energy_ != nullptr) other.hearAtLevels();
        return other;
    }

private:
    static double runningSum(const std::vector<double>& p, double from, double to)
    {
        const auto at = [&](double hop) {
            hop = std::clamp(hop, 0.0, static_cast<double>(p.size() - 1));
            const auto whole = std::min(static_cast<std::size_t>(hop), p.size() - 2);
            return p[whole] + (hop - static_cast<double>(whole)) * (p[whole + 1] - p[whole]);
        };
        return at(to) - at(from);
    }
    Tone energyTone(double amplitude, double from, double hops) const;
    // What one hop gives as energy at an amplitude, as a share of a look.
    Tone energyHop(std::size_t hop, double amplitude) const;
    // The running sums of what each hop gives at its own level.
    void hearAtLevels();
    struct Sums {
        std::vector<double> evidence, keyed, silent;
    };

    const std::vector<std::complex<double>>* prefix_ = nullptr;
    const EnergyHearing* energy_ = nullptr;
    std::vector<double> level_;
    double noise_ = 1;
    // The Gamma model's terms that hang on the diversity alone: m log m - log Gamma(m), and the mean of a key-down
    // look's log power less the log of its mean power, digamma(m) - log m.
    double shapeTerm_ = 0, meanLog_ = 0;
    std::shared_ptr<const Sums> sums_;
};

// The hops turned back by what is left of the tone's drift, as far as the transmission as a whole shows it. The
// tone follower, working as the hops come, wanders a little in noise; read whole, the phase's turning over half a
// dot, summed over several dots either side, measures where the tone stood better than it could. Where that sum
// stands out of the noise its turning is taken, between such places it is drawn straight, before the first and
// after the last it is held; where it never does, the hops are left as they are.
std::vector<std::complex<double>> steadied(const std::vector<std::complex<double>>& hops, double dotHops, double noise);

}  // namespace qualt1::morse::detail
