#pragma once

#include <cstdio>
#include <span>

namespace qualt1 {

// The batch decoder: qualt1-decode [--format csv|json] [--diagnostics] [--valid-only]
// [--audio [--text] [--tone HZ]] [FILE]. Reads FILE, or `in` when FILE is missing or "-" (beacon text, or with
// --audio a WAV recording), and writes to `out` and `err`. Returns the exit status: 0 on success, 1 when the
// input cannot be read, a recording ends early or the output cannot be written, 2 for a usage error.
int decodeCommand(std::span<const char* const> args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace qualt1
