#include "diversity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "beacon_format.h"
#include "beacon_line.h"
#include "line_assembler.h"

namespace qualt1::morse {

namespace {

constexpr double sameLineSeconds = 1;  // two readings of a line of other text start this close together
// The longest the beacon's marker takes before its frame's kind letter, at its slowest: a marker, or a part of it,
// that a receiver heard on a line of its own within this of a frame another read is that transmission's.
constexpr double markerSeconds = 15;
constexpr double sameToneHz = 100;  // a line this close in tone to a frame's reading is of the same signal

// Whether a place of a frame is read: all but the closing pair.
bool frameSlotRead(std::size_t k)
{
    return k + 2 < beacon::frameLength;
}

struct Reading {
    std::size_t receiver = 0;
    const SignalLine* line = nullptr;
};

// A reading of a frame whose kind letter is in doubt is no frame the decoder shows, and its characters are not
// vouched for as a shown frame's are: it is left out, as the line it is.
bool shownAsFrame(const SignalLine& line)
{
    return line.frame && line.frame->text.size() == beacon::frameLength &&
           line.frame->reading.size() == beacon::frameLength && line.frame->certainty.size() == beacon::frameLength &&
           line.frame->text.front() != '?';
}

double sureness(const HeardFrame& frame)
{
    double sum = 0;
    for (std::size_t k = 0; k < frame.text.size(); ++k)
        if (frame.text[k] != '?') sum += frame.certainty[k];
    return sum;
}

// One frame of the readings of one transmission, each place as the receivers that read it surely agree.
SignalLine combined(const std::vector<Reading>& readings)
{
    const auto surest = std::max_element(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
        return sureness(*a.line->frame) < sureness(*b.line->frame);
    });
    HeardFrame frame;
    frame.time = readings.front().line->frame->time;
    for (const Reading& r : readings) frame.lastTime = std::max(frame.lastTime, r.line->frame->lastTime);
    for (std::size_t k = 0; k < beacon::frameLength; ++k) {
        char agreed = 0;
        bool disagree = false;
        double doubt = 1, best = 0;
        char bestReading = surest->line->frame->reading[k];
        for (const Reading& r : readings) {
            const HeardFrame& heard = *r.line->frame;
            frame.time = std::min(frame.time, heard.time);
            if (heard.certainty[k] > best) {
                best = heard.certainty[k];
                bestReading = heard.reading[k];
            }
            if (heard.text[k] == '?') continue;
            if (agreed != 0 && agreed != heard.text[k]) disagree = true;
            agreed = heard.text[k];
            doubt *= 1 - heard.certainty[k];
        }
        frame.reading += bestReading;
        // The closing pair is never read: the surest reading's stands.
        if (!frameSlotRead(k)) {
            frame.text += surest->line->frame->text[k];
            frame.certainty.push_back(surest->line->frame->certainty[k]);
            continue;
        }
        if (agreed == 0 || disagree) {
            frame.text += '?';
            frame.certainty.push_back(disagree ? 0 : best);
        } else {
            frame.text += agreed;
            frame.certainty.push_back(1 - doubt);
        }
    }
    SignalLine line = *surest->line;
    const bool marker =
        std::any_of(readings.begin(), readings.end(), [](const Reading& r) { return isBeaconLine(r.line->text); });
    line.text = withBeaconWordGaps((marker ? std::string(beacon::marker) + ' ' : std::string()) + frame.text);
    for (const Reading& r : readings) {
        line.time = std::min(line.time, r.line->time);
        if (r.line->snrDb && (!line.snrDb || *r.line->snrDb > *line.snrDb)) line.snrDb = r.line->snrDb;
    }
    line.frame = std::move(frame);
    return line;
}

}  // namespace

std::vector<SignalLine> combineReceivers(const std::vector<std::vector<SignalLine>>& receivers)
{
    std::vector<Reading> frames, others;
    for (std::size_t r = 0; r < receivers.size(); ++r)
        for (const SignalLine& line : receivers[r]) (shownAsFrame(line) ? frames : others).push_back({r, &line});
    std::stable_sort(frames.begin(), frames.end(),
                     [](const Reading& a, const Reading& b) { return a.line->frame->time < b.line->frame->time; });

    // The readings of one transmission: from the first on, the next of each other receiver that begins close to the
    // last one taken.
    std::vector<SignalLine> out;
    // Each transmission read as a frame, from its marker to its end, and the tones it was read on.
    struct Span {
        double from = 0, to = 0;
        std::vector<double> tones;
    };
    std::vector<Span> spans;
    std::vector<bool> taken(frames.size(), false);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (taken[i]) continue;
        std::vector<Reading> group = {frames[i]};
        taken[i] = true;
        for (std::size_t j = i + 1; j < frames.size(); ++j) {
            if (frames[j].line->frame->time - group.back().line->frame->time >= sameFrameSeconds) break;
            const bool heard = std::any_of(group.begin(), group.end(),
                                           [&](const Reading& r) { return r.receiver == frames[j].receiver; });
            if (taken[j] || heard) continue;
            group.push_back(frames[j]);
            taken[j] = true;
        }
        Span span;
        span.from = span.to = group.front().line->frame->time;
        for (const Reading& r : group) {
            span.from = std::min({span.from, r.line->time, r.line->frame->time - markerSeconds});
            span.to = std::max(span.to, r.line->frame->lastTime + sameFrameSeconds);
            span.tones.push_back(r.line->toneHz);
        }
        spans.push_back(std::move(span));
        out.push_back(combined(group));
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const Reading& a, const Reading& b) { return a.line->time < b.line->time; });
    std::vector<const SignalLine*> given;
    for (const Reading& r : others) {
        const double time = r.line->time;
        // Text on the tone of a transmission read as a frame, in its time, is that transmission's (its marker, or
        // a part of it); other signals' text stays.
        const bool within = std::any_of(spans.begin(), spans.end(), [&](const Span& span) {
            return time >= span.from && time <= span.to &&
                   std::any_of(span.tones.begin(), span.tones.end(),
                               [&](double tone) { return std::abs(tone - r.line->toneHz) < sameToneHz; });
        });
        const bool again = std::any_of(given.begin(), given.end(), [&](const SignalLine* line) {
            return line->text == r.line->text && std::abs(line->time - time) < sameLineSeconds;
        });
        if (within || again) continue;
        given.push_back(r.line);
        out.push_back(*r.line);
    }
    std::stable_sort(out.begin(), out.end(), [](const SignalLine& a, const SignalLine& b) { return a.time < b.time; });
    return out;
}

}  // namespace qualt1::morse
