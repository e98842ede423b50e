#pragma once

#include <cstdio>
#include <span>

namespace qualt1 {

// The batch decoder, qualt1-decode: its command line in args (as main() gets it), reading `in` where the input is
// standard input and writing to `out` and `err`. Beacon text, recordings (one, or many at once), raw or UDP
// audio streams, and the archive's --query and --import: the usage text (--help) says each option. Returns the
// exit status: 0 on success, 1 when an input cannot be read, a recording ends early, the output cannot be written or
// frames are left in an outbox, 2 for a usage error.
int decodeCommand(std::span<const char* const> args, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace qualt1
