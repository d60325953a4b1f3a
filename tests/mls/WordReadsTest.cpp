// Each read of several voxels at once against its plain form.
#include "WordReads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace caryndel::detail;

namespace {

uint64_t WordOf(const uint8_t (&bytes)[8])
{
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k)
        w |= static_cast<uint64_t>(bytes[k]) << (8 * k);
    return w;
}

} // namespace

TEST(WordReads, AnyByteEqualsTheTableOfWords)
{
    const struct {
        uint64_t word;
        uint8_t value;
        bool expected;
    } cases[] = {
        {0, 0, true},
        {0, 3, false},
        {~uint64_t{0}, 0xFF, true},
        {~uint64_t{0}, 3, false},
        {0x0303030303030303ull, 3, true},
        {0x0202020202020202ull, 3, false},
        {0x0404040404040404ull, 3, false},
        {0x8383838383838383ull, 3, false},
        {0x0100000000000000ull, 1, true},  // the top byte only
        {0x0000000000000001ull, 1, true},  // the bottom byte only
        {0x0203040102030401ull, 3, true},
        {0x0102010201020102ull, 3, false}, // 1 above a 2: v - 1 borrows but finds no zero
        {0x8080808080808080ull, 0x80, true},
        {0x7F7F7F7F7F7F7F7Full, 0x80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " " << int{c.value});
        EXPECT_EQ(AnyByteEquals(c.word, c.value), c.expected);
        EXPECT_EQ(AnyByteEqualsPlain(c.word, c.value), c.expected);
    }
}

// Every byte value at every position, among fillers that are and are not
// the value, its neighbours and the sign bit.
TEST(WordReads, AnyByteEqualsEveryByteAtEveryPosition)
{
    for (const int value : {0, 1, 3, 0x7F, 0x80, 0xFF})
        for (const int filler : {0x00, 0x01, 0x02, 0x04, 0x7F, 0x80, 0xFE, 0xFF})
            for (int at = 0; at < 8; ++at)
                for (int b = 0; b < 256; ++b) {
                    uint8_t bytes[8];
                    std::memset(bytes, filler, sizeof bytes);
                    bytes[at] = static_cast<uint8_t>(b);
                    const uint64_t w = WordOf(bytes);
                    const bool expected = b == value || filler == value;
                    ASSERT_EQ(AnyByteEqualsPlain(w, static_cast<uint8_t>(value)), expected);
                    ASSERT_EQ(AnyByteEquals(w, static_cast<uint8_t>(value)), expected)
                        << value << " " << filler << " " << at << " " << b;
                }
}

// Rows of three signs, five bytes apart; the fourth byte of each row (read
// along, never counted) holds a filler of either sign or none.
TEST(WordReads, RowsHoldSignAgainstThePlainForm)
{
    constexpr int Stride = 5;
    for (const int rows : {3, 9})
        for (const int8_t filler : {int8_t{1}, int8_t{-1}, int8_t{0}, int8_t{INT8_MIN}, int8_t{INT8_MAX}}) {
            std::vector<ptrdiff_t> offsets;
            for (int row = 0; row < rows; ++row)
                offsets.push_back(static_cast<ptrdiff_t>(row) * Stride);
            std::vector<int8_t> bytes(static_cast<size_t>(rows * Stride), filler);
            const auto set = [&](int k, int8_t sign) { bytes[static_cast<size_t>(k / 3 * Stride + k % 3)] = sign; };
            // Uniform signs, then each single byte of the other sign.
            for (const int8_t base : {int8_t{1}, int8_t{-1}})
                for (int odd = -1; odd < 3 * rows; ++odd) {
                    for (int k = 0; k < 3 * rows; ++k)
                        set(k, k == odd ? static_cast<int8_t>(-base) : base);
                    for (const int8_t sign : {int8_t{1}, int8_t{-1}}) {
                        const bool expected = sign == base || odd >= 0;
                        SCOPED_TRACE(testing::Message() << rows << " rows, filler " << int{filler} << ", base "
                                                        << int{base} << ", odd " << odd << ", sign " << int{sign});
                        EXPECT_EQ(RowsHoldSignPlain(bytes.data(), offsets.data(), rows, sign), expected);
                        EXPECT_EQ(RowsHoldSign(bytes.data(), offsets.data(), rows, sign), expected);
                    }
                }
        }
}

// Every pattern of signs over a 3 x 3 block.
TEST(WordReads, RowsHoldSignEveryPatternOfThreeRows)
{
    const ptrdiff_t offsets[3] = {0, 4, 8};
    for (int pattern = 0; pattern < 512; ++pattern) {
        int8_t bytes[12];
        for (int k = 0; k < 9; ++k)
            bytes[k / 3 * 4 + k % 3] = static_cast<int8_t>((pattern >> k) & 1 ? -1 : 1);
        bytes[3] = bytes[7] = bytes[11] = pattern == 0 ? -1 : 1; // the unread fourth byte disagrees
        for (const int8_t sign : {int8_t{1}, int8_t{-1}}) {
            const bool expected = sign < 0 ? pattern != 0 : pattern != 511;
            ASSERT_EQ(RowsHoldSignPlain(bytes, offsets, 3, sign), expected) << pattern;
            ASSERT_EQ(RowsHoldSign(bytes, offsets, 3, sign), expected) << pattern;
        }
    }
}

