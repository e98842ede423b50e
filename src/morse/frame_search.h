#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dot_evidence.h"

namespace qualt1::morse {

// A beacon frame read from a recording.
struct FoundFrame {
    std::string text;                     // 29 characters, '?' where a field that is read is uncertain
    std::string reading;                  // the same as the search read them, its best even where in doubt
    std::vector<double> startHops;        // where each character's first mark starts
    std::vector<double> certainty;        // each character's, 0 to 1
    std::vector<double> markerStartHops;  // where each character of the marker before it starts, if it has one
    double startHop = 0, endHop = 0;      // the first mark (of the marker, if any) starts, the last mark ends
    // Whether the frame was read from the tone's energy (a tone that fades or turns within a dot), where the first
    // reading's letters, sliced from the coherent envelope, say little.
    bool heardAsEnergy = false;
};

// One transmission, as the tone mixed down: one complex value per hop, a dot lasting dotHops hops. The levels
// of tone and noise are measured once, the tone's followed through fading; the evidence for a dot at a place is
// the tone's coherent sum over the dot's time.
class Transmission {
public:
    // weightDots: how much longer than a dot the sender's dots are (and his gaps within a character as much
    // shorter), as measured; a quarter of a dot and more is taken into the frame's keying, up to half a dot.
    // letterGap: the gap the sender leaves between letters, in dots, as measured; Farnsworth spacing stretches it
    // (and the word gap with it) from a dot longer than three and more.
    Transmission(const std::vector<std::complex<double>>& hops, double dotHops, double weightDots = 0,
                 double letterGap = 3);

    // Reads the beacon frames in the transmission as a whole instead of character by character. Each frame is a
    // kind letter and two figures, then thirteen words of two characters, twelve of them from the cut numbers
    // T A U V 4 E 6 B. With that structure and the keying of every candidate, the most likely frame over the
    // stretch is found by dynamic programming, its gaps free to move a little, its speed fitted, the beacon
    // marker or free Morse text allowed before it and free text after it. A frame is taken only where it
    // explains the stretch better than free text alone does, so other text and noise give none. Each
    // character's certainty weighs the best reading against the best with another character in its place.
    std::vector<FoundFrame> findFrames() const;

    // Whether free Morse text explains the stretch between two hops better than no keying at all does, each
    // character of it paying for being chosen among all: a few marks of noise do not.
    bool holdsKeying(double fromHop, double toHop) const;

    // The tone's power over the noise power, both in a hop.
    double signalToNoise() const;

    // Whether the tone stands at its full level about a hop, not faded more than 3 dB below the transmission's
    // strongest.
    bool fullLevelAt(double hop) const;

    // Whether a word read between two hops (where its first mark starts and its last ends), laid over that stretch
    // as a keyer sends it, has a mark in a fade too deep to vouch for it: where the tone's level has sunk to half
    // the transmission's strongest, a dot's time of the mark holding tone less than 10 dB above the noise.
    bool faded(std::string_view word, double startHop, double endHop) const;

    // Which characters of a word read between two hops (where its first mark starts and its last ends, followed
    // by nothing keyed until the next word starts, the last letter before it having ended at previousEndHop, or
    // none before it if that is negative) the keying heard contradicts, the word laid over that stretch as a
    // keyer sends it: a dot's time of one of a character's marks more likely silent than keyed, a dot's time of
    // a gap next to it keyed by more than half what a mark would give, or another character its place in a
    // frame may hold fitting the keying better, each free to be timed as a sender keys it; and the first or last
    // letter where the gap before or after the word holds a steady tone however faint, a dot away from either
    // letter (a mark a receiver's AGC left faint, which the letter reader lost). A word not wholly within the
    // transmission is not judged.
    std::vector<bool> contradicted(std::string_view word, double previousEndHop, double startHop, double endHop,
                                   double nextStartHop) const;

private:
    // The tone heard coherently, at its level followed through fading.
    detail::Evidence coherent() const { return {prefix_, level_, noise_}; }
    std::vector<double> levelsOver(const std::vector<double>& dotPower, std::size_t stride, double dotNoise,
                                   double amplitude, double stretch) const;

    double dotHops_;
    std::size_t hops_;
    std::vector<std::complex<double>> prefix_;  // the running sum of the hops, with silence after them
    std::vector<double> power_;                 // the running sum of their powers
    std::vector<double> level_;                 // the tone's amplitude at each hop
    std::vector<double> stretchedLevel_;        // the same measured over gaps stretched as the sender's are
    double noise_ = 1;                          // the noise power of a hop
    double amplitude_ = 0;                      // the tone's amplitude over the whole transmission
    int weight_ = 0;                            // the keyer's weight, in steps of the frame search's grid
    bool steady_ = false;  // whether the tone holds its phase over a dot and its level: coherently heard at its best
    double stretch_ = 1;   // how much longer than a keyer's the sender's gaps are (Farnsworth)
};
}  // namespace qualt1::morse
