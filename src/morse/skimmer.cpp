#include "skimmer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <numbers>

#include "beacon_format.h"
#include "beacon_line.h"
#include "cw_decoder.h"
#include "leveller.h"
#include "line_assembler.h"
#include "tone_finder.h"

namespace qualt1::morse {
namespace {

constexpr double replaySeconds = 6;  // the audio a new channel's decoder starts from
constexpr double goneSeconds = 12;   // a channel whose signal has been neither seen nor heard this long goes
constexpr double notchWidthHz = 4;   // a notch's width, at 3 dB
constexpr std::size_t maxNotches = 8;
constexpr double sameSignalHz = 150;    // how far a channel's tone may be from a signal keyed as it hears it
constexpr double sameFrameSeconds = 3;  // two readings of one frame start this close together
// A reading of a frame this many seconds after another, close in tone, that differs from it in so many places at
// most where neither is in doubt, is the same frame read late: a marker lasts this long at the slowest speeds.
constexpr double lateFrameSeconds = 15;
constexpr std::size_t lateFrameDifferences = 2;
constexpr double sameFrameHz = 100;    // two readings of one frame that differ come this close in tone
constexpr double sameLineSeconds = 1;  // two readings of one line of other text start this close together
constexpr double steadyHz = 4;         // a signal the finder sees within this of where it saw it ...
constexpr double steadySeconds = 1.5;  // ... for this long holds still
constexpr double strayedHz = 8;        // a follower this far from a steady signal has strayed from it

// The tone near an estimate, to a fraction of a hertz: where the power of the audio, summed over blocks short
// enough for the keying and the drift, peaks.
double refineTone(const std::vector<float>& audio, int rate, double estimate, double reach)
{
    const auto block = static_cast<std::size_t>(rate / 5);
    if (audio.size() < block) return estimate;
    const auto powerAt = [&](double hz) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
        double power = 0;
        for (std::size_t start = 0; start + block <= audio.size(); start += block) {
            std::complex<double> sum = 0, turn = 1;
            for (std::size_t i = 0; i < block; ++i) {
                sum += static_cast<double>(audio[start + i]) * turn;
                turn *= step;
            }
            power += std::norm(sum);
        }
        return power;
    };
    double best = estimate, bestPower = -1;
    for (double hz = estimate - reach; hz <= estimate + reach; hz += 1) {
        const double power = powerAt(hz);
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    // Between the steps, from the shape of the peak.
    const double a = powerAt(best - 1), c = powerAt(best + 1), curve = a - 2 * bestPower + c;
    return curve < 0 ? best + std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : best;
}

// A steady carrier's frequency near an estimate, to a small fraction of a hertz: where the audio's coherent
// sum over the whole stretch peaks.
double refineCarrier(const std::vector<float>& audio, int rate, double estimate, double reach)
{
    if (audio.empty()) return estimate;
    const auto powerAt = [&](double hz) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
        std::complex<double> sum = 0, turn = 1;
        for (const float sample : audio) {
            sum += static_cast<double>(sample) * turn;
            turn *= step;
        }
        return std::norm(sum);
    };
    double best = estimate, bestPower = -1;
    const double step = 0.25 * rate / static_cast<double>(audio.size());  // a quarter of the resolution
    for (double hz = estimate - reach; hz <= estimate + reach; hz += step) {
        const double power = powerAt(hz);
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

// Whether two readings of a frame agree wherever neither is in doubt.
// The places where two readings of a frame differ and neither is in doubt; SIZE_MAX if they are of other lengths.
std::size_t differences(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return SIZE_MAX;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && a[i] != '?' && b[i] != '?') ++count;
    return count;
}

std::size_t doubts(const std::string& frame)
{
    return static_cast<std::size_t>(std::count(frame.begin(), frame.end(), '?'));
}

bool readAlike(const std::string& a, const std::string& b)
{
    return differences(a, b) == 0;
}

}  // namespace

struct Skimmer::Impl {
    explicit Impl(SkimmerOptions options);
    void process(const float* samples, std::size_t count);
    void finish();
    std::vector<SignalLine> takeLines();
    std::vector<double> tones() const;

