#include "word_fitter.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "beacon_format.h"
#include "character_sets.h"
#include "frame_search.h"
#include "morse_code.h"
#include "text_distance.h"

namespace qualt1::morse {
namespace {

constexpr double uncertain = 0.35;  // below this certainty a field's disagreeing characters are given as "?"
// A letter the letter reader is this sure of, read from the sender's own timing (or fairly sure of, with another
// number of marks), puts a frame's reading of that place in doubt where the two differ; only where the tone's power
// in a hop stands this far over the noise's (some +1 dB in 2500 Hz), as deeper in noise a mark cut in two or lost
// makes the letter reader sure of a wrong letter.
constexpr double sureLetter = 0.9, fairlySureLetter = 0.7;
constexpr double clearSignal = 6.3;
// A transmission ended early that gave no frame is read again with the next where that begins within this many
// dots of its end (it was read up to 12 dots into the pause that ended it).
constexpr double joinedGapDots = 16;
// One that ended at a full pause (3 s for a clear signal), with the next where that begins within this many seconds
// of its end.
constexpr double joinedPauseSeconds = 5;

}  // namespace

WordFitter::WordFitter(const ToneTracker& tracker, const LetterReader& reader) : tracker_(tracker), reader_(reader) {}

void WordFitter::addLetter(const PlainLetter& letter)
{
    spanLetters_.push_back(letter);
}

void WordFitter::endLine(std::size_t hop)
{
    if (lineHasText_) {
        span_.push_back({{'\n', static_cast<double>(hop) * tracker_.hopSeconds(), 1}, static_cast<double>(hop)});
        lineHasText_ = false;
        line_.clear();
    }
}

WordFitter::Keying WordFitter::keying(std::string_view text) const
{
    // The sender's own timing, in units.
    const double dot = std::clamp(reader_.timing().dotMark / reader_.dotHops(), 0.5, 1.5);
    const double dash = std::clamp(reader_.timing().dashMark / reader_.dotHops(), 2.2, 4.5);
    const double element = std::clamp(reader_.timing().elementGap / reader_.dotHops(), 0.5, 1.5);
    const double letterGap = std::clamp(reader_.timing().letterUnits, 2.0, 15.0);
    Keying k;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0) k.units += letterGap;
        const std::string_view code = codeOf(text[i]);
        for (std::size_t e = 0; e < code.size(); ++e) {
            if (e > 0) k.units += element;
            const double length = code[e] == '.' ? dot : dash;
            k.on.emplace_back(k.units, k.units + length);
            k.units += length;
        }
    }
    return k;
}

WordFitter::WordPower WordFitter::wordPower(double startHop, double endHop) const
{
    WordPower w;
    w.startHop = startHop;
    w.endHop = endHop;
    w.heardUnits = (endHop - startHop) / reader_.dotHops();
    w.level = tracker_.marksDecisionLevel();
    return w;
}

double WordFitter::templateScore(const Keying& k, const WordPower& w) const
{
    // A reading much longer or shorter than the word heard does not fit it.
    if (std::abs(k.units - w.heardUnits) > std::max(1.5, 0.12 * w.heardUnits)) return -1e300;
    // The reading is laid over the word from its first mark to its last, then moved and stretched a little;
    // it scores the power above the decision level where it keys down and below it where it keys up.
    const double fitted = std::clamp(w.heardUnits / k.units, 0.9, 1.1);
    const std::size_t end = tracker_.historyEnd();
    double best = -1e300;
    for (const double stretch : {fitted * 0.97, fitted, fitted * 1.03}) {
        const double dot = reader_.dotHops() * stretch;
        for (const double shift : {-0.25, 0.0, 0.25}) {
            const double start = w.startHop + shift * dot;
            const double stop = std::max(start + k.units * dot, w.endHop) + dot;
            double score = 0;
            std::size_t next = 0;
            for (auto hop = static_cast<std::size_t>(std::max(start, static_cast<double>(tracker_.historyStart())));
                 static_cast<double>(hop) < stop && hop < end; ++hop) {
                const double u = (static_cast<double>(hop) - start) / dot;
                while (next < k.on.size() && k.on[next].second <= u) ++next;
                const bool keyed = next < k.on.size() && k.on[next].first <= u;
                const double p = tracker_.power(hop);
                score += keyed ? p - w.level : w.level - p;
            }
            best = std::max(best, score);
        }
    }
    return best;
}

