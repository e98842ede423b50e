#include "stop_signals.h"

#include <atomic>

namespace qualt1::cli {
namespace {

// A lock-free atomic may be set in a signal handler and read by every thread.
std::atomic<bool> stop = false;
static_assert(std::atomic<bool>::is_always_lock_free);

void requestStop(int)
{
    stop.store(true, std::memory_order_relaxed);
}

}  // namespace

bool stopRequested()
{
    return stop.load(std::memory_order_relaxed);
}

StopOnSignals::StopOnSignals()
{
    stop = false;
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
