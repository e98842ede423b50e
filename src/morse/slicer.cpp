/*
 * Turns hop-by-hop verdicts into runs: a change of the key waits as a candidate and, once taken,
 * is dated back to where it began, so adjoining runs share a boundary.
 */
#include "slicer.h"

#include <algorithm>

namespace qualt1::morse {

void Slicer::startAt(std::size_t hop)
{
    stateSince_ = candidateSince_ = hop;
}

bool Slicer::above(double power, double level) const
{
    // At level 12, an open key needs power over 14.4 to close, and a closed one holds above 10.
    return power > (key_ ? level / 1.2 : level * 1.2);
}

Slicer::Step Slicer::step(bool above, std::size_t now, double dotHops, std::size_t begunBefore)
{
    Step step;
    if (above == key_) {
        // Drops a pending change, so its count starts over.
        candidate_ = key_;
        if (!key_) step.gap = Run{false, static_cast<double>(now - stateSince_), static_cast<double>(stateSince_)};
        return step;
    }
    if (candidate_ != above) {
        candidate_ = above;
        // Not before the run under way began.
        candidateSince_ = above ? std::max(stateSince_ + 1, now - std::min(now, begunBefore)) : now;
    }
    // With dotHops 10 this is 3: a change first seen at hop 50 is taken at hop 52.
    const double minimum = std::max(2.0, 0.3 * dotHops);
    if (static_cast<double>(now - candidateSince_ + 1) < minimum) return step;
    const Run run{key_, static_cast<double>(candidateSince_ - stateSince_), static_cast<double>(stateSince_)};
    key_ = above;
    stateSince_ = candidateSince_;
    if (run.hops > 0) step.ended = run;
    return step;
}

Run Slicer::current(std::size_t hop) const
{
    return {key_, static_cast<double>(hop - stateSince_), static_cast<double>(stateSince_)};
}

}  // namespace qualt1::morse