void WordFitter::flush(std::size_t startHop, double endHop, bool early)
{
    // Even a transmission of which no character was read may hold a frame that can be read as a whole.
    std::vector<SpanSymbol> symbols;
    symbols.swap(span_);
    std::vector<PlainLetter> letters;
    letters.swap(spanLetters_);
    const std::size_t historyEnd = tracker_.historyEnd();
    std::size_t begin = std::max(startHop, tracker_.historyStart());
    const std::size_t end = std::min(historyEnd, static_cast<std::size_t>(std::max(0.0, endHop)));
    if (end <= begin) {
        for (const SpanSymbol& s : symbols) put(s.symbol);
        return;
    }
    // A keyer's weight, as the letter reader measures it: dots that much longer, the gaps within a letter as much
    // shorter.
    const SenderTiming& timing = reader_.timing();
    const double weight = (timing.dotMark - timing.elementGap) / (2 * reader_.dotHops());
    const auto heard = [&](std::size_t from) {
        return Transmission(tracker_.hopsBetween(from, end), reader_.dotHops(), weight, timing.letterUnits);
    };
    Transmission transmission = heard(begin);
    std::vector<FoundFrame> frames = transmission.findFrames();
    // A transmission that gave no frame, and that this one follows at once, may be the first part of one frame: a
    // fade or a flutter's broken marks made the letter reader count a whole frame's letters early and end it at the
    // next short pause, or a fade silenced a clear signal for longer than a transmission is held (a slow spin's
    // null). Where this one gives no frame either and ends at a pause as long as one between transmissions (so that
    // no third part of the frame may follow), the two are read as one: one ended early where this one begins within
    // joinedGapDots of its end, one ended at a full pause where this one begins within joinedPauseSeconds and both
    // are clear signals (a frame pieced together from two faint ones was read wrong). Not where the sender
    // stretches his gaps (Farnsworth spacing), whose word gaps outlast what is read of a pause.
    const bool clear = transmission.signalToNoise() >= clearSignal;
    const double joinWithin =
        unreadEarly_ ? joinedGapDots * reader_.dotHops() : joinedPauseSeconds / tracker_.hopSeconds();
    const bool follows = timing.letterUnits < letterGapDots + 1 && unreadBegin_ >= tracker_.historyStart() &&
                         unreadBegin_ < begin && unreadEnd_ + joinWithin >= static_cast<double>(startHop) &&
                         (unreadEarly_ || (clear && unreadClear_));
    const std::size_t alone = begin;
    if (frames.empty() && follows && !early) {
        Transmission joined = heard(unreadBegin_);
        std::vector<FoundFrame> joinedFrames = joined.findFrames();
        if (!joinedFrames.empty()) {
            transmission = std::move(joined);
            frames = std::move(joinedFrames);
            begin = unreadBegin_;
        }
    }
    unreadBegin_ = frames.empty() ? alone : noHop;
    unreadEarly_ = early;
    unreadClear_ = clear;
    unreadEnd_ = static_cast<double>(end);
    const auto offset = static_cast<double>(begin);
    for (FoundFrame& frame : frames) {
        // Where what was heard begins after the transmission did (a decoder that started listening in the middle
        // of it), a frame read from the very start of it with no marker before it may have lost the first marks
        // of its kind letter (B's dots read as A's): nothing heard a word gap before it says it is whole.
        if (begin > startHop && frame.markerStartHops.empty() && !frame.startHops.empty() &&
            frame.startHops.front() < wordGapDots * reader_.dotHops())
            frame.text[0] = '?';
        for (double& hop : frame.startHops) hop += offset;
        for (double& hop : frame.markerStartHops) hop += offset;
        frame.startHop += offset;
        frame.endHop += offset;
    }
    // Where the signal is clear, the letter reader is right about the letters it is sure of; not in a fade, where
    // it loses dots that the frame, read as a whole, keeps.
    // The delay of the moving sum the letters were sliced from.
    const double delay = static_cast<double>(tracker_.windowLength()) / 2;
    if (transmission.signalToNoise() >= clearSignal) {
        for (FoundFrame& frame : frames)
            if (!frame.heardAsEnergy) checkAgainstLetters(frame, letters, transmission, offset);
        for (SpanSymbol& s : symbols)
            if (s.disputed && transmission.fullLevelAt(s.startHop - delay - offset)) {
                s.symbol.character = '?';
                s.symbol.confidence = 0;
            }
    }

    // A frame's character read word by word where the transmission as a whole gave no frame must fit the keying
    // heard in its place, as the frames read as a whole do: each letter where the letter reader heard it, or the
    // whole word over where it was heard where the word fitter read it in other letters.
    const auto isLetter = [&](std::size_t i) {
        return symbols[i].symbol.character != ' ' && symbols[i].symbol.character != '\n';
    };
    // A word of a frame heard where the tone had faded too far to read it may stand for more or fewer characters
    // than were heard (6V heard as TE EA takes as long): it and every place of the frame after it are in doubt.
    bool faded = false;
    for (std::size_t i = 0; i < symbols.size();) {
        if (!symbols[i].framed || !isLetter(i)) {
            ++i;
            continue;
        }
        if (faded) {
            symbols[i].symbol.character = '?';
            symbols[i].symbol.confidence = 0;
            ++i;
            continue;
        }
        const bool wholeWord = symbols[i].wordStartHop >= 0;
        std::size_t last = i;
        if (wholeWord)
            while (last + 1 < symbols.size() && isLetter(last + 1) && symbols[last + 1].framed &&
                   symbols[last + 1].wordStartHop == symbols[i].wordStartHop)
                ++last;
        // Nothing keyed for a letter gap at least after the last letter read.
        double next = (wholeWord ? symbols[i].wordEndHop : symbols[last].endHop) + 3 * reader_.dotHops();
        for (std::size_t j = last + 1; j < symbols.size(); ++j)
            if (isLetter(j)) {
                next = std::min(next, symbols[j].wordStartHop >= 0 ? symbols[j].wordStartHop : symbols[j].startHop);
                break;
            }
        // Where the last letter before it ended.
        double previous = -1;
        for (std::size_t j = i; j-- > 0;)
            if (isLetter(j)) {
                previous = symbols[j].endHop;
                break;
            }
        std::string text;
        for (std::size_t j = i; j <= last; ++j) text += symbols[j].symbol.character;
        const double start = wholeWord ? symbols[i].wordStartHop : symbols[i].startHop;
        const double stop = wholeWord ? symbols[i].wordEndHop : symbols[i].endHop;
        if (text.find('?') == std::string::npos &&
            transmission.faded(text, start - delay - offset, stop - delay - offset)) {
            faded = true;
            continue;  // this word again, now in doubt
        }
        if (text.find('?') == std::string::npos) {
            const std::vector<bool> flagged =
                transmission.contradicted(text, previous < 0 ? -1 : std::max(0.0, previous - delay - offset),
                                          start - delay - offset, stop - delay - offset, next - delay - offset);
            for (std::size_t j = i; j <= last; ++j)
                if (flagged[j - i]) {
                    symbols[j].symbol.character = '?';
                    symbols[j].symbol.confidence = 0;
                }
        }
        i = last + 1;
    }

    // Each word of a frame read word by word is weighed alone, and deep in noise a word's fit is surer of itself
    // than it should be: a dot lost to the noise or to a sender's timing (VE heard as UE, 4U as UU) is fitted as
    // surely as the pair sent is elsewhere, and both readers agree on it. Where the signal is not clear and the
    // mode or a field of such a frame is in doubt (a "?", or a word that read as no pair), the rest of its fields
    // are not vouched for either: every pair is given as "?"; the kind and the mode stand as they were read.
    if (!clear) {
        std::vector<std::vector<std::size_t>> words;  // the letters of each word of the line at hand
        const auto judgeLine = [&] {
            std::size_t header = 0;
            while (header < words.size() && !(words[header].size() == 3 && symbols[words[header][0]].framed)) ++header;
            if (header == words.size()) return;
            std::vector<std::size_t> pairLetters;
            for (std::size_t w = header + 1; w < std::min(words.size(), header + 1 + beacon::pairCount); ++w)
                pairLetters.insert(pairLetters.end(), words[w].begin(), words[w].end());
            const auto inDoubt = [&](std::size_t i) { return symbols[i].symbol.character == '?'; };
            const auto putInDoubt = [&](std::size_t i) {
                symbols[i].symbol.character = '?';
                symbols[i].symbol.confidence = 0;
            };
            const std::vector<std::size_t>& head = words[header];
            const bool modeInDoubt = inDoubt(head[1]) || inDoubt(head[2]);
            if (modeInDoubt || std::any_of(pairLetters.begin(), pairLetters.end(),
                                           [&](std::size_t i) { return !symbols[i].framed || inDoubt(i); }))
                for (const std::size_t i : pairLetters) putInDoubt(i);
            // A frame of which nothing but its kind is read says little, and deep in noise even that may be the
            // noise's: its kind stands only in a clear signal, as with a frame read as a whole.
            if (inDoubt(head[1]) && inDoubt(head[2]) && std::all_of(pairLetters.begin(), pairLetters.end(), inDoubt))
                putInDoubt(head[0]);
        };
        bool inWord = false;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const char c = symbols[i].symbol.character;
            if (c == '\n') {
                judgeLine();
                words.clear();
                inWord = false;
            } else if (c == ' ') {
                inWord = false;
            } else {
                if (!inWord) words.emplace_back();
                words.back().push_back(i);
                inWord = true;
            }
        }
        judgeLine();
    }

    // A frame read from the tone's energy with characters in doubt gives way to the same frame read word by word
    // where that reading, checked against the keying as above, has all its characters, none of its fields in doubt,
    // and agrees with the frame wherever the frame is sure: hand keying, whose timing the frame's exact keying does
    // not fit, is read better letter by letter.
    std::erase_if(frames, [&](const FoundFrame& frame) {
        if (!frame.heardAsEnergy) return false;
        const auto doubts = [](std::string_view text) { return std::count(text.begin(), text.end(), '?'); };
        const std::string_view fields = std::string_view(frame.text).substr(0, beacon::frameLength - 2);
        if (doubts(fields) == 0) return false;
        std::string read;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const double start = symbols[i].symbol.time / tracker_.hopSeconds();
            if (isLetter(i) && start >= frame.startHops.front() - reader_.dotHops() &&
                start <= frame.endHop + reader_.dotHops())
                read += symbols[i].symbol.character;
        }
        if (read.size() != beacon::frameLength || doubts(std::string_view(read).substr(0, fields.size())) > 0)
            return false;
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (fields[k] != '?' && fields[k] != read[k]) return false;
        return true;
    });

    // The frames read as a whole take the place of what was read of them character by character. Of the other
    // words, those that free text read from the tone itself does not bear out are marks of noise, and go.
    std::vector<bool> keep(symbols.size(), true);
    for (std::size_t first = 0; first < symbols.size();) {
        if (!isLetter(first)) {
            ++first;
            continue;
        }
        std::size_t last = first;
        while (last + 1 < symbols.size() && isLetter(last + 1)) ++last;
        const double from = symbols[first].symbol.time / tracker_.hopSeconds() - offset - reader_.dotHops();
        const double to = symbols[last].endHop - offset + reader_.dotHops();
        if (!transmission.holdsKeying(from, to))
            for (std::size_t i = first; i <= last; ++i) keep[i] = false;
        first = last + 1;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const double start = symbols[i].symbol.time / tracker_.hopSeconds(), stop = std::max(start, symbols[i].endHop);
        while (next < frames.size() && stop >= frames[next].startHop - reader_.dotHops()) {
            putFrame(frames[next]);
            ++next;
        }
        // A letter that overlaps a frame was made of its marks (and maybe some noise next to them).
        const bool inside = std::any_of(frames.begin(), frames.end(), [&](const FoundFrame& frame) {
            return stop >= frame.startHop - reader_.dotHops() && start <= frame.endHop + reader_.dotHops();
        });
        if (!inside && keep[i]) put(symbols[i].symbol);
    }
    for (; next < frames.size(); ++next) putFrame(frames[next]);
}

