#pragma once

// Reads of several voxels at once, each beside the plain form it must equal
// (the tests compare the two). A read that gained nothing measurable was
// replaced by its plain form; mls/README.md lists the measurements.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace caryndel::detail {

// Whether any of the eight bytes of word equals value.
inline bool AnyByteEquals(uint64_t word, uint8_t value)
{
    // A zero byte of v = word ^ (value in every byte): v - 1 borrows into
    // its top bit, which ~v keeps; bytes above 0 never set it both ways.
    constexpr uint64_t Ones = 0x0101010101010101ull, Highs = 0x80 * Ones;
    const uint64_t v = word ^ (Ones * value);
    return ((v - Ones) & ~v & Highs) != 0;
}

inline bool AnyByteEqualsPlain(uint64_t word, uint8_t value)
{
    for (int k = 0; k < 8; ++k)
        if (static_cast<uint8_t>(word >> (8 * k)) == value)
            return true;
    return false;
}

// Signs are bytes +1 (0x01) or -1 (0xFF). Whether sign occurs among the three
// bytes that start at each of first + offsets[0 .. rows): every such row is
// read as one 32-bit word, so its fourth byte must be readable (of any value).
inline bool RowsHoldSign(const int8_t* first, const ptrdiff_t* offsets, int rows, int8_t sign)
{
    uint32_t any = 0, all = ~0u;
    for (int row = 0; row < rows; ++row) {
        uint32_t word;
        std::memcpy(&word, first + offsets[row], sizeof word);
        any |= word;
        all &= word;
    }
    // The top bits of the three bytes of a row, whatever the byte order:
    // set for -1, clear for +1.
    const uint16_t one = 1;
    uint8_t low;
    std::memcpy(&low, &one, 1);
    const uint32_t tops = low == 1 ? 0x00808080u : 0x80808000u;
    return sign < 0 ? (any & tops) != 0 : (~all & tops) != 0;
}

inline bool RowsHoldSignPlain(const int8_t* first, const ptrdiff_t* offsets, int rows, int8_t sign)
{
    for (int row = 0; row < rows; ++row)
        for (int k = 0; k < 3; ++k)
            if (first[offsets[row] + k] == sign)
                return true;
    return false;
}

// The objects among the labels of a 3 x 3 x 3 block, given as the three
// labels from each of centre + rowStarts[0 .. 9).
struct BlockObjects {
    int32_t Label;  // the object's label when there is one, 0 when none
    bool Contested; // two different labels above 0
};

inline BlockObjects ObjectsOfBlockPlain(const int32_t* centre, const ptrdiff_t* rowStarts)
{
    BlockObjects b{0, false};
    for (int row = 0; row < 9; ++row)
        for (int k = 0; k < 3; ++k) {
            const int32_t l = centre[rowStarts[row] + k];
            if (l <= 0)
                continue;
            if (b.Label == 0)
                b.Label = l;
            else if (l != b.Label)
                b.Contested = true;
        }
    return b;
}

#if defined(__SSE2__)
// The same, four labels of a row at a time (the fourth, which must be
// readable, dropped). Label is the largest label above 0, which is the
// object's when there is no contest.
inline BlockObjects ObjectsOfBlock(const int32_t* centre, const ptrdiff_t* rowStarts)
{
    const __m128i keep = _mm_set_epi32(0, -1, -1, -1);
    __m128i rows[9];
    __m128i largest = _mm_setzero_si128();
    for (int row = 0; row < 9; ++row) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + rowStarts[row]));
        v = _mm_and_si128(_mm_andnot_si128(_mm_srai_epi32(v, 31), v), keep); // max(v, 0), lane 3 cleared
        rows[row] = v;
        const __m128i greater = _mm_cmpgt_epi32(v, largest);
        largest = _mm_or_si128(_mm_and_si128(greater, v), _mm_andnot_si128(greater, largest));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), largest);
    BlockObjects b;
    b.Label = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    b.Label = b.Label > lanes[2] ? b.Label : lanes[2];
    const __m128i one = _mm_set1_epi32(b.Label), none = _mm_setzero_si128();
    __m128i fits = _mm_set1_epi32(-1);
    for (const __m128i& v : rows)
        fits = _mm_and_si128(fits, _mm_or_si128(_mm_cmpeq_epi32(v, none), _mm_cmpeq_epi32(v, one)));
    b.Contested = _mm_movemask_epi8(fits) != 0xFFFF;
    return b;
}
#endif

// 1 + floor((2^64 - 1) / d): the multiplier of DivideBy (d >= 2).
inline uint64_t DivisionMagic(uint32_t d) { return d >= 2 ? UINT64_MAX / d + 1 : 0; }

// n / d for 32-bit n, by one multiplication with magic = DivisionMagic(d).
// Exact: magic exceeds 2^64 / d by less than 1, so n * magic / 2^64 exceeds
// n / d by less than 2^-32 < 1 / d, too little to reach the next integer.
inline uint32_t DivideBy(uint32_t n, uint32_t d, uint64_t magic)
{
    return d == 1 ? n : static_cast<uint32_t>((static_cast<unsigned __int128>(n) * magic) >> 64);
}

} // namespace caryndel::detail
