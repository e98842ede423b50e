#include "cw_decoder.h"

#include <complex>
#include <optional>
#include <utility>

#include "letter_reader.h"
#include "slicer.h"
#include "tone_tracker.h"
#include "word_fitter.h"

namespace qualt1::morse {
namespace {

// A signal this far above the noise (dB in 2500 Hz) is heard clearly: its transmissions are held through fades.
constexpr double clearSnrDb = 0;

}  // namespace

// The stages in turn: the tone tracker mixes each hop down and measures its power, the slicer turns the powers
// into marks and gaps, the letter reader those into letters and words, and the word fitter reads the words as
// what the beacon's frame lets them be. Each stage runs as soon as the one before it has something for it, as
// the tone is followed only while the key is down and the envelope's window follows the sender's speed.
struct CwDecoder::Impl final : LetterListener {
    explicit Impl(const DecoderOptions& options)
        : tracker(options), reader(tracker.hopSeconds(), *this), fitter(tracker, reader)
    {
    }

    void onHop(std::complex<double> z)
    {
        const double power = tracker.onHop(z, slicer.keyDown());
        if (tracker.levelsKnown()) {
            now = tracker.hops();
            slice(power);
            return;
        }
        if (tracker.keepUntilLevelsKnown(power)) initialiseLevels();
    }

    void initialiseLevels()
    {
        // The powers kept until the levels were known are sliced now, each at its own hop.
        const std::vector<double> powers = tracker.initialiseLevels();
        if (tracker.levelsKnown()) {
            now = tracker.hops() - powers.size();
            slicer.startAt(now);
            for (const double p : powers) {
                ++now;
                slice(p);
            }
        }
        now = tracker.hops();
    }

    void slice(double power)
    {
        // Half the amplitude keeps the lengths of marks and gaps true after the moving sum; in noise the
        // threshold rises to the geometric mean of the levels.
        const bool above = slicer.above(power, tracker.decisionLevel());
        const bool keyDown = slicer.keyDown();
        // A faint mark found on the last hop (the level sank to it) began that many hops before it.
        const Slicer::Step step = slicer.step(above, now, reader.dotHops(), above && faintMark > 0 ? faintMark + 1 : 0);
        faintMark = 0;
        tracker.followLevels(power, above, keyDown);
        if (const std::size_t begun = tracker.takeFaintMark(); begun > 0) faintMark = begun;
        if (step.gap) {
            const std::optional<double> snr = tracker.snrDb();
            reader.noteSignal(snr && *snr >= clearSnrDb, tracker.marksLevel());
            reader.onGapSoFar(*step.gap);
        }
        if (step.ended) reader.onRun(*step.ended);
    }

    void finish()
    {
        now = tracker.hops();
        if (!tracker.levelsKnown()) initialiseLevels();
        // The last run, and the silence after it.
        if (tracker.levelsKnown()) reader.onLastRun(slicer.current(now));
        reader.finish(static_cast<double>(now));
    }

    void speedLearnt(double dotHops) override { tracker.fitWindow(dotHops); }
    void letterRead(const PlainLetter& letter) override { fitter.addLetter(letter); }
    void wordRead(std::vector<Letter> word) override { fitter.addWord(std::move(word), now); }
    void lineEnded() override { fitter.endLine(now); }
    void transmissionEnded(std::size_t startHop, double endHop, bool early) override
    {
        fitter.flush(startHop, endHop, early);
    }

    ToneTracker tracker;
    Slicer slicer;
    LetterReader reader;
    WordFitter fitter;
    std::size_t now = 0;        // the hop being sliced
    std::size_t faintMark = 0;  // a faint mark found on the hop before: how many hops before that it began
};

CwDecoder::CwDecoder(DecoderOptions options) : impl_(std::make_unique<Impl>(options)) {}

CwDecoder::~CwDecoder() = default;
CwDecoder::CwDecoder(CwDecoder&&) noexcept = default;
CwDecoder& CwDecoder::operator=(CwDecoder&&) noexcept = default;

void CwDecoder::startAt(std::size_t sample)
{
    impl_->tracker.startAt(sample);
    impl_->reader.startAt(impl_->tracker.hops());
}

double CwDecoder::toneHz() const
{
    return impl_->tracker.toneHz();
}

void CwDecoder::retune(double hz, double driftHzPerSecond)
{
    impl_->tracker.retune(hz, driftHzPerSecond);
}

double CwDecoder::driftHzPerSecond() const
{
    return impl_->tracker.driftHzPerSecond();
}

std::optional<double> CwDecoder::snrDb() const
{
    return impl_->tracker.snrDb();
}

double CwDecoder::wpm() const
{
    return 1.2 / (impl_->reader.dotHops() * impl_->tracker.hopSeconds());
}

double CwDecoder::lastKeyed() const
{
    return impl_->tracker.lastKeyed();
}

void CwDecoder::process(const float* samples, std::size_t count)
{
    impl_->tracker.mix(samples, count, [this](std::complex<double> z) { impl_->onHop(z); });
}

void CwDecoder::finish()
{
    impl_->finish();
}

std::vector<DecodedSymbol> CwDecoder::takeSymbols()
{
    return impl_->fitter.takeSymbols();
}

}  // namespace qualt1::morse