void WordFitter::checkAgainstLetters(FoundFrame& frame, const std::vector<PlainLetter>& letters,
                                     const Transmission& transmission, double offset) const
{
    // The frame is read as the beacon's keyer sends, with exact timing; a sender keying otherwise (by hand, or
    // with a keyer of his own) may fit another frame better than the one sent. Where the letter reader, which
    // goes by the sender's own timing, read a letter in the same place and is sure of it (or fairly sure, having
    // heard another number of marks), a frame character that differs from it is in doubt.
    for (std::size_t k = 0; k < frame.text.size() && k < beacon::frameLength - 2; ++k) {
        const char c = frame.text[k];
        if (c == '?' || !transmission.fullLevelAt(frame.startHops[k] - offset)) continue;
        const auto at = std::find_if(letters.begin(), letters.end(), [&](const PlainLetter& letter) {
            return std::abs(letter.startHop - frame.startHops[k]) < 0.6 * reader_.dotHops();
        });
        if (at == letters.end() || at->character == c) continue;
        // A letter that is none, or that runs on well past the frame's character, is letters run together (a
        // letter gap the reader took for less): it says nothing of the character alone.
        if (at->character == '?' || at->endHop > frame.startHops[k] + (keyedDots(c) + 2) * reader_.dotHops()) continue;
        if (at->confidence < sureLetter && (at->confidence < fairlySureLetter || at->elements == codeOf(c).size()))
            continue;
        // Nor does a letter that ends well before the frame's character while the next letter begins within it:
        // the letter reader broke the character up where a fade made its slicer miss a mark or take a gap for a
        // letter's (0 read as a T and more letters after it in a spin's fade), which the frame, read as a whole, did
        // not.
        const double characterEnd = frame.startHops[k] + keyedDots(c) * reader_.dotHops();
        const auto next = at + 1;
        if (at->endHop < characterEnd - 1.5 * reader_.dotHops() && next != letters.end() &&
            next->startHop < characterEnd)
            continue;
        frame.text[k] = '?';
        frame.certainty[k] = std::min(frame.certainty[k], 1 - at->confidence);
    }
}

