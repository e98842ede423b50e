// The tone heard as energy: the second way the frame search hears a transmission, for signals whose phase and
// strength do not hold still (fading, a tumbling satellite's spin, flutter, a tone that wanders).
//
// Why. The coherent sum over a dot's time needs the tone's phase to hold for the dot; flutter (a tone spread by
// 10-30 Hz), a tone that wanders a few hertz from mark to mark and multipath turn it within a dot, and the sum
// cancels. Energy has no phase to lose: what is heard is the power of the hops filtered around where the tone
// really is, summed over the time of a mark.
//
// The centre. The hops are the audio mixed down to where the tone follower put the tone, which may have wandered
// from it. The tone's own spectral track is measured on the hops: the power at offsets of -150 to +150 Hz in 4 Hz
// steps over pieces of 64 ms, summed over a second around each piece (the key is down about half the time), its
// strongest offset taken where it stands clearly out of the noise, held between such places, and smoothed by a
// median over two seconds. The hops are turned back by that track and averaged over a look of lookHops hops, a
// filter some 1 / (lookHops hop) wide: its width takes in the tone's spread, its wander and the keying's
// bandwidth; the frame search tries a few widths and keeps the reading that comes out best.
//
// The strength as a state. Where the tone fades, the key-down level is a hidden quantity that varies slowly: a
// level of 16 values, from 6 dB above the transmission's strong marks down to 28 dB below them, joined with the
// key (up or down) into one hidden Markov chain over steps of half a dot. The key goes down or up with the chances
// a sender's marks and gaps give it (a mark some two dots long, a gap some two and a half); the level takes
// Gauss-Markov steps of about 1.5 dB a step, which follows a 20 dB spin fade once a second and Rayleigh fading of a
// hertz, and holds through the gaps. A step's energy is Gamma-distributed: with the key up, in the noise alone
// (a chi-square of two degrees of freedom a look); with the key down, around the noise plus the level's power
// (Rayleigh fading within a look, as flutter gives; a steady tone's noncentral chi-square has less spread, so the
// model is cautious about it). The forward-backward pass gives each step's level, whatever the keying there; the
// tone's amplitude at a hop is the level's posterior mean (in decibels) about it.
//
// The evidence. Over a stretch of n hops, of n / lookHops independent looks, with the tone's power S from the level
// and the noise's N in a look, the log-likelihood ratio of a keyed stretch against silence is that of the Gamma
// model: E / N * S / (N + S) / lookHops - n / lookHops * log(1 + S / N), E the stretch's summed power. A mark where
// the tone has faded into the noise then says little either way, so a frame is read through a fade with its
// characters there in doubt, not lost; a mark missing where the tone is strong costs only the logarithm of its
// strength, which a fade the level was slow to follow needs.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dot_evidence.h"
#include "percentile.h"