    struct Channel;
    void read(const float* samples, std::size_t count);
    void follow();
    void notchCarriers();
    void collect(Channel& channel);
    void give(const SignalLine& line);

    SkimmerOptions options_;
    Leveller leveller_;
    std::vector<float> levelled_;
    std::unique_ptr<ToneFinder> finder_;
    std::vector<std::unique_ptr<Channel>> channels_;
    // A notch on a steady carrier (a birdie), which the decoders would otherwise hear beside their signal.
    struct Notch {
        Notch(double hz, int sampleRate);
        void filter(std::vector<float>& samples);
        double toneHz;
        int rate;
        double r = 1, c = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double removed = 0;   // the power it takes out, over the last second
        double strength = 0;  // that power a second after it was set; 0 before
        std::size_t lastSeen = 0;
    };
    std::vector<Notch> notches_;
    std::vector<float> filtered_;
    std::deque<float> recent_;  // the audio of the last seconds, for a new channel's decoder to start from
    std::size_t received_ = 0;
    std::size_t lastLook_ = 0;
    std::vector<SignalLine> out_;
    struct Sent {
        std::string text;  // a frame without blanks and marker, or a line of other text
        double time;
        double toneHz;
    };
    std::deque<Sent> sentFrames_;
    std::deque<Sent> sentLines_;
};

struct Skimmer::Impl::Channel {
    Channel(int sampleRate, double tone, double drift = 0)
        : decoder({sampleRate, tone, drift}),
          lines([this](const std::string& line, double time, const HeardFrame* frame) {
              finished.push_back({line, time, decoder.toneHz(), decoder.snrDb(),
                                  frame != nullptr ? std::optional(*frame) : std::nullopt});
          })
    {
    }
    CwDecoder decoder;
    LineAssembler lines;
    std::vector<SignalLine> finished;
    std::size_t lastSeen = 0;  // the sample the tone finder last saw the signal at
    double seenTone = 0;       // and the tone it saw it on
    // Where the finder has seen the signal hold still since when (to within steadyHz), in seconds.
    double steadyTone = 0, steadySince = 0;
};

Skimmer::Impl::Impl(SkimmerOptions options)
    : options_(options), leveller_(options.sampleRate, options.lowHz, options.highHz)
{
    if (options_.toneHz > 0) {
        channels_.push_back(std::make_unique<Channel>(options_.sampleRate, options_.toneHz));
        return;
    }
    finder_ = std::make_unique<ToneFinder>(options_.sampleRate, options_.lowHz, options_.highHz);
}

std::vector<double> Skimmer::Impl::tones() const
{
    std::vector<double> tones;
    for (const auto& channel : channels_) tones.push_back(channel->decoder.toneHz());
    return tones;
}

void Skimmer::Impl::process(const float* samples, std::size_t count)
{
    levelled_.clear();
    leveller_.process(samples, count, levelled_);
    read(levelled_.data(), levelled_.size());
}

void Skimmer::Impl::read(const float* samples, std::size_t count)
{
    // In pieces of a quarter of a second, so that a new signal is picked up soon after it appears.
    const auto piece = std::max<std::size_t>(1, static_cast<std::size_t>(options_.sampleRate / 4));
    for (std::size_t at = 0; at < count; at += piece) {
        const std::size_t n = std::min(piece, count - at);
        const float* part = samples + at;
        // Steady carriers are notched out of what the tone finder and the decoders hear.
        if (!notches_.empty()) {
            filtered_.assign(part, part + n);
            for (Notch& notch : notches_) notch.filter(filtered_);
            part = filtered_.data();
        }
        if (finder_) finder_->process(part, n);
        for (auto& channel : channels_) {
            channel->decoder.process(part, n);
            collect(*channel);
        }
        received_ += n;
        if (!finder_) continue;
        recent_.insert(recent_.end(), part, part + n);
        const auto keep = static_cast<std::size_t>(replaySeconds * options_.sampleRate);
        if (recent_.size() > keep) recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(keep));
        follow();
    }
}

