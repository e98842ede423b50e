#pragma once

#include <cstddef>
#include <optional>

namespace qualt1::morse {

// A stretch of the key held down (a mark) or up (a gap).
struct Run {
    bool mark;
    double hops;   // length in hops
    double start;  // start, in hops from the start of the recording
};

// The key state, hop by hop, from the envelope's power against the decision level: marks and gaps, a change of
// the key taken only once it has lasted a minimum run length, so that a spike of noise in a gap or a dip in a
// mark does not cut it in two.
class Slicer {
public:
    // What a hop did to the key.
    struct Step {
        std::optional<Run> ended;  // the run a change of the key ended
        std::optional<Run> gap;    // the key stayed up: the gap under way, so far
    };

    // The key is up from this hop on.
    void startAt(std::size_t hop);
    bool keyDown() const { return key_; }
    // Whether a hop's power is above the decision level: with some hysteresis about it.
    bool above(double power, double level) const;
    // The key after the given hop, its power above the decision level or not, a dot lasting dotHops. A mark that
    // comes above the decision level may have begun earlier (a faint mark, found once the level sank to it): so
    // many hops before this one.
    Step step(bool above, std::size_t hop, double dotHops, std::size_t begunBefore = 0);
    // The run under way at the given hop.
    Run current(std::size_t hop) const;

private:
    bool key_ = false;
    bool candidate_ = false;
    std::size_t candidateSince_ = 0;
    std::size_t stateSince_ = 0;
};

}  // namespace qualt1::morse