namespace qualt1::morse::detail {
namespace {

// The hops are 2 ms apart.
constexpr double hopSeconds = 0.002;
// The spectral track: offsets looked at, in Hz, pieces and the time their power is summed over, in hops.
constexpr double trackReachHz = 150, trackStepHz = 4;
constexpr std::size_t pieceHops = 32, pieceStep = 16, trackSumPieces = 16, trackMedianPieces = 32;
// A piece's strongest offset counts where its power stands this many times above the median offset's.
constexpr double trackStandOut = 4;
// The level's values: from levelTop above the strong marks' power down to levelBottom below it, in dB.
constexpr int levelCount = 16;
constexpr double levelTop = 6, levelBottom = -28;
// The key is surely down where the chain gives it this chance; the diversity is taken up to this shape at most.
constexpr double sureDown = 0.95, mostDiverse = 30;
// Looks that rise and fall together count as one in this many at most.
constexpr double mostTogether = 8;
// The share of looks that the model of the key-down and key-up powers does not hold for.
constexpr double robustShare = 1e-3;
// The level's Gauss-Markov step, in dB a half-dot step.
constexpr double levelStepDb = 1.5;
// The key's chances a half-dot step: of staying down (marks of some two dots) and of staying up.
constexpr double stayDown = 0.75, stayUp = 0.8;

// The tone's offset from the hops' centre at each hop, in cycles a hop.
std::vector<double> spectralTrack(const std::vector<std::complex<double>>& hops)
{
    const std::size_t n = hops.size();
    std::vector<double> track(n, 0.0);
    if (n < pieceHops) return track;
    const auto offsets = static_cast<std::size_t>(2 * trackReachHz / trackStepHz) + 1;
    const std::size_t pieces = (n - pieceHops) / pieceStep + 1;
    // Each offset's turning over a piece, and a Hann window.
    std::vector<std::complex<double>> turn(offsets * pieceHops);
    for (std::size_t f = 0; f < offsets; ++f) {
        const double hz = -trackReachHz + trackStepHz * static_cast<double>(f);
        for (std::size_t k = 0; k < pieceHops; ++k) {
            const double window =
                0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(k) + 0.5) / pieceHops);
            turn[f * pieceHops + k] =
                std::polar(window, -2 * std::numbers::pi * hz * hopSeconds * static_cast<double>(k));
        }
    }
    std::vector<double> power(pieces * offsets);
    for (std::size_t p = 0; p < pieces; ++p) {
        const std::complex<double>* x = hops.data() + p * pieceStep;
        for (std::size_t f = 0; f < offsets; ++f) {
            std::complex<double> sum = 0;
            const std::complex<double>* t = turn.data() + f * pieceHops;
            for (std::size_t k = 0; k < pieceHops; ++k) sum += x[k] * t[k];
            power[p * offsets + f] = std::norm(sum);
        }
    }
    // Summed over a second about each piece; the strongest offset where it stands out, refined between its
    // neighbours.
    std::vector<double> centre(pieces, std::nan(""));
    std::vector<double> summed(offsets);
    for (std::size_t p = 0; p < pieces; ++p) {
        const std::size_t from = p > trackSumPieces / 2 ? p - trackSumPieces / 2 : 0;
        const std::size_t to = std::min(pieces, p + trackSumPieces / 2 + 1);
        std::fill(summed.begin(), summed.end(), 0.0);
        for (std::size_t q = from; q < to; ++q)
            for (std::size_t f = 0; f < offsets; ++f) summed[f] += power[q * offsets + f];
        const auto top = static_cast<std::size_t>(std::max_element(summed.begin(), summed.end()) - summed.begin());
        if (summed[top] < trackStandOut * percentile(summed, 0.5)) continue;
        double refined = static_cast<double>(top);
        if (top > 0 && top + 1 < offsets) {
            const double a = summed[top - 1], b = summed[top], c = summed[top + 1];
            const double curve = a - 2 * b + c;
            if (curve < 0) refined += std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
        }
        centre[p] = -trackReachHz + trackStepHz * refined;
    }
    // Held between the pieces where the tone stood out, and smoothed by a median.
    double last = std::nan("");
    for (const double c : centre)
        if (!std::isnan(c)) {
            last = c;
            break;
        }
    if (std::isnan(last)) return track;
    for (double& c : centre) {
        if (std::isnan(c)) c = last;
        last = c;
    }
    std::vector<double> smooth(pieces), near;
    for (std::size_t p = 0; p < pieces; ++p) {
        const std::size_t from = p > trackMedianPieces / 2 ? p - trackMedianPieces / 2 : 0;
        const std::size_t to = std::min(pieces, p + trackMedianPieces / 2 + 1);
        near.assign(centre.begin() + static_cast<std::ptrdiff_t>(from),
                    centre.begin() + static_cast<std::ptrdiff_t>(to));
        smooth[p] = percentile(near, 0.5);
    }
    // Each hop's offset from the pieces about it, drawn straight between their middles.
    for (std::size_t h = 0; h < n; ++h) {
        const double at =
            std::clamp((static_cast<double>(h) - pieceHops / 2.0) / pieceStep, 0.0, static_cast<double>(pieces - 1));
        const auto whole = std::min(static_cast<std::size_t>(at), pieces - 1);
        const std::size_t next = std::min(whole + 1, pieces - 1);
        const double hz = smooth[whole] + (at - static_cast<double>(whole)) * (smooth[next] - smooth[whole]);
        track[h] = hz * hopSeconds;
    }
    return track;
}

// The tone's level at each step of half a dot, as the hidden chain of key and level has it (see the top of the
// file), and the chance the key is down there: from each step's energy, its looks, the noise's power in a look and
// the strong marks' power.
struct Chain {
    std::vector<double> level, down;
};

