#pragma once

#include <signal.h>

namespace qualt1::cli {

// Whether SIGINT or SIGTERM came while a StopOnSignals lived (any thread may ask).
bool stopRequested();
// How many times SIGINT or SIGTERM came while a StopOnSignals lived.
unsigned stopsRequested();

// While it lives, SIGINT and SIGTERM ask the program to stop (stopRequested()) instead of ending it, and a read they
// interrupt comes back at once; their former handling comes back after.
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct sigaction formerInt_ {};
    struct sigaction formerTerm_ {};
};

}  // namespace qualt1::cli