Skimmer::Impl::Notch::Notch(double hz, int sampleRate) : toneHz(hz), rate(sampleRate)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    r = 1 - std::numbers::pi * notchWidthHz / rate;
    c = 2 * std::cos(w);
}

void Skimmer::Impl::Notch::filter(std::vector<float>& samples)
{
    // y = x - c x1 + x2 + r c y1 - r^2 y2: zeros on the unit circle at the carrier, poles just inside. What
    // it takes out is the carrier, whose power is followed over about a second.
    const double follow = 1.0 / static_cast<double>(rate);
    for (float& sample : samples) {
        const double x = sample;
        const double y = x - c * x1 + x2 + r * c * y1 - r * r * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        removed += follow * ((x - y) * (x - y) - removed);
        sample = static_cast<float>(y);
    }
}

void Skimmer::Impl::notchCarriers()
{
    // A notch stays while it takes out a good part of the carrier it was set on.
    const auto second = static_cast<std::size_t>(options_.sampleRate);
    for (Notch& notch : notches_) {
        if (notch.strength == 0 && received_ - notch.lastSeen >= second) notch.strength = notch.removed;
        if (notch.removed > 0.1 * notch.strength) notch.lastSeen = received_;
    }
    for (const double carrier : finder_->carriers()) {
        const auto near = std::find_if(notches_.begin(), notches_.end(), [&](const Notch& notch) {
            return std::abs(notch.toneHz - carrier) < 0.6 * finder_->binHz();
        });
        if (near != notches_.end()) continue;
        // Not on a signal being read (a carrier under the beacon would take it with it).
        const bool onSignal = std::any_of(channels_.begin(), channels_.end(), [&](const auto& channel) {
            return std::abs(channel->decoder.toneHz() - carrier) < notchWidthHz * 3;
        });
        if (onSignal || notches_.size() >= maxNotches) continue;
        const std::vector<float> audio(
            recent_.end() - static_cast<std::ptrdiff_t>(
                                std::min<std::size_t>(recent_.size(), static_cast<std::size_t>(options_.sampleRate))),
            recent_.end());
        Notch notch(refineCarrier(audio, options_.sampleRate, carrier, 0.6 * finder_->binHz()), options_.sampleRate);
        notch.lastSeen = received_;
        notches_.push_back(notch);
        finder_->forget(notch.toneHz);
    }
    const auto gone = static_cast<std::size_t>(goneSeconds * options_.sampleRate);
    std::erase_if(notches_, [&](const Notch& notch) { return received_ - notch.lastSeen > gone; });
}