Chain levelChain(const std::vector<double>& stepEnergy, double looks, double noise, double strong)
{
    const std::size_t steps = stepEnergy.size();
    std::array<double, levelCount> power{};
    for (int l = 0; l < levelCount; ++l)
        power[static_cast<std::size_t>(l)] =
            strong * std::pow(10.0, (levelTop + (levelBottom - levelTop) * l / (levelCount - 1)) / 10);
    const double spacing = (levelTop - levelBottom) / (levelCount - 1);
    // The level's step between neighbouring values, as a Gaussian of levelStepDb; beyond two values, none.
    std::array<double, 3> move{};
    double total = 0;
    for (int d = 0; d <= 2; ++d) {
        move[static_cast<std::size_t>(d)] = std::exp(-0.5 * std::pow(d * spacing / levelStepDb, 2));
        total += d == 0 ? move[0] : 2 * move[static_cast<std::size_t>(d)];
    }
    for (double& m : move) m /= total;
    constexpr std::size_t states = 2 * levelCount;  // key up at each level, then key down at each level
    // Each step's likelihood in each state, scaled to its largest: Gamma of the look count around the state's power.
    std::vector<std::array<double, states>> like(steps);
    for (std::size_t t = 0; t < steps; ++t) {
        std::array<double, states> logs{};
        for (std::size_t l = 0; l < levelCount; ++l) {
            logs[l] = -stepEnergy[t] / noise - looks * std::log(noise);
            const double keyed = noise + power[l];
            logs[levelCount + l] = -stepEnergy[t] / keyed - looks * std::log(keyed);
        }
        const double top = *std::max_element(logs.begin(), logs.end());
        // Never quite impossible: a level that rises faster than the chain's steps allow (a signal that appears
        // out of a deep fade at once) must not leave every state without a chance.
        for (std::size_t s = 0; s < states; ++s) like[t][s] = std::max(std::exp(logs[s] - top), 1e-300);
    }
    // The chances a step on (forward) or a step back (backward, what follows a state) of each state: the key's
    // change, then the level's step, which is the same both ways.
    const auto predict = [&](const std::array<double, states>& from, bool forward) {
        std::array<double, states> keyed{};
        for (std::size_t l = 0; l < levelCount; ++l) {
            const double up = from[l], down = from[levelCount + l];
            keyed[l] = forward ? up * stayUp + down * (1 - stayDown) : up * stayUp + down * (1 - stayUp);
            keyed[levelCount + l] =
                forward ? down * stayDown + up * (1 - stayUp) : down * stayDown + up * (1 - stayDown);
        }
        std::array<double, states> out{};
        for (std::size_t key = 0; key < 2; ++key)
            for (int l = 0; l < levelCount; ++l)
                for (int d = -2; d <= 2; ++d) {
                    const int to = std::clamp(l + d, 0, levelCount - 1);
                    out[key * levelCount + static_cast<std::size_t>(to)] +=
                        keyed[key * levelCount + static_cast<std::size_t>(l)] *
                        move[static_cast<std::size_t>(std::abs(d))];
                }
        return out;
    };
    // Scaled to a sum of one; where nothing is left of any state, every state alike.
    const auto normalised = [](std::array<double, states> a) {
        double sum = 0;
        for (const double v : a) sum += v;
        for (double& v : a) v = sum > 0 ? v / sum : 1.0 / states;
        return a;
    };

    std::vector<std::array<double, states>> forward(steps);
    std::array<double, states> belief{};
    belief.fill(1.0 / states);
    for (std::size_t t = 0; t < steps; ++t) {
        std::array<double, states> prior = t == 0 ? belief : predict(forward[t - 1], true);
        for (std::size_t s = 0; s < states; ++s) prior[s] *= like[t][s];
        forward[t] = normalised(prior);
    }
    // The backward pass, each step's level from its posterior.
    Chain chain;
    std::vector<double>& level = chain.level;
    level.resize(steps);
    chain.down.resize(steps);
    std::array<double, states> backward{};
    backward.fill(1.0);
    for (std::size_t t = steps; t-- > 0;) {
        std::array<double, states> posterior{};
        double sum = 0, db = 0, down = 0;
        for (std::size_t s = 0; s < states; ++s) {
            posterior[s] = forward[t][s] * backward[s];
            sum += posterior[s];
            if (s >= levelCount) down += posterior[s];
        }
        if (!(sum > 0)) {
            for (double& p : posterior) p = 1;
            sum = states;
            down = levelCount;
        }
        chain.down[t] = down / sum;
        for (std::size_t s = 0; s < states; ++s)
            db += posterior[s] / sum *
                  (levelTop + (levelBottom - levelTop) * static_cast<double>(s % levelCount) / (levelCount - 1));
        level[t] = std::sqrt(strong * std::pow(10.0, db / 10));
        std::array<double, states> next{};
        for (std::size_t s = 0; s < states; ++s) next[s] = backward[s] * like[t][s];
        backward = normalised(predict(next, false));
    }
    return chain;
}

// A look's log-likelihood ratio, allowing that one look in so many (robustShare) is not what the model says: a
// fade to nothing within a mark, a burst of noise in a gap. It is bounded by the log of that share either way, so
// that no look outweighs a few, and a reading cannot buy the tone of another mark by running over a gap.
double robust(double ratio)
{
    constexpr double e = robustShare;
    if (ratio > 30) return std::log((1 - e) / e);
    if (ratio < -30) return -std::log((1 - e) / e);
    const double x = std::exp(ratio);
    return std::log(((1 - e) * x + e) / ((1 - e) + e * x));
}

