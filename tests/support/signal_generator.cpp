#include "signal_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "itu_morse.h"

namespace qualt1::morse {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double beaconAmplitude = 0.5;
constexpr double rise = 0.005;  // raised-cosine edges, so the keying does not click

// The random sequence of one feature, so turning a feature on leaves the draws of the others alone.
enum class Stream : std::uint32_t {
    wander = 1,
    birdie,
    neighbour,
    clicks,
    crashes,
    fading,
    second,
    silence,
    multipath,
    toneWander,
    toneJumps
};

std::mt19937 randomFor(std::uint32_t seed, Stream stream)
{
    std::seed_seq sequence{seed, static_cast<std::uint32_t>(stream), 0x5147u};
    return std::mt19937(sequence);
}

// The seed of what a receiver makes of the signal.
std::uint32_t heardSeed(const SignalParams& p)
{
    return p.receiverSeed != 0 ? p.receiverSeed : p.seed;
}

double amplitudeOf(double levelDb)
{
    return beaconAmplitude * std::pow(10, levelDb / 20);
}

// A slow random walk of the speed: an Ornstein-Uhlenbeck process of the relative speed, remembering 5 s.
class SpeedWander {
public:
    SpeedWander(double deviation, std::uint32_t seed) : deviation_(deviation), random_(randomFor(seed, Stream::wander))
    {
        if (deviation_ > 0) offset_ = deviation_ * unit_(random_);
    }

    // A length at the nominal speed, at the speed of now; time moves on by it.
    double apply(double seconds)
    {
        if (deviation_ <= 0) return seconds;
        const double actual = seconds / std::max(0.5, 1 + offset_);
        const double keep = std::exp(-actual / 5.0);
        offset_ = keep * offset_ + std::sqrt(1 - keep * keep) * deviation_ * unit_(random_);
        return actual;
    }

private:
    double deviation_;
    std::mt19937 random_;
    std::normal_distribution<double> unit_{0, 1};
    double offset_ = 0;
};

struct Keying {
    std::vector<std::pair<double, double>> marks;  // (start, end) times of the key-down intervals
    std::vector<double> lineEnds;                  // the middles of the line-end pauses
    double end = 0;                                // the end of the last element
};

struct KeyingStyle {
    double wpm = 20;
    double jitter = 0;
    double weight = 0;
    double dashRatio = test::ituDashDots;
    double spacingWpm = 0;
};

KeyingStyle styleOf(const SignalParams& p)
{
    return {p.wpm, p.jitter, p.weight, p.dashRatio, p.spacingWpm};
}

// The keying of the text from the time start. Jitter is drawn from random, one draw an element and a gap in
// the order they are sent.
Keying key(std::string_view text, const KeyingStyle& style, double start, std::mt19937& random, SpeedWander& wander)
{
    std::normal_distribution<double> jitter(0, style.jitter);
    const double dot = 1.2 / style.wpm;
    const auto length = [&](double dots) {
        return wander.apply(std::max(0.3 * dots, dots + (style.jitter > 0 ? jitter(random) : 0)) * dot);
    };
    double letterGap = test::ituLetterGapDots, wordGap = test::ituWordGapDots;
    if (style.spacingWpm > 0 && style.spacingWpm != style.wpm) {
        // Farnsworth: the time the lower speed adds to a PARIS word, over its 19 units of spacing.
        const double added = (60 * style.wpm - 37.2 * style.spacingWpm) / (style.wpm * style.spacingWpm);
        letterGap = 3 * added / 19 / dot;
        wordGap = 7 * added / 19 / dot;
    }

    Keying keying;
    double t = start;
    bool started = false;        // a character was sent since the start or the last pause
    double gapDots = letterGap;  // the gap before the next character: a word gap after a blank
    for (const char c : text) {
        if (c == '\n') {
            keying.lineEnds.push_back(t + 1.0);
            t += 2.0;
            started = false;
            continue;
        }
        if (c == ' ') {
            gapDots = wordGap;
            continue;
        }
        const std::string_view code = test::ituCode(c);
        if (code.empty()) continue;
        if (started) t += length(gapDots - style.weight);
        for (std::size_t e = 0; e < code.size(); ++e) {
            if (e > 0) t += length(1 - style.weight);
            const double on = length((code[e] == '.' ? 1 : style.dashRatio) + style.weight);
            keying.marks.emplace_back(t, t + on);
            t += on;
        }
        started = true;
        gapDots = letterGap;
    }
    keying.end = t;
    return keying;
}

// The fading of the beacon's path, as a complex gain of mean power 1 that moves on a sample at a time: spin
// fading (the gain in dB a sine) times Rayleigh fading (Clarke's model: the sum of equal paths whose Doppler
// shifts are the spread times the cosines of random angles, at random phases).
class Fading {
public:
    Fading(const SignalParams& p, int rate)
    {
        if (p.spinDepthDb <= 0 && p.rayleighHz <= 0) return;
        on_ = true;
        std::mt19937 random = randomFor(heardSeed(p), Stream::fading);
        std::uniform_real_distribution<double> angle(0, 2 * pi);
        if (p.spinDepthDb > 0) {
            spinDepthDb_ = p.spinDepthDb;
            spinTurn_ = 2 * pi * p.spinHz / rate;
            spinPhase_ = angle(random);
            // The mean power gain over a turn, so that it can be brought to 1.
            double sum = 0;
            for (int k = 0; k < 1000; ++k) sum += std::pow(10, spinDb(2 * pi * k / 1000.0) / 10);
            spinScaleDb_ = -10 * std::log10(sum / 1000);
        }
        if (p.rayleighHz > 0) {
            constexpr int paths = 32;
            for (int k = 0; k < paths; ++k) {
                paths_.push_back(std::polar(1 / std::sqrt(double{paths}), angle(random)));
                turns_.push_back(std::polar(1.0, 2 * pi * p.rayleighHz * std::cos(angle(random)) / rate));
            }
            if (p.rayleighFloorDb > absentDb) {
                // The power gain is exponential of mean 1, so the floored one, max(gain, f), has the mean
                // f + exp(-f). The floor before the scaling is the f with f / (f + exp(-f)) the floor asked for.
                const double asked = std::min(0.99, std::pow(10, p.rayleighFloorDb / 10));
                floorPower_ = asked;
                for (int i = 0; i < 50; ++i) floorPower_ = asked * (floorPower_ + std::exp(-floorPower_));
                floorScale_ = 1 / std::sqrt(floorPower_ + std::exp(-floorPower_));
                // Where the paths' sum passes near zero its phase turns over in an instant; the floored gain's
                // phase follows it at up to twice the spread, so that the tone does not click at the floor.
                floorTurn_ = 2 * pi * 2 * p.rayleighHz / rate;
                std::complex<double> sum = 0;
                for (const std::complex<double>& z : paths_) sum += z;
                floorPhase_ = std::arg(sum);
            }
        }
    }