void Skimmer::Impl::follow()
{
    notchCarriers();
    const double now = static_cast<double>(received_) / options_.sampleRate;
    // Whether a follower has strayed from a signal the finder sees holding still on a tone. The finder's steady
    // look at a drifting signal lags it, so only where the signal is now clearly louder where the finder sees it
    // than where the follower is.
    const auto lastSecond = static_cast<std::size_t>(1 / finder_->frameSeconds());
    const auto strayed = [&](const Channel& channel, double tone) {
        const std::vector<float> there = finder_->recentAt(tone, 0);
        const std::vector<float> here = finder_->recentAt(channel.decoder.toneHz(), channel.decoder.driftHzPerSecond());
        const auto frames = static_cast<std::ptrdiff_t>(std::min({there.size(), here.size(), lastSecond}));
        const auto loudestOf = [frames](const std::vector<float>& v) {
            return frames == 0 ? 0.0f : *std::max_element(v.begin(), v.begin() + frames);
        };
        return loudestOf(there) > 2 * loudestOf(here);
    };
    for (const KeyedSignal& signal : finder_->keyedSignals()) {
        // How far a channel's tone may be from where the finder sees its signal: a bin and a half, and what a
        // drifting signal moves while the finder looks.
        const double reach = std::max(20.0, 1.6 * finder_->binHz()) + std::abs(signal.driftHzPerSecond) * 0.5;
        // A channel follows the signal if its decoder's tone or where the tone finder last saw its signal is near.
        // But a channel that hears only the side of the signal, weaker than it is, is not on it: the signal
        // moved (a tone step) or is another one.
        const auto loudest = [](const std::vector<float>& v) {
            return v.empty() ? 0.0f : *std::max_element(v.begin(), v.end());
        };
        const auto onSignal = [&](const Channel& channel) {
            if (std::abs(channel.decoder.toneHz() - signal.toneHz) < finder_->binHz()) return true;
            const std::vector<float> heard =
                finder_->recentAt(channel.decoder.toneHz(), channel.decoder.driftHzPerSecond());
            return heard.size() == signal.recent.size() && loudest(heard) > 0.5f * loudest(signal.recent);
        };
        Channel* nearest = nullptr;
        double nearestDistance = reach;
        for (auto& channel : channels_) {
            // A steady look at a drifting signal sees it where it was up to seconds ago.
            const double lag = std::abs(channel->decoder.driftHzPerSecond()) * 2;
            const double distance = std::min(std::abs(channel->decoder.toneHz() - signal.toneHz),
                                             std::abs(channel->seenTone - signal.toneHz)) -
                                    lag;
            if (distance <= nearestDistance && onSignal(*channel)) {
                nearest = channel.get();
                nearestDistance = distance;
            }
        }
        // Or a channel that hears its signal keyed now, a little further off, if the two are keyed alike: the
        // finder sees a drifting signal where it was a moment ago, and a follower may lag a little.
        if (nearest == nullptr)
            for (auto& channel : channels_) {
                const double tone = channel->decoder.toneHz();
                if (std::abs(tone - signal.toneHz) > sameSignalHz || now - channel->decoder.lastKeyed() > 1.0) continue;
                const std::vector<float> heard = finder_->recentAt(tone, channel->decoder.driftHzPerSecond());
                if (onSignal(*channel) && heard.size() == signal.recent.size() &&
                    correlation(heard, signal.recent, heard.size()) > 0.6) {
                    nearest = channel.get();
                    break;
                }
            }
        if (nearest != nullptr) {
            // A signal the finder sees hold still, while its follower has moved off it: in noise
            // a follower may learn a drift that is not there, and carry it through a long gap (a sender's wide
            // spacing) until it hears the signal no more. It is put back on the signal early, a few hertz off.
            if (signal.driftHzPerSecond != 0 || std::abs(nearest->steadyTone - signal.toneHz) > steadyHz) {
                nearest->steadyTone = signal.toneHz;
                nearest->steadySince = now;
            } else if (now - nearest->steadySince >= steadySeconds &&
                       std::abs(nearest->decoder.toneHz() - signal.toneHz) > strayedHz &&
                       strayed(*nearest, signal.toneHz)) {
                nearest->decoder.retune(signal.toneHz, 0);
            }
            nearest->lastSeen = received_;
            nearest->seenTone = signal.toneHz;
            continue;
        }
        // A new signal: its decoder starts from the audio of the last seconds.
        const std::vector<float> replay(recent_.begin(), recent_.end());
        // A drifting signal's decoder starts where its tone was when the replayed audio began.
        const double replayed = static_cast<double>(replay.size()) / options_.sampleRate;
        const double tone = signal.driftHzPerSecond != 0
                                ? signal.toneHz - signal.driftHzPerSecond * replayed
                                : refineTone(replay, options_.sampleRate, signal.toneHz, 0.6 * finder_->binHz());
        auto channel = std::make_unique<Channel>(options_.sampleRate, tone, signal.driftHzPerSecond);
        channel->decoder.startAt(received_ - replay.size());
        channel->decoder.process(replay.data(), replay.size());
        channel->lastSeen = received_;
        channel->seenTone = signal.toneHz;
        collect(*channel);
        channels_.push_back(std::move(channel));
    }
    // A channel whose signal has gone (neither seen by the tone finder nor keyed in its decoder) finishes, and so
    // does one whose tone has left the passband (nothing it reads there is given, and no mark is left on nothing).
    const auto gone = static_cast<std::size_t>(goneSeconds * options_.sampleRate);
    for (auto it = channels_.begin(); it != channels_.end();) {
        Channel& channel = **it;
        const auto heard = static_cast<std::size_t>(std::max(0.0, channel.decoder.lastKeyed()) * options_.sampleRate);
        const double tone = channel.decoder.toneHz();
        const bool outside = options_.toneHz == 0 && (tone < options_.lowHz || tone > options_.highHz);
        if (received_ - std::max(channel.lastSeen, heard) > gone || outside) {
            channel.decoder.finish();
            collect(channel);
            channel.lines.finish();
            collect(channel);
            it = channels_.erase(it);
        } else {
            ++it;
        }
    }
}