// The digamma function, from its asymptotic series after the recurrence has taken its argument past 6.
double digamma(double x)
{
    double sum = 0;
    for (; x < 6; x += 1) sum -= 1 / x;
    const double f = 1 / (x * x);
    return sum + std::log(x) - 0.5 / x - f * (1.0 / 12 - f * (1.0 / 120 - f * (1.0 / 252 - f * (1.0 / 240 - f / 132))));
}

}  // namespace

Evidence::Evidence(const EnergyHearing& heard, double noise) : energy_(&heard), level_(heard.level), noise_(noise)
{
    const double m = heard.diversity;
    shapeTerm_ = m * std::log(m) - std::lgamma(m);
    meanLog_ = digamma(m) - std::log(m);
    hearAtLevels();
}

Evidence::Tone Evidence::energyHop(std::size_t hop, double amplitude) const
{
    const EnergyHearing& e = *energy_;
    const double m = e.diversity;
    const double n = e.noise, keyed = n + amplitude * amplitude;
    const double logN = std::log(n), logKeyed = std::log(keyed);
    const double fixed = shapeTerm_ - m * logKeyed + logN;
    const double power = e.prefix[hop + 1] - e.prefix[hop], logPower = e.logPrefix[hop + 1] - e.logPrefix[hop];
    const double evidence = fixed + (m - 1) * logPower + (1 / n - m / keyed) * power;
    const double whereKeyed = fixed + (m - 1) * (meanLog_ + logKeyed) - m + keyed / n;
    const double whereSilent = fixed + (m - 1) * (logN - std::numbers::egamma) - m * n / keyed + 1;
    const double share = 1 / (e.lookHops * e.together);
    return {robust(evidence) * share, robust(whereKeyed) * share, -robust(whereSilent) * share};
}

void Evidence::hearAtLevels()
{
    auto sums = std::make_shared<Sums>();
    const std::size_t size = energy_->prefix.size();
    sums->evidence.assign(size, 0.0);
    sums->keyed.assign(size, 0.0);
    sums->silent.assign(size, 0.0);
    for (std::size_t h = 0; h + 1 < size; ++h) {
        // A level of nil says nothing of the hop (a fade masked out), as it does heard coherently.
        const double level = levelAt(level_, static_cast<double>(h));
        const Tone t = level > 0 ? energyHop(h, level) : Tone{};
        sums->evidence[h + 1] = sums->evidence[h] + t.evidence;
        sums->keyed[h + 1] = sums->keyed[h] + t.keyed;
        sums->silent[h + 1] = sums->silent[h] + t.silent;
    }
    sums_ = std::move(sums);
}

Evidence::Tone Evidence::energyTone(double amplitude, double from, double hops) const
{
    // Hop by hop, the first and last in part.
    Tone sum;
    const double to = from + hops;
    const double last = static_cast<double>(energy_->prefix.size() - 1);
    for (double h = std::floor(std::max(0.0, from)); h < std::min(to, last); h += 1) {
        const double share = std::min(h + 1, to) - std::max(h, from);
        if (share <= 0) continue;
        const Tone t = energyHop(static_cast<std::size_t>(h), amplitude);
        sum.evidence += share * t.evidence;
        sum.keyed += share * t.keyed;
        sum.silent += share * t.silent;
    }
    return sum;
}