    // The gain at the sample of this time; the time moves on a sample.
    std::complex<double> next()
    {
        if (!on_) return 1;
        std::complex<double> gain = 1;
        if (spinDepthDb_ > 0) {
            gain = std::pow(10, (spinDb(spinPhase_) + spinScaleDb_) / 20);
            spinPhase_ = std::fmod(spinPhase_ + spinTurn_, 2 * pi);
        }
        if (!paths_.empty()) {
            std::complex<double> sum = 0;
            for (std::size_t k = 0; k < paths_.size(); ++k) {
                sum += paths_[k];
                paths_[k] *= turns_[k];
            }
            if (++sinceNormalised_ == 4096) {
                for (std::complex<double>& z : paths_) z *= 1 / (std::abs(z) * std::sqrt(double(paths_.size())));
                sinceNormalised_ = 0;
            }
            if (floorPower_ > 0) {
                const double behind = std::remainder(std::arg(sum) - floorPhase_, 2 * pi);
                floorPhase_ = std::remainder(floorPhase_ + std::clamp(behind, -floorTurn_, floorTurn_), 2 * pi);
                sum = std::polar(std::sqrt(std::max(std::norm(sum), floorPower_)) * floorScale_, floorPhase_);
            }
            gain *= sum;
        }
        return gain;
    }

private:
    double spinDb(double phase) const { return -spinDepthDb_ / 2 * (1 - std::cos(phase)); }

    bool on_ = false;
    double spinDepthDb_ = 0, spinTurn_ = 0, spinPhase_ = 0, spinScaleDb_ = 0;
    std::vector<std::complex<double>> paths_, turns_;
    int sinceNormalised_ = 0;
    double floorPower_ = 0, floorScale_ = 1, floorTurn_ = 0, floorPhase_ = 0;  // no floor: floorPower_ 0
};

// Watterson's two-path channel: the gains of the two paths, each a complex Gaussian process of mean power 1/2 whose
// Doppler power spectrum is a Gaussian of standard deviation sigma (half the spread). Each is complex white Gaussian
// noise through an FIR filter of Gaussian impulse response (its frequency response a Gaussian of standard deviation
// sqrt(2) sigma, so its power response one of sigma) at a low rate of 64 sigma, linearly interpolated to the sample
// rate in between; the taps have unit energy, so the filtered noise has mean power 1 before the halving.
class Watterson {
public:
    using Gains = std::array<std::complex<double>, 2>;

