#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qualt1::detail {

// Position of the first `byte` at or after `from`, or npos. Inline, as the texts searched are mostly short
// lines, where the call into the C library's memchr costs more than the search.
inline std::size_t findByte(std::string_view text, std::size_t from, char byte)
{
    const char* const data = text.data();
    const std::size_t size = text.size();
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(byte);
    for (; from + 16 <= size; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted));
        if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; from < size; ++from)
        if (data[from] == byte) return from;
    return std::string_view::npos;
}

}  // namespace qualt1::detail