EnergyHearing hearEnergy(const std::vector<std::complex<double>>& hops, double dotHops, double noise, double lookHops,
                         std::size_t size)
{
    EnergyHearing heard;
    const std::size_t n = hops.size();
    const auto look = static_cast<std::size_t>(std::max(1.0, std::round(lookHops)));
    heard.lookHops = static_cast<double>(look);
    // A clean recording has next to no noise: it is taken as no less than a floor that keeps the logarithms finite.
    heard.noise = std::max(noise, 1e-30) / static_cast<double>(look);
    heard.prefix.assign(size, 0.0);
    heard.level.assign(size, 0.0);
    heard.logPrefix.assign(size, 0.0);
    if (n < 2 * look || size < n + 1) return heard;
    // The hops turned back by the tone's track, and each one's look centred on it.
    const std::vector<double> track = spectralTrack(hops);
    std::vector<std::complex<double>> turned(n + 1);
    double phase = 0;
    for (std::size_t h = 0; h < n; ++h) {
        turned[h + 1] = turned[h] + hops[h] * std::polar(1.0, -2 * std::numbers::pi * phase);
        phase += track[h];
        phase -= std::floor(phase);
    }
    std::vector<double> power(n);
    for (std::size_t h = 0; h < n; ++h) {
        const std::size_t from = h >= look / 2 ? h - look / 2 : 0, to = std::min(n, from + look);
        power[h] = std::norm((turned[to] - turned[from]) / static_cast<double>(to - from));
    }
    // The logarithms of the powers, a quiet look's after the hops (digital silence has no power at all).
    const double quiet = std::log(heard.noise * 1e-3);
    for (std::size_t h = 0; h < n; ++h) {
        heard.prefix[h + 1] = heard.prefix[h] + power[h];
        heard.logPrefix[h + 1] = heard.logPrefix[h] + std::max(quiet, std::log(power[h]));
    }
    for (std::size_t h = n + 1; h < size; ++h) {
        heard.prefix[h] = heard.prefix[h - 1];
        heard.logPrefix[h] = heard.logPrefix[h - 1] + quiet;
    }
    // The strong marks' power: what the loudest tenth of the dots' times reach.
    const auto dot = static_cast<std::size_t>(std::max(2.0, std::round(dotHops)));
    std::vector<double> dots;
    for (std::size_t h = 0; h + dot <= n; h += std::max<std::size_t>(1, dot / 4))
        dots.push_back((heard.prefix[h + dot] - heard.prefix[h]) / static_cast<double>(dot) - heard.noise);
    const double strong = std::max(percentile(dots, 0.9), heard.noise / 10);
    heard.strong = strong;
    // The level through the fades, from steps of half a dot.
    const std::size_t step = std::max<std::size_t>(1, dot / 2);
    std::vector<double> stepEnergy;
    for (std::size_t h = 0; h + step <= n; h += step)
        stepEnergy.push_back((heard.prefix[h + step] - heard.prefix[h]) / static_cast<double>(look));
    if (stepEnergy.empty()) return heard;
    const Chain chain =
        levelChain(stepEnergy, static_cast<double>(step) / static_cast<double>(look), heard.noise, strong);
    const std::vector<double>& level = chain.level;
    for (std::size_t h = 0; h < size; ++h) {
        const double at =
            std::clamp((static_cast<double>(h) - static_cast<double>(step) / 2) / static_cast<double>(step), 0.0,
                       static_cast<double>(level.size() - 1));
        const auto whole = std::min(static_cast<std::size_t>(at), level.size() - 1);
        const std::size_t next = std::min(whole + 1, level.size() - 1);
        heard.level[h] = level[whole] + (at - static_cast<double>(whole)) * (level[next] - level[whole]);
    }
    // The diversity: how much the power of a look spreads about its level where the key is surely down (the step
    // and those either side of it), as the shape of a Gamma distribution, mean squared over variance. A steady tone
    // in noise spreads as a noncentral chi-square does, no less; a tone that fades within a look, as much as the
    // noise does.
    // The same powers averaged over each such step say how many of its looks are independent: a tone that fades
    // more slowly than a look (flutter of a few hertz) gives looks that rise and fall together, and the evidence of
    // each counts for less by as much (heard.together).
    double sum = 0, squares = 0, count = 0, stepSquares = 0, steps = 0;
    for (std::size_t t = 1; t + 1 < chain.down.size(); ++t) {
        if (std::min({chain.down[t - 1], chain.down[t], chain.down[t + 1]}) < sureDown) continue;
        double stepSum = 0;
        for (std::size_t h = t * step; h < (t + 1) * step; ++h) {
            const double z = power[h] / (heard.noise + heard.level[h] * heard.level[h]);
            sum += z;
            squares += z * z;
            stepSum += z;
            count += 1;
        }
        stepSquares += stepSum * stepSum / static_cast<double>(step * step);
        steps += 1;
    }
    const double ratio = strong / heard.noise;
    const double steady = (1 + ratio) * (1 + ratio) / (1 + 2 * ratio);
    if (count > 4 * static_cast<double>(look) && steps >= 8) {
        const double mean = sum / count, variance = squares / count - mean * mean;
        heard.diversity = variance > 0 ? mean * mean / variance : steady;
        const double stepVariance = stepSquares / steps - mean * mean;
        const double looks = std::max(1.0, static_cast<double>(step) / static_cast<double>(look));
        if (variance > 0) heard.together = std::clamp(stepVariance * looks / variance, 1.0, mostTogether);
    }
    heard.diversity = std::clamp(heard.diversity, 1.0, std::min(steady, mostDiverse));
    return heard;
}

}  // namespace qualt1::morse::detail
