#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

namespace qualt1::morse {

// A beacon frame read from the power envelope of a transmission.
struct FoundFrame {
    std::string text;                 // 29 characters, '?' where a field that is read is uncertain
    std::vector<double> startHops;    // where each character's first mark starts
    std::vector<double> certainty;    // each character's, 0 to 1
    double startHop = 0, endHop = 0;  // the frame's first mark starts, its last mark ends
};

struct EnvelopeShape {
    double dotHops = 30;    // the length of a dot, in hops
    double windowHops = 15; // the length of the moving sum behind each power value
};

// Reads the beacon frames in one transmission as a whole instead of character by character. Each frame is a
// kind letter and two figures, then thirteen words of two characters, twelve of them from the cut numbers
// T A U V 4 E 6 B; with that structure and the keying of every candidate, the most likely frame over the whole
// stretch is found by dynamic programming over the power, its word gaps free to move a little. Each
// character's certainty weighs the best frame against the best one with another character there. A stretch
// that holds other text, or noise, gives no frame: the frame must explain the power about as well as free
// Morse text does, allowing for how much less a frame can say.
std::vector<FoundFrame> findFrames(const std::vector<std::complex<double>>& hops, const EnvelopeShape& shape);

}  // namespace qualt1::morse