    Watterson(const SignalParams& p, int rate)
    {
        if (!(p.wattersonSpreadHz > 0)) return;
        on_ = true;
        random_ = randomFor(heardSeed(p), Stream::multipath);
        const double sigma = p.wattersonSpreadHz / 2;
        const double lowRate = std::min(64 * sigma, static_cast<double>(rate));
        tickStep_ = lowRate / rate;
        delay_ = std::max(0.0, p.wattersonDelayMs) * 1e-3 * rate;
        // The impulse response exp(-t^2 / (2 w^2)) has the frequency response of standard deviation 1 / (2 pi w).
        const double width = lowRate / (2 * pi * std::sqrt(2.0) * sigma);  // w, in ticks of the low rate
        const int half = static_cast<int>(std::ceil(5 * width));
        double energy = 0;
        for (int k = -half; k <= half; ++k) {
            taps_.push_back(std::exp(-0.5 * k * k / (width * width)));
            energy += taps_.back() * taps_.back();
        }
        for (double& h : taps_) h /= std::sqrt(energy);
        for (std::vector<std::complex<double>>& noise : noise_) noise.assign(taps_.size(), 0);
        for (std::size_t k = 0; k < taps_.size(); ++k) tick();  // the filters full, the gains stationary from the start
        before_ = tick();
        after_ = tick();
    }

    bool on() const { return on_; }
    double delaySamples() const { return delay_; }

    // The gains at the sample of this time; the time moves on a sample.
    Gains next()
    {
        Gains gains;
        for (std::size_t path = 0; path < 2; ++path)
            gains[path] = std::sqrt(0.5) * ((1 - sinceTick_) * before_[path] + sinceTick_ * after_[path]);
        sinceTick_ += tickStep_;
        if (sinceTick_ >= 1) {
            sinceTick_ -= 1;
            before_ = after_;
            after_ = tick();
        }
        return gains;
    }

private:
    // The filters' outputs at the next tick of the low rate, after a new sample of noise into each.
    Gains tick()
    {
        Gains out{};
        const std::size_t size = taps_.size();
        for (std::size_t path = 0; path < 2; ++path) {
            const double re = unit_(random_), im = unit_(random_);
            noise_[path][newest_] = std::complex<double>(re, im) / std::sqrt(2.0);
            for (std::size_t k = 0; k < size; ++k) out[path] += taps_[k] * noise_[path][(newest_ + 1 + k) % size];
        }
        newest_ = (newest_ + 1) % size;
        return out;
    }

    bool on_ = false;
    std::mt19937 random_;
    std::normal_distribution<double> unit_{0, 1};
    std::vector<double> taps_;
    std::array<std::vector<std::complex<double>>, 2> noise_;  // the latest samples of each path's noise, a ring
    std::size_t newest_ = 0;
    double tickStep_ = 1, sinceTick_ = 0, delay_ = 0;
    Gains before_{}, after_{};
};

// The tone's unsteadiness, as an offset in Hz at a time (asked for in any order): an offset drawn anew every step
// around a centre that jumps now and then. Steps and jumps are drawn as time goes on, each from its own sequence.
class ToneWander {
public:
    explicit ToneWander(const SignalParams& p)
        : rms_(p.wanderHzRms),
          step_(std::max(1e-3, p.wanderStepSeconds)),
          jumpsPerSecond_(p.jumpsPerMinute / 60),
          jumpMinHz_(p.jumpMinHz),
          jumpMaxHz_(std::max(p.jumpMinHz, p.jumpMaxHz)),
          stepRandom_(randomFor(p.seed, Stream::toneWander)),
          jumpRandom_(randomFor(p.seed, Stream::toneJumps))
    {
    }

    bool on() const { return rms_ > 0 || jumpsPerSecond_ > 0; }

    double offsetAt(double time)
    {
        double offset = 0;
        if (rms_ > 0) {
            const auto step = static_cast<std::size_t>(std::max(0.0, time) / step_);
            while (steps_.size() <= step) steps_.push_back(rms_ * unit_(stepRandom_));
            offset += steps_[step];
        }
        if (jumpsPerSecond_ > 0) {
            while (jumps_.empty() || jumps_.back().first <= time) addJump();
            const auto after =
                std::upper_bound(jumps_.begin(), jumps_.end(), time,
                                 [](double t, const std::pair<double, double>& j) { return t < j.first; });
            if (after != jumps_.begin()) offset += std::prev(after)->second;
        }
        return offset;
    }

private:
    static constexpr double boundHz = 40;  // the farthest the centre goes from the nominal tone

    void addJump()
    {
        const double at = (jumps_.empty() ? 0 : jumps_.back().first) +
                          std::exponential_distribution<double>(jumpsPerSecond_)(jumpRandom_);
        const double size = std::uniform_real_distribution<double>(jumpMinHz_, jumpMaxHz_)(jumpRandom_);
        double sign = jumpRandom_() % 2 ? 1 : -1;
        const double centre = jumps_.empty() ? 0 : jumps_.back().second;
        if (std::abs(centre + sign * size) > boundHz) sign = centre > 0 ? -1 : 1;
        jumps_.emplace_back(at, std::clamp(centre + sign * size, -boundHz, boundHz));
    }

