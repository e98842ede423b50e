#include "blank_removal.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qualt1::detail {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highBits = ones * 0x80;

// Bytes 'a'-'z' of the word become 'A'-'Z'; every other byte stays.
std::uint64_t upperCase(std::uint64_t word)
{
    const std::uint64_t low7 = word & ~highBits;
    const std::uint64_t atLeastA = low7 + ones * (0x80 - 'a');    // high bit set where low7 >= 'a'
    const std::uint64_t aboveZ = low7 + ones * (0x80 - 'z' - 1);  // high bit set where low7 > 'z'
    const std::uint64_t lower = atLeastA & ~aboveZ & ~word & highBits;
    return word ^ (lower >> 2);  // 0x80 >> 2 is the case bit 0x20
}

// High bit set in each byte of the word that is zero.
std::uint64_t zeroBytes(std::uint64_t word)
{
    return ~(((word & ~highBits) + ~highBits) | word) & highBits;
}

char* tail(const char* in, const char* end, char* out, std::uint64_t& seen, bool& q, bool& one)
{
    for (; in < end; ++in) {
        const auto u = static_cast<unsigned char>(*in);
        seen |= u;
        q = q || u == 'Q' || u == 'q';
        one = one || u == '1';
        *out = static_cast<char>(static_cast<unsigned>(u - 'a') < 26u ? u - 32 : u);
        out += u != ' ';
    }
    return out;
}

}  // namespace

char* upperCaseWithoutBlanksPortable(const char* in, const char* end, char* out, bool* nonAscii, bool* hasQ,
                                     bool* hasOne)
{
    std::uint64_t seen = 0;
    std::uint64_t qs = 0, ones1 = 0;
    bool q = false, one = false;
    for (; end - in >= 8; in += 8) {
        std::uint64_t word;
        std::memcpy(&word, in, 8);
        seen |= word;
        word = upperCase(word);
        qs |= zeroBytes(word ^ (ones * 'Q'));
        ones1 |= zeroBytes(word ^ (ones * '1'));
        if (zeroBytes(word ^ (ones * ' ')) == 0) {
            std::memcpy(out, &word, 8);
            out += 8;
            continue;
        }
        for (int i = 0; i < 8; ++i) {
            const auto c = static_cast<char>(word >> (8 * i));
            *out = c;
            out += c != ' ';
        }
    }
    out = tail(in, end, out, seen, q, one);
    *nonAscii = (seen & highBits) != 0;
    *hasQ = q || qs != 0;
    *hasOne = one || ones1 != 0;
    return out;
}

#if defined(__x86_64__)

namespace {

// For each 8-bit blank mask: the shuffle that packs the other bytes of an 8-byte group to its front.
struct PackTable {
    std::array<std::array<std::uint8_t, 8>, 256> shuffle{};
    std::array<std::uint8_t, 256> kept{};
    constexpr PackTable()
    {
        for (unsigned mask = 0; mask < 256; ++mask) {
            std::uint8_t n = 0;
            for (std::uint8_t i = 0; i < 8; ++i)
                if ((mask & (1u << i)) == 0) shuffle[mask][n++] = i;
            for (std::uint8_t i = n; i < 8; ++i) shuffle[mask][i] = 0x80;
            kept[mask] = n;
        }
    }
};
constexpr PackTable packTable;

}  // namespace

bool haveSsse3()
{
    return __builtin_cpu_supports("ssse3");
}

__attribute__((target("ssse3"))) char* upperCaseWithoutBlanksSsse3(const char* in, const char* end, char* out,
                                                                   bool* nonAscii, bool* hasQ, bool* hasOne)
{
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i beforeA = _mm_set1_epi8('a' - 1);
    const __m128i afterZ = _mm_set1_epi8('z' + 1);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i eight = _mm_set1_epi8(8);
    const __m128i letterQ = _mm_set1_epi8('Q');
    const __m128i figureOne = _mm_set1_epi8('1');
    __m128i seen = _mm_setzero_si128();
    __m128i qs = _mm_setzero_si128();
    __m128i ones1 = _mm_setzero_si128();
    const char* const begin = in;
    for (;;) {
        unsigned skip = 0;  // leading bytes of this block that an earlier block already wrote
        if (end - in < 16) {
            // The last bytes: load the final 16 again and leave out those already written.
            if (in == end || end - begin < 16) break;
            skip = static_cast<unsigned>(16 - (end - in));
            in = end - 16;
        }
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        seen = _mm_or_si128(seen, bytes);
        // Signed compares: bytes of 0x80 and above are negative and never count as lower case.
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, beforeA), _mm_cmplt_epi8(bytes, afterZ));
        bytes = _mm_xor_si128(bytes, _mm_and_si128(lower, caseBit));
        qs = _mm_or_si128(qs, _mm_cmpeq_epi8(bytes, letterQ));
        ones1 = _mm_or_si128(ones1, _mm_cmpeq_epi8(bytes, figureOne));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank))) | ((1u << skip) - 1);
        in += 16;
        // Blanks are everywhere in beacon text, so the packing runs for every block, without a branch.
        const unsigned low = mask & 0xFF, high = mask >> 8;
        const __m128i lowShuffle = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packTable.shuffle[low].data()));
        const __m128i highShuffle =
            _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(packTable.shuffle[high].data())), eight);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, lowShuffle));
        out += packTable.kept[low];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, highShuffle));
        out += packTable.kept[high];
    }
    std::uint64_t tailSeen = 0;
    bool q = false, one = false;
    out = tail(in, end, out, tailSeen, q, one);
    *nonAscii = _mm_movemask_epi8(seen) != 0 || (tailSeen & 0x80) != 0;
    *hasQ = q || _mm_movemask_epi8(qs) != 0;
    *hasOne = one || _mm_movemask_epi8(ones1) != 0;
    return out;
}

char* upperCaseWithoutBlanks(const char* in, const char* end, char* out, bool* nonAscii, bool* hasQ, bool* hasOne)
{
    static const bool ssse3 = haveSsse3();
    return ssse3 ? upperCaseWithoutBlanksSsse3(in, end, out, nonAscii, hasQ, hasOne)
                 : upperCaseWithoutBlanksPortable(in, end, out, nonAscii, hasQ, hasOne);
}

#else

char* upperCaseWithoutBlanks(const char* in, const char* end, char* out, bool* nonAscii, bool* hasQ, bool* hasOne)
{
    return upperCaseWithoutBlanksPortable(in, end, out, nonAscii, hasQ, hasOne);
}

#endif

}  // namespace qualt1::detail
