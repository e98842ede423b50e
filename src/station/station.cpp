/*
 * Feeds signal lines or plain text to one decoder and hands each row it reports to the sinks,
 * together with the source, time and tone last set. Those members are therefore set before
 * feeding.
 */
#include "station.h"

#include <cmath>
#include <utility>

namespace qualt1 {

// The callback holds this, so the Station must stay at its address while the decoder lives.
Station::Station(std::string name, StreamDecoder::EntryHandler entries)
    : name_(std::move(name)), decoder_([this](const NumberedFrame& row) { handOn(row); }, std::move(entries))
{
}

void Station::heard(const morse::SignalLine& line, std::optional<double> utc, std::string_view source)
{
    source_ = source;
    origin_ = Origin::Audio;
    utc_ = utc;
    toneHz_ = line.toneHz;
    snrDb_ = line.snrDb;
    if (utc) {
        decoder_.setTime(*utc, true);
    } else {
        decoder_.setTime(std::round(line.time * 1000) / 1000);
    }
    decoder_.feed(line.text);
    decoder_.feed("\n");
}

void Station::read(std::string_view chunk, std::string_view source)
{
    // Chunks of the same text go on undisturbed; a change of source resets what audio had set.
    if (origin_ != Origin::Text || source_ != source) {
        source_ = source;
        origin_ = Origin::Text;
        utc_.reset();
        toneHz_.reset();
        snrDb_.reset();
        decoder_.setTime(-1);
    }
    decoder_.feed(chunk);
}

void Station::finish()
{
    decoder_.finish();
}

void Station::handOn(const NumberedFrame& row)
{
    const HeardFrame frame{row, utc_, toneHz_, snrDb_, source_, name_, origin_};
    for (const FrameSink& sink : sinks_) sink(frame);
}

}  // namespace qualt1