    double rms_, step_, jumpsPerSecond_, jumpMinHz_, jumpMaxHz_;
    std::mt19937 stepRandom_, jumpRandom_;
    std::normal_distribution<double> unit_{0, 1};
    std::vector<double> steps_;                     // the offset of each step
    std::vector<std::pair<double, double>> jumps_;  // (time, the centre from then on)
};

// The analytic signal between the samples before and after, a fraction of the way: a tone's, so its magnitude
// and its phase go from one to the other.
std::complex<double> between(std::complex<double> before, std::complex<double> after, double fraction)
{
    if (fraction == 0) return before;
    if (fraction == 1) return after;
    if (before == 0.0 || after == 0.0) return (1 - fraction) * before + fraction * after;
    return std::polar((1 - fraction) * std::abs(before) + fraction * std::abs(after),
                      std::arg(before) + fraction * std::arg(after / before));
}

struct Tone {
    double hz = 700;
    double driftHzPerSecond = 0;
    double origin = 0;  // the time the drift counts from
    double stepHz = 0;  // added at each of the line ends
    const std::vector<double>* lineEnds = nullptr;
    double dopplerSwingHz = 0, dopplerSeconds = 10, dopplerMiddle = 0;
    double fadeDepth = 0;
    double fadePeriod = 8;
    Fading* fading = nullptr;        // none: no fading of the path
    Watterson* multipath = nullptr;  // none (or off): one path
    ToneWander* wander = nullptr;    // none (or off): a steady tone
};

// The keyed tone over the samples [first, last): written (assign) or added to what is there.
void keyedTone(std::vector<float>& out, std::size_t first, std::size_t last, int rate,
               const std::vector<std::pair<double, double>>& marks, const Tone& tone, double amplitude, bool assign)
{
    double phase = 0;
    std::size_t m = 0;
    std::size_t step = 0;  // line ends passed
    double stepped = 0;
    Watterson* const multipath = tone.multipath != nullptr && tone.multipath->on() ? tone.multipath : nullptr;
    ToneWander* const wander = tone.wander != nullptr && tone.wander->on() ? tone.wander : nullptr;
    // Two paths: the analytic tone of the latest samples, a ring, for the later path.
    const double delay = multipath != nullptr ? multipath->delaySamples() : 0;
    const auto whole = static_cast<std::size_t>(delay);
    std::vector<std::complex<double>> latest(multipath != nullptr ? whole + 2 : 0, 0.0);
    for (std::size_t n = first; n < last; ++n) {
        const double time = static_cast<double>(n) / rate;
        double frequency = tone.hz + tone.driftHzPerSecond * (time - tone.origin);
        if (tone.dopplerSwingHz != 0)
            frequency -= tone.dopplerSwingHz / 2 * std::tanh((time - tone.dopplerMiddle) / tone.dopplerSeconds);
        if (tone.stepHz != 0) {
            while (step < tone.lineEnds->size() && (*tone.lineEnds)[step] <= time) {
                ++step;
                stepped += tone.stepHz;
            }
            frequency += stepped;
        }
        if (wander != nullptr) frequency += wander->offsetAt(time);
        phase += 2 * pi * frequency / rate;
        if (phase > 2 * pi) phase -= 2 * pi;
        const std::complex<double> path = tone.fading != nullptr ? tone.fading->next() : 1.0;
        const Watterson::Gains gains = multipath != nullptr ? multipath->next() : Watterson::Gains{};
        while (m < marks.size() && marks[m].second + rise < time) ++m;
        const bool keyed = !(m >= marks.size() || time < marks[m].first - rise);
        if (!keyed && multipath == nullptr) continue;
        // The keying's raised-cosine edges and the slow fade, times the amplitude.
        double level = 0;
        if (keyed) {
            double gain = 1;
            if (time < marks[m].first + rise)
                gain = 0.5 - 0.5 * std::cos(pi * (time - marks[m].first + rise) / (2 * rise));
            if (time > marks[m].second - rise)
                gain = std::min(gain, 0.5 - 0.5 * std::cos(pi * (marks[m].second + rise - time) / (2 * rise)));
            const double fade =
                tone.fadeDepth == 0 ? 1 : 1 - tone.fadeDepth * (0.5 - 0.5 * std::cos(2 * pi * time / tone.fadePeriod));
            level = amplitude * gain * fade;
        }
        double value = 0;
        if (multipath == nullptr) {
            value = level * std::abs(path) * std::sin(phase + std::arg(path));
        } else {
            // The analytic tone through the first path now, and through the second as it was delay samples ago.
            const std::size_t size = latest.size();
            latest[n % size] = level * path * std::polar(1.0, phase);
            const std::complex<double> late =
                between(latest[(n + size - whole - 1) % size], latest[(n + size - whole) % size],
                        1 - (delay - static_cast<double>(whole)));
            value = (gains[0] * latest[n % size] + gains[1] * late).imag();
        }
        out[n] = static_cast<float>(assign ? value : out[n] + value);
    }
}

// White noise of this power in 2500 Hz.
double noiseSigma(double powerIn2500, int rate)
{
    return std::sqrt(powerIn2500 * (rate / 2.0) / 2500.0);
}

// The beacon's key-down power over the SNR, as the noise's standard deviation.
double noiseSigmaFor(double snrDb, int rate)
{
    const double toneP = beaconAmplitude * beaconAmplitude / 2;
    return noiseSigma(toneP / std::pow(10, snrDb / 10), rate);
}

// ---- Interference -------------------------------------------------------------------------------------------

void addBirdie(std::vector<float>& out, const SignalParams& p)
{
    const double amplitude = amplitudeOf(p.birdieLevelDb);
    if (!(amplitude > 0)) return;
    std::mt19937 random = randomFor(p.seed, Stream::birdie);
    const double startPhase = std::uniform_real_distribution<double>(0, 2 * pi)(random);
    // A rotating phasor, renormalised now and then: no sine a sample.
    const std::complex<double> turn = std::polar(1.0, 2 * pi * (p.toneHz + p.birdieOffsetHz) / p.sampleRate);
    std::complex<double> z = std::polar(1.0, startPhase);
    for (std::size_t n = 0; n < out.size(); ++n) {
        out[n] = static_cast<float>(out[n] + amplitude * z.imag());
        z *= turn;
        if ((n & 1023) == 0) z /= std::abs(z);
    }
}

constexpr std::string_view neighbourText =
    "CQ CQ CQ DE DL2ABC DL2ABC PSE K\n"
    "G4XYZ DE DL2ABC GM OM TNX FER CALL UR RST 579 579 NAME HANS QTH NEAR MUNICH HW? AR G4XYZ DE DL2ABC K\n"
    "DL2ABC DE G4XYZ R FB HANS UR 599 NAME JOHN QTH LONDON RIG 100W ANT DIPOLE WX CLOUDY 12C BK\n";

void addNeighbour(std::vector<float>& out, const SignalParams& p)
{
    const double amplitude = amplitudeOf(p.neighbourLevelDb);
    if (!(amplitude > 0)) return;
    std::mt19937 random = randomFor(p.seed, Stream::neighbour);
    SpeedWander wander(0.02, static_cast<std::uint32_t>(random()));
    const KeyingStyle style{p.neighbourWpm, 0.08, 0.05, test::ituDashDots, 0};
    const double total = static_cast<double>(out.size()) / p.sampleRate;
    // The recording starts somewhere in the middle of the other station's sending.
    Keying all;
    double t = -std::uniform_real_distribution<double>(0, 30)(random);
    while (t < total) {
        Keying part = key(neighbourText, style, t, random, wander);
        all.marks.insert(all.marks.end(), part.marks.begin(), part.marks.end());
        t = part.end + 2.0;
    }
    Tone tone;
    tone.hz = p.toneHz + p.neighbourOffsetHz;
    keyedTone(out, 0, out.size(), p.sampleRate, all.marks, tone, amplitude, false);
}

// Short large impulses and bursts of strong noise, both as strong as the larger of the beacon and the noise.
void addClicksAndCrashes(std::vector<float>& out, const SignalParams& p, double sigma)
{
    const double total = static_cast<double>(out.size()) / p.sampleRate;
    const double reference = std::max(beaconAmplitude, sigma);
    if (p.clicksPerSecond > 0) {
        std::mt19937 random = randomFor(heardSeed(p), Stream::clicks);
        std::exponential_distribution<double> wait(p.clicksPerSecond);
        std::uniform_real_distribution<double> size(4, 16);
        const double decay = std::exp(-1.0 / (0.0003 * p.sampleRate));  // 0.3 ms
        for (double t = wait(random); t < total; t += wait(random)) {
            double value = size(random) * reference * (random() % 2 ? 1 : -1);
            for (auto n = static_cast<std::size_t>(t * p.sampleRate); n < out.size() && std::abs(value) > 1e-3;
                 ++n, value *= -decay)
                out[n] = static_cast<float>(out[n] + value);
        }
    }
    if (p.crashesPerSecond > 0) {
        std::mt19937 random = randomFor(heardSeed(p), Stream::crashes);
        std::exponential_distribution<double> wait(p.crashesPerSecond);
        std::uniform_real_distribution<double> length(0.05, 0.3), levelDb(6, 20);
        std::normal_distribution<double> unit(0, 1);
        for (double t = wait(random); t < total; t += wait(random)) {
            const double seconds = length(random);
            // Power 6-20 dB above the reference's: a sine of amplitude A has power A^2 / 2.
            const double crashSigma = reference / std::sqrt(2.0) * std::pow(10, levelDb(random) / 20);
            const auto first = static_cast<std::size_t>(t * p.sampleRate);
            const auto count = static_cast<std::size_t>(seconds * p.sampleRate);
            for (std::size_t k = 0; k < count && first + k < out.size(); ++k) {
                const double since = static_cast<double>(k) / p.sampleRate;
                const double envelope = std::min(1.0, since / 0.003) * std::exp(-3 * since / seconds);
                out[first + k] = static_cast<float>(out[first + k] + crashSigma * envelope * unit(random));
            }
        }
    }
}

// ---- Receiver filters ---------------------------------------------------------------------------------------

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double run(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    std::complex<double> response(double omega) const
    {
        const std::complex<double> z1i = std::polar(1.0, -omega), z2i = z1i * z1i;
        return (b0 + b1 * z1i + b2 * z2i) / (1.0 + a1 * z1i + a2 * z2i);
    }
};

// A Butterworth band-pass of twice the prototype's order (an even order), between its -3 dB points low and
// high: the low-pass prototype's poles through the band-pass transform and the bilinear transform, one biquad
// (zeros at DC and at half the sample rate) per pole pair, each of gain 1 at the pass band's centre.
std::vector<Biquad> butterworthBandPass(int prototypeOrder, double lowHz, double highHz, int rate)
{
    const double fs = rate;
    const double w1 = 2 * fs * std::tan(pi * lowHz / fs), w2 = 2 * fs * std::tan(pi * highHz / fs);
    const double w0 = std::sqrt(w1 * w2), bandwidth = w2 - w1;
    const double centre = 2 * std::atan(w0 / (2 * fs));  // radians a sample
    std::vector<Biquad> sections;
    for (int k = 0; k < prototypeOrder; ++k) {
        const std::complex<double> pole = std::polar(1.0, pi * (2 * k + prototypeOrder + 1) / (2 * prototypeOrder));
        const std::complex<double> root = std::sqrt(pole * pole * bandwidth * bandwidth - 4 * w0 * w0);
        for (const std::complex<double> s : {(pole * bandwidth + root) / 2.0, (pole * bandwidth - root) / 2.0}) {
            if (s.imag() <= 0) continue;
            const std::complex<double> z = (1.0 + s / (2 * fs)) / (1.0 - s / (2 * fs));
            Biquad b;
            b.b0 = 1;
            b.b1 = 0;
            b.b2 = -1;
            b.a1 = -2 * z.real();
            b.a2 = std::norm(z);
            const double gain = std::abs(b.response(centre));
            b.b0 /= gain;
            b.b2 /= gain;
            sections.push_back(b);
        }
    }
    return sections;
}

void runBiquads(std::vector<float>& out, std::vector<Biquad> sections)
{
    for (float& s : out) {
        double x = s;
        for (Biquad& b : sections) x = b.run(x);
        s = static_cast<float>(x);
    }
}

// In-place radix-2 FFT (inverse without the 1/n).
void fft(std::vector<std::complex<double>>& a, bool inverse)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> turn = std::polar(1.0, (inverse ? 2 : -2) * pi / static_cast<double>(length));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= turn;
            }
        }
    }
}