void WordFitter::putFrame(const FoundFrame& frame)
{
    // A frame begins a line of its own unless the beacon marker alone stands before it, and ends its line.
    if (!frame.markerStartHops.empty()) {
        put({'\n', frame.startHop * tracker_.hopSeconds(), 1});
        std::size_t k = 0;
        for (const char c : beacon::marker) {
            const double time =
                frame.markerStartHops[std::min(k, frame.markerStartHops.size() - 1)] * tracker_.hopSeconds();
            put({c, time, 1});
            if (c != ' ') ++k;
        }
        put({' ', frame.startHops.front() * tracker_.hopSeconds(), 1});
    }
    if (!outLine_.empty() && outLine_ != std::string(beacon::marker) + ' ')
        put({'\n', frame.startHops.front() * tracker_.hopSeconds(), 1});
    for (std::size_t i = 0; i < frame.text.size(); ++i) {
        put({frame.text[i], frame.startHops[i] * tracker_.hopSeconds(), frame.certainty[i], true,
             i < frame.reading.size() ? frame.reading[i] : frame.text[i]});
        if (i >= 2 && i % 2 == 0) put({' ', frame.startHops[i] * tracker_.hopSeconds(), 1});
    }
    put({'\n', frame.endHop * tracker_.hopSeconds(), 1});
}

