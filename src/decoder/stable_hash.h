#pragma once

#include <cstdint>
#include <string_view>

namespace qualt1 {

// A hash of a text that is the same in every program, run and machine: for the names of folders and locks that
// several programs must agree on (outboxes on disk, a station's lock on a PostgreSQL server). Not for secrets.
// It is the 64-bit FNV-1a step from a starting value one figure shorter than the published offset basis
// (14695981039346656037); outboxes and locks already made are named by it, so it stays as it is.
constexpr std::uint64_t stableHash(std::string_view text)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace qualt1