// A Blackman-windowed sinc band-pass of about a quarter second, applied with no delay by overlap-save FFT
// convolution, in place.
void brickWall(std::vector<float>& out, double lowHz, double highHz, int rate)
{
    const std::size_t half = static_cast<std::size_t>(rate) / 8;  // 2001 taps at 8 kHz: ~22 Hz transition
    const std::size_t taps = 2 * half + 1;
    std::vector<double> h(taps);
    const double f1 = lowHz / rate, f2 = highHz / rate;
    const auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(pi * x) / (pi * x); };
    for (std::size_t k = 0; k < taps; ++k) {
        const double m = static_cast<double>(k) - static_cast<double>(half);
        const double window = 0.42 - 0.5 * std::cos(2 * pi * static_cast<double>(k) / static_cast<double>(taps - 1)) +
                              0.08 * std::cos(4 * pi * static_cast<double>(k) / static_cast<double>(taps - 1));
        h[k] = window * (2 * f2 * sinc(2 * f2 * m) - 2 * f1 * sinc(2 * f1 * m));
    }
    std::complex<double> atCentre = 0;
    for (std::size_t k = 0; k < taps; ++k) atCentre += h[k] * std::polar(1.0, -pi * (f1 + f2) * static_cast<double>(k));
    const double gain = std::abs(atCentre);

    std::size_t size = 1;
    while (size < 4 * taps) size <<= 1;
    const std::size_t step = size - (taps - 1);
    std::vector<std::complex<double>> response(size, 0);
    for (std::size_t k = 0; k < taps; ++k) response[k] = h[k] / (gain * static_cast<double>(size));
    fft(response, false);

    // Block b gives out[o, o + step) from the input [o - half, o + step + half); the half before o was
    // overwritten by the block before, so it is kept aside.
    std::vector<float> before(half, 0.0f);
    std::vector<std::complex<double>> block(size);
    for (std::size_t o = 0; o < out.size(); o += step) {
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t from = o + i;  // index into the input, plus half
            if (i < half)
                block[i] = before[i];
            else
                block[i] = from - half < out.size() ? out[from - half] : 0.0f;
        }
        fft(block, false);
        for (std::size_t i = 0; i < size; ++i) block[i] *= response[i];
        fft(block, true);
        const std::size_t end = std::min(out.size(), o + step);
        for (std::size_t i = 0; i < half; ++i) {
            const std::size_t from = o + step - half + i;
            before[i] = from < out.size() ? out[from] : 0.0f;
        }
        for (std::size_t n = o; n < end; ++n) out[n] = static_cast<float>(block[n - o + taps - 1].real());
    }
}