void WordFitter::put(const DecodedSymbol& symbol)
{
    // No line begins with a blank, and no line is empty.
    if (symbol.character == '\n') {
        if (outLine_.empty()) return;
        outLine_.clear();
    } else if (symbol.character == ' ') {
        if (outLine_.empty() || outLine_.back() == ' ') return;
        outLine_ += ' ';
    } else {
        outLine_ += symbol.character;
    }
    out_.push_back(symbol);
}

namespace {

// How many of a word's characters are not where a header (a kind letter and two figures) has them; a word of
// another length is no header at all.
std::size_t headerMisfits(std::string_view word)
{
    if (word.size() != 3) return 3;
    return (beacon::kindLetters.find(word[0]) == std::string_view::npos ? 1u : 0u) +
           (figures.find(word[1]) == std::string_view::npos ? 1u : 0u) +
           (figures.find(word[2]) == std::string_view::npos ? 1u : 0u);
}

}  // namespace

bool WordFitter::headerFitsLetters(const std::vector<Letter>& word)
{
    // Each letter's best candidate of the kind a header has in its place is not far less likely than its best.
    constexpr double ruledOut = 3;  // log-likelihood: some 20 times less likely
    if (word.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view allowed = i == 0 ? beacon::kindLetters : figures;
        const auto& candidates = word[i].candidates;
        const auto fits = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return allowed.find(c.character) != std::string_view::npos;
        });
        if (fits == candidates.end() || candidates.front().logLikelihood - fits->logLikelihood > ruledOut) return false;
    }
    return true;
}