void Skimmer::Impl::collect(Channel& channel)
{
    for (const DecodedSymbol& symbol : channel.decoder.takeSymbols()) channel.lines.add(symbol);
    for (const SignalLine& line : channel.finished) give(line);
    channel.finished.clear();
}

void Skimmer::Impl::give(const SignalLine& line)
{
    // A decoder that has wandered out of the passband (after a codec's edge, or below the lowest tone) reads what
    // the leveller has filtered away: nothing of a signal.
    if (options_.toneHz == 0 && (line.toneHz < options_.lowHz || line.toneHz > options_.highHz)) return;
    const std::string frame = beaconFrameOf(line.text);
    if (!frame.empty()) {
        while (!sentFrames_.empty() && sentFrames_.front().time < line.time - 600) sentFrames_.pop_front();
        // The same frame read twice starts at about the same time and reads alike wherever neither reading is in
        // doubt; a reading that differs from it close by in tone is the same signal read worse. Another beacon's
        // frame at the same time (two satellites, two stations' audio mixed) reads otherwise on a tone of its own.
        // A decoder that started on the signal late (a tone spread by flutter is seen on neighbouring tones) reads
        // the frame without its marker, some seconds after the first reading's marker began: a reading close by in
        // tone that differs from an earlier one in a place or two at most, and is no surer, is that frame again.
        const bool again = std::any_of(sentFrames_.begin(), sentFrames_.end(), [&](const Sent& sent) {
            const bool closeInTone = std::abs(sent.toneHz - line.toneHz) < sameFrameHz;
            return (std::abs(sent.time - line.time) < sameFrameSeconds &&
                    (readAlike(sent.text, frame) || closeInTone)) ||
                   (std::abs(sent.time - line.time) < lateFrameSeconds && closeInTone &&
                    differences(sent.text, frame) <= lateFrameDifferences && doubts(frame) >= doubts(sent.text));
        });
        if (again) return;
        sentFrames_.push_back({frame, line.time, line.toneHz});
    } else {
        // Two decoders that read the same audio the same way (one started on a signal another already reads,
        // from the audio of the last seconds) give the same line once.
        while (!sentLines_.empty() && sentLines_.front().time < line.time - 60) sentLines_.pop_front();
        const bool again = std::any_of(sentLines_.begin(), sentLines_.end(), [&](const Sent& sent) {
            return sent.text == line.text && std::abs(sent.time - line.time) < sameLineSeconds;
        });
        if (again) return;
        sentLines_.push_back({line.text, line.time, line.toneHz});
    }
    out_.push_back(line);
}

void Skimmer::Impl::finish()
{
    levelled_.clear();
    leveller_.finish(levelled_);
    read(levelled_.data(), levelled_.size());
    for (auto& channel : channels_) {
        channel->decoder.finish();
        collect(*channel);
        channel->lines.finish();
        collect(*channel);
    }
    channels_.clear();
}

std::vector<SignalLine> Skimmer::Impl::takeLines()
{
    std::vector<SignalLine> lines;
    lines.swap(out_);
    return lines;
}

Skimmer::Skimmer(SkimmerOptions options) : impl_(std::make_unique<Impl>(options)) {}

Skimmer::~Skimmer() = default;

void Skimmer::process(const float* samples, std::size_t count)
{
    impl_->process(samples, count);
}

void Skimmer::finish()
{
    impl_->finish();
}

std::vector<SignalLine> Skimmer::takeLines()
{
    return impl_->takeLines();
}

std::vector<double> Skimmer::tones() const
{
    return impl_->tones();
}

int Skimmer::sampleRate() const
{
    return impl_->options_.sampleRate;
}

}  // namespace qualt1::morse