void receiverFilter(std::vector<float>& out, const SignalParams& p)
{
    if (p.filter == ReceiverFilter::none) return;
    const bool ssb = p.filter == ReceiverFilter::ssb;
    const double centre = p.filterCentreHz > 0 ? p.filterCentreHz : ssb ? 1500 : p.toneHz;
    const double width = p.filterWidthHz > 0 ? p.filterWidthHz : ssb ? 2400 : 500;
    const double low = std::max(1.0, centre - width / 2), high = std::min(0.49 * p.sampleRate, centre + width / 2);
    if (p.filter == ReceiverFilter::cwBrickWall)
        brickWall(out, low, high, p.sampleRate);
    else
        runBiquads(out, butterworthBandPass(ssb ? 8 : 2, low, high, p.sampleRate));
}

// A receiver's AGC: an envelope of fast attack and slow decay, the output brought to a steady level.
void applyAgc(std::vector<float>& out, int rate)
{
    const double attack = 1 - std::exp(-1.0 / (0.002 * rate)), decay = std::exp(-1.0 / (0.4 * rate));
    double envelope = 0;
    for (float& s : out) {
        const double level = std::abs(static_cast<double>(s));
        envelope = level > envelope ? envelope + (level - envelope) * attack : envelope * decay;
        s = static_cast<float>(s * beaconAmplitude / std::max(envelope, 1e-4));
    }
}