#if defined(__SSE2__)
namespace {

// A 3 x 3 x 3 block of labels laid out as rows of four (the fourth, read but
// not counted, set to spare).
struct LabelBlock {
    int32_t v[9 * 4];
    ptrdiff_t rows[9];
    explicit LabelBlock(int32_t spare)
    {
        for (int row = 0; row < 9; ++row) {
            rows[row] = 4 * row;
            v[4 * row + 3] = spare;
        }
    }
    int32_t& operator[](int k) { return v[k / 3 * 4 + k % 3]; }
};

void ExpectSameObjects(LabelBlock& b)
{
    const BlockObjects plain = ObjectsOfBlockPlain(b.v, b.rows);
    const BlockObjects fast = ObjectsOfBlock(b.v, b.rows);
    EXPECT_EQ(fast.Contested, plain.Contested);
    if (!plain.Contested) {
        EXPECT_EQ(fast.Label, plain.Label);
    }
}

} // namespace

TEST(WordReads, ObjectsOfBlockTheTableOfBlocks)
{
    const struct {
        const char* name;
        std::vector<std::pair<int, int32_t>> labels; // (position, label); the rest hold rest
        int32_t rest;
        int32_t label;
        bool contested;
    } cases[] = {
        {"no object", {}, -2, 0, false},
        {"zeros", {}, 0, 0, false},
        {"contested marks", {{4, -3}, {20, INT32_MIN}}, -2, 0, false},
        {"one voxel first", {{0, 7}}, -2, 7, false},
        {"one voxel last", {{26, 7}}, -2, 7, false},
        {"one object", {{0, 5}, {13, 5}, {26, 5}}, -3, 5, false},
        {"largest label", {{13, INT32_MAX}}, INT32_MIN, INT32_MAX, false},
        {"two objects", {{2, 1}, {24, 2}}, -2, 0, true},
        {"neighbouring labels", {{5, INT32_MAX - 1}, {6, INT32_MAX}}, 0, 0, true},
        {"every voxel an object", {}, 9, 9, false},
    };
    for (const int32_t spare : {0, -2, 1, 9, INT32_MAX}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", spare " << spare);
            LabelBlock b(spare);
            for (int k = 0; k < 27; ++k)
                b[k] = c.rest;
            for (const auto& [at, label] : c.labels)
                b[at] = label;
            const BlockObjects plain = ObjectsOfBlockPlain(b.v, b.rows);
            EXPECT_EQ(plain.Contested, c.contested);
            if (!c.contested) {
                EXPECT_EQ(plain.Label, c.label);
            }
            ExpectSameObjects(b);
        }
    }
}

// Blocks drawn from a few labels, both signs and the extremes.
TEST(WordReads, ObjectsOfBlockDrawnBlocks)
{
    const int32_t alphabet[] = {-3, -2, 0, 0, 0, 1, 2, INT32_MAX, INT32_MIN};
    uint32_t state = 12345;
    const auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    int contested = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        LabelBlock b(alphabet[next(9)]);
        // Mostly one or two kinds of label, so uncontested blocks occur too.
        const int32_t a = alphabet[next(9)], c = alphabet[next(9)];
        for (int k = 0; k < 27; ++k)
            b[k] = next(4) == 0 ? c : (next(3) == 0 ? a : -2);
        contested += ObjectsOfBlockPlain(b.v, b.rows).Contested;
        ExpectSameObjects(b);
    }
    // Both kinds of block were drawn often.
    EXPECT_GT(contested, 200);
    EXPECT_LT(contested, 3800);
}
#endif

TEST(WordReads, DivideByEqualsDivision)
{
    const uint32_t divisors[] = {1, 2, 3, 5, 7, 10, 255, 256, 511, 512, 1000, 512 * 512, 512 * 512 + 1,
                                 1024 * 1024, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (const uint32_t d : divisors) {
        const uint64_t magic = DivisionMagic(d);
        const uint32_t top = UINT32_MAX / d * d;
        const uint32_t numerators[] = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d, top - 1, top, top + (d - 1) / 2,
                                       UINT32_MAX / 2, 0x80000000u, UINT32_MAX - 1, UINT32_MAX};
        for (const uint32_t n : numerators)
            ASSERT_EQ(DivideBy(n, d, magic), n / d) << n << " / " << d;
    }
    EXPECT_EQ(DivisionMagic(1), 0u);
    EXPECT_EQ(DivisionMagic(2), uint64_t{1} << 63);
    EXPECT_EQ(DivisionMagic(3), 0x5555555555555556ull);
}

// Every numerator for one divisor whose multiplier is inexact, over a range
// that crosses many multiples.
TEST(WordReads, DivideByEqualsDivisionOverARange)
{
    for (const uint32_t d : {7u, 512u * 512u, 4097u * 4099u}) {
        const uint64_t magic = DivisionMagic(d);
        for (const uint32_t from : {0u, UINT32_MAX - (1u << 20)})
            for (uint32_t n = from; n - from < (1u << 20); ++n)
                ASSERT_EQ(DivideBy(n, d, magic), n / d) << n << " / " << d;
    }
}
