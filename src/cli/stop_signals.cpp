#include "stop_signals.h"

#include <atomic>

namespace qualt1::cli {
namespace {

// A lock-free atomic may be set in a signal handler and read by every thread.
std::atomic<unsigned> stops = 0;
static_assert(std::atomic<unsigned>::is_always_lock_free);

void requestStop(int)
{
    stops.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool stopRequested()
{
    return stopsRequested() > 0;
}

unsigned stopsRequested()
{
    return stops.load(std::memory_order_relaxed);
}

StopOnSignals::StopOnSignals()
{
    stops = 0;
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &formerInt_);
    sigaction(SIGTERM, &action, &formerTerm_);
}

StopOnSignals::~StopOnSignals()
{
    sigaction(SIGINT, &formerInt_, nullptr);
    sigaction(SIGTERM, &formerTerm_, nullptr);
}

}  // namespace qualt1::cli