// The second beacon's keying, from its delay after the first one's first element; none without a second beacon.
Keying secondBeaconKeying(const SignalParams& p, const Keying& first)
{
    if (p.secondText.empty()) return {};
    std::mt19937 random = randomFor(p.seed, Stream::second);
    SpeedWander wander(0, p.seed);
    const double start = (first.marks.empty() ? p.leadIn : first.marks.front().first) + p.secondDelaySeconds;
    return key(p.secondText, styleOf(p), start, random, wander);
}

// Digital silence before the recording: exact zeros, or +-1 LSB of 16-bit audio.
void addSilenceFirst(std::vector<float>& out, const SignalParams& p)
{
    const auto count = static_cast<std::size_t>(std::max(0.0, p.silenceFirstSeconds) * p.sampleRate);
    if (count == 0) return;
    std::vector<float> silence(count, 0.0f);
    if (p.silenceLsb) {
        std::mt19937 random = randomFor(p.seed, Stream::silence);
        for (float& s : silence) s = static_cast<float>(static_cast<int>(random() % 3) - 1) / 32768.0f;
    }
    out.insert(out.begin(), silence.begin(), silence.end());
}

// Everything after the beacon: interference, noise (drawn from random), clicks and crashes, filter, AGC.
void receive(std::vector<float>& out, const SignalParams& p, double sigma, std::mt19937& random)
{
    addBirdie(out, p);
    addNeighbour(out, p);
    if (sigma > 0) {
        std::normal_distribution<double> noise(0, sigma);
        for (float& s : out) s = static_cast<float>(s + noise(random));
    }
    addClicksAndCrashes(out, p, sigma);
    receiverFilter(out, p);
    if (p.agc) applyAgc(out, p.sampleRate);
}

}  // namespace