bool WordFitter::afterMarker() const
{
    // The last words read, their blanks left out, are the marker but for a character or two.
    std::string tail;
    for (std::size_t w = line_.size(); w-- > 0 && line_.size() - w <= beacon::markerWords.size() + 1;) {
        tail.insert(0, line_[w]);
        if (editDistance(tail, beacon::markerWithoutBlanks) <= 2) return true;
        if (tail.size() > beacon::markerWithoutBlanks.size() + 2) break;
    }
    return false;
}

int WordFitter::framePlace() const
{
    // The place in a frame the next word takes: 1 to 13 after a header (14: the frame is complete), 0 where a header
    // may come (right after the marker), -1 elsewhere, where words are plain text.
    for (std::size_t w = line_.size(); w-- > 0;) {
        if (headerMisfits(line_[w]) == 0) {
            const auto place = static_cast<int>(line_.size() - w);
            if (place <= 14) return place;
            break;
        }
    }
    return afterMarker() ? 0 : -1;
}

std::vector<std::string> WordFitter::readingsAt(int place) const
{
    std::vector<std::string> readings;
    if (place >= 1 && place <= 12) {
        for (const char a : beacon::cutNumbers)
            for (const char b : beacon::cutNumbers) readings.push_back({a, b});
    } else if (place == 13) {
        for (const char a : alphanumerics)
            for (const char b : alphanumerics) readings.push_back({a, b});
    } else if (place == 0) {
        for (const char kind : beacon::kindLetters)
            for (const char x : figures)
                for (const char y : figures) readings.push_back({kind, x, y});
    }
    return readings;
}

WordFitter::Fit WordFitter::bestFit(const std::vector<Letter>& word, const std::vector<std::string>& readings) const
{
    Fit fit;
    const WordPower power = wordPower(word.front().startHop, word.back().endHop);
    for (const std::string& reading : readings) {
        const double score = templateScore(keying(reading), power);
        if (score > fit.best) {
            fit.second = fit.best;
            fit.secondReading = fit.reading;
            fit.best = score;
            fit.reading = reading;
        } else if (score > fit.second) {
            fit.second = score;
            fit.secondReading = reading;
        }
    }
    return fit;
}

void WordFitter::addWord(std::vector<Letter> word, std::size_t hop)
{
    // Within a frame a word of pairs has two letters. A longer one is most likely two words run together
    // where noise filled a word gap: it is split where both parts fit best, leaving out a letter of noise
    // between them if that fits better still.
    const int place = framePlace();
    const std::size_t expected = place >= 1 && place <= 13 ? 2 : 0;
    if (expected > 0 && word.size() >= 4) {
        const auto next = readingsAt(place + 1);
        const auto here = readingsAt(place);
        double best = -1e300;
        std::size_t cut = 0, skip = 0;
        for (std::size_t i = 1; i + 1 < word.size(); ++i)
            for (std::size_t drop = 0; drop <= 1 && i + drop < word.size(); ++drop) {
                const std::vector<Letter> left(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(i));
                const std::vector<Letter> right(word.begin() + static_cast<std::ptrdiff_t>(i + drop), word.end());
                const double score = bestFit(left, here).best + bestFit(right, next).best;
                if (score > best) {
                    best = score;
                    cut = i;
                    skip = drop;
                }
            }
        if (best > -1e299) {
            emitLetters(std::vector<Letter>(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(cut)), hop);
            emitLetters(std::vector<Letter>(word.begin() + static_cast<std::ptrdiff_t>(cut + skip), word.end()), hop);
            return;
        }
    }
    emitLetters(std::move(word), hop);
}