std::vector<float> synthesize(std::string_view text, const SignalParams& p)
{
    std::mt19937 random(p.seed);
    SpeedWander wander(p.speedWander, p.seed);
    const Keying keying = key(text, styleOf(p), p.leadIn + p.noiseFirstSeconds, random, wander);
    const Keying second = secondBeaconKeying(p, keying);
    const double total = std::max(keying.end, second.end) + p.leadIn;
    const auto samples = static_cast<std::size_t>(total * p.sampleRate);
    std::vector<float> out(samples, 0.0f);

    Tone tone;
    tone.hz = p.toneHz;
    tone.driftHzPerSecond = p.driftHzPerSecond;
    tone.stepHz = p.toneStepHz;
    tone.lineEnds = &keying.lineEnds;
    tone.fadeDepth = p.fadeDepth;
    tone.fadePeriod = p.fadePeriod;
    tone.dopplerSwingHz = p.dopplerSwingHz;
    tone.dopplerSeconds = p.dopplerSeconds;
    tone.dopplerMiddle = total / 2;
    Fading fading(p, p.sampleRate);
    tone.fading = &fading;
    Watterson multipath(p, p.sampleRate);
    tone.multipath = &multipath;
    ToneWander toneWander(p);
    tone.wander = &toneWander;
    keyedTone(out, 0, samples, p.sampleRate, keying.marks, tone, beaconAmplitude, true);
    if (!second.marks.empty()) {
        Tone secondTone;
        secondTone.hz = p.toneHz + p.secondOffsetHz;
        keyedTone(out, 0, samples, p.sampleRate, second.marks, secondTone, amplitudeOf(p.secondLevelDb), false);
    }

    // White noise: its power in 2500 Hz is the tone's power (amplitude^2 / 2) over the SNR.
    std::mt19937 heard = p.receiverSeed != 0 ? std::mt19937(p.receiverSeed) : random;
    receive(out, p, p.snrDb < 99 ? noiseSigmaFor(p.snrDb, p.sampleRate) : 0, heard);
    addSilenceFirst(out, p);
    return out;
}

Pass synthesizePass(const std::vector<std::string>& transmissions, const PassParams& pp)
{
    SignalParams p = pp.signal;
    p.toneHz = pp.firstToneHz;
    const int rate = p.sampleRate;
    const std::size_t count = transmissions.size();
    Pass pass;
    pass.samples.assign(static_cast<std::size_t>(static_cast<double>(count) * pp.minuteSeconds * rate), 0.0f);
    std::mt19937 random(p.seed);
    SpeedWander wander(p.speedWander, p.seed);
    const double swing = (pp.firstToneHz - pp.lastToneHz) / 2, middle = (pp.firstToneHz + pp.lastToneHz) / 2;
    const double passSeconds = static_cast<double>(count) * pp.minuteSeconds;
    Fading fading(p, rate);  // moving on only over the transmissions
    Watterson multipath(p, rate);
    ToneWander toneWander(p);
    const double lateSeconds = multipath.delaySamples() / rate;  // the later path's tail
    for (std::size_t i = 0; i < count; ++i) {
        const double x = (static_cast<double>(i) + 0.5) / static_cast<double>(count);  // 0 to 1 over the pass
        PassTransmission sent;
        sent.text = transmissions[i];
        sent.startSeconds = static_cast<double>(i) * pp.minuteSeconds;
        sent.snrDb = pp.snrLowDb + (pp.snrHighDb - pp.snrLowDb) * std::sin(pi * x);
        sent.toneHz = middle + swing * std::cos(pi * x);
        const double start = sent.startSeconds + 1;
        const Keying keying = key(sent.text, styleOf(p), start, random, wander);
        if (keying.end + rise > sent.startSeconds + pp.minuteSeconds)
            throw std::invalid_argument("a transmission does not fit its minute");
        Tone tone;
        tone.hz = sent.toneHz;
        tone.origin = start;
        tone.driftHzPerSecond =
            p.driftHzPerSecond + (pp.dopplerDrift ? -swing * pi / passSeconds * std::sin(pi * x) : 0);
        tone.fadeDepth = p.fadeDepth;
        tone.fadePeriod = p.fadePeriod;
        tone.fading = &fading;
        tone.multipath = &multipath;
        tone.wander = &toneWander;
        const auto first = static_cast<std::size_t>(sent.startSeconds * rate);
        const auto last =
            std::min(pass.samples.size(), static_cast<std::size_t>((keying.end + 2 * rise + lateSeconds) * rate) + 1);
        keyedTone(pass.samples, first, last, rate, keying.marks, tone,
                  beaconAmplitude * std::pow(10, (sent.snrDb - pp.snrHighDb) / 20), false);
        pass.transmissions.push_back(std::move(sent));
    }
    // The noise floor is that of the highest SNR at full amplitude.
    receive(pass.samples, p, noiseSigmaFor(pp.snrHighDb, rate), random);
    return pass;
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

std::vector<float> clearBeacon(int sampleRate, std::string_view text)
{
    SignalParams p;
    p.snrDb = 20;
    p.toneHz = 700;
    p.sampleRate = sampleRate;
    return synthesize(text, p);
}

}  // namespace qualt1::morse