void WordFitter::emitLetters(std::vector<Letter> word, std::size_t hop)
{
    if (word.empty()) return;
    std::string plain;
    for (const Letter& letter : word) plain += letter.candidates[0].character;
    const double start = word.front().startHop, end = word.back().endHop;
    int place = framePlace();
    // A word that itself reads as a header but for a character may begin a frame even without the marker, where
    // the letter reader does not rule out the character the header needs in its place.
    const bool byLook = place < 0 && headerMisfits(plain) == 1 && headerFitsLetters(word);
    if (byLook || (place < 0 && headerMisfits(plain) == 0)) place = 0;

    // Each reading the place allows is weighed by how well the whole word's power fits its keying; the
    // structured reading wins unless the plain one fits better by more than a dot's worth. Where two readings
    // fit almost equally well, the characters they disagree on are given as "?", so that an uncertain field
    // shows as one rather than as a wrong value.
    std::string chosen = plain;
    std::vector<double> confidence;
    for (const Letter& letter : word) {
        double sum = 0;
        for (const Candidate& c : letter.candidates)
            sum += std::exp(c.logLikelihood - letter.candidates[0].logLikelihood);
        confidence.push_back(1 / sum);
    }
    const std::vector<double> letterConfidence = confidence;
    std::vector<bool> disputed(word.size(), false);  // where the letter reader is sure of another letter

    const std::vector<std::string> readings = readingsAt(place);
    bool header = false, framed = false;
    if (!readings.empty()) {
        const double unit = std::max(tracker_.marksLevel() - tracker_.marksDecisionLevel(), 1e-30) * reader_.dotHops();
        const Fit fit = bestFit(word, readings);
        // Where only the word's own look makes it a header, the header must fit at least as well as the word.
        const double bonus = byLook ? 0 : unit;
        if (fit.best > -1e299 && fit.best >= templateScore(keying(plain), wordPower(start, end)) - bonus) {
            chosen = fit.reading;
            const double certainty = std::clamp(1 - std::exp(-(fit.best - fit.second) / unit), 0.0, 1.0);
            confidence.assign(chosen.size(), certainty);
            header = place == 0 && chosen.size() == 3 && beacon::kindLetters.find(chosen[0]) != std::string::npos;
            // The closing characters are never read, so only the kind, the mode and the pairs are flagged.
            framed = (place >= 1 && place <= 12) || header;
            if (framed && certainty < uncertain && fit.secondReading.size() == chosen.size()) {
                for (std::size_t i = 0; i < chosen.size(); ++i)
                    if (chosen[i] != fit.secondReading[i]) chosen[i] = '?';
                // An uncertain kind or mode spoils the whole frame: the line then holds no frame at all.
                if (header) chosen[0] = '?';
            }
            // The templates are laid as the beacon's keyer sends; keyed otherwise, a word may fit another reading
            // better than the one sent. A character that differs from the letter read in its place is in doubt
            // where the letter reader is sure of it, or fairly sure and heard another number of marks.
            if (framed && chosen.size() == word.size())
                for (std::size_t i = 0; i < chosen.size(); ++i)
                    disputed[i] =
                        chosen[i] != '?' && chosen[i] != plain[i] &&
                        (letterConfidence[i] >= sureLetter || (letterConfidence[i] >= fairlySureLetter &&
                                                               codeOf(plain[i]).size() != codeOf(chosen[i]).size()));
        }
    }
    // A frame begins a line of its own unless the beacon marker alone stands before it, so that a marker that
    // came out wrong cannot spoil the frame.
    static const std::vector<std::string> marker(beacon::markerWords.begin(), beacon::markerWords.end());
    if (header && lineHasText_ && line_ != marker) {
        span_.push_back({{'\n', word.front().time, 1}, word.front().startHop});
        line_.clear();
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Letter& letter = word[std::min(i, word.size() - 1)];
        span_.push_back({{chosen[i], letter.time, confidence[std::min(i, confidence.size() - 1)], framed},
                         letter.endHop,
                         i < disputed.size() && disputed[i],
                         letter.startHop,
                         framed,
                         chosen.size() == word.size() ? -1 : word.front().startHop,
                         chosen.size() == word.size() ? -1 : word.back().endHop});
    }
    span_.push_back({{' ', word.back().time, 1}, word.back().endHop});
    lineHasText_ = true;
    line_.push_back(chosen);
    if (framePlace() == 14) endLine(hop);  // a frame is complete: it ends its line
}

std::vector<DecodedSymbol> WordFitter::takeSymbols()
{
    std::vector<DecodedSymbol> symbols;
    symbols.swap(out_);
    return symbols;
}

}  // namespace qualt1::morse
