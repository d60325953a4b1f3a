#include "caryndel/ObjectPieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using caryndel::detail::ThreeMarksSet;
using caryndel::detail::ThreeMarksSetPlain;

// Three marks at every place in four words, in particular across the word
// boundaries (first % 64 of 62 and 63), with each of the eight patterns of
// the three and every other mark set or clear.
TEST(ObjectPieces, ThreeMarksSetAgainstThePlainForm)
{
    constexpr size_t Marks = 4 * 64;
    for (const bool others : {false, true})
        for (size_t first = 0; first + 3 <= Marks; ++first)
            for (int pattern = 0; pattern < 8; ++pattern) {
                std::vector<uint64_t> bits(Marks / 64, others ? ~uint64_t{0} : 0);
                for (size_t k = 0; k < 3; ++k) {
                    const size_t i = first + k;
                    const uint64_t bit = uint64_t{1} << (i % 64);
                    bits[i / 64] = (pattern >> k) & 1 ? bits[i / 64] | bit : bits[i / 64] & ~bit;
                }
                ASSERT_EQ(ThreeMarksSetPlain(bits, first), pattern == 7) << first << " " << pattern;
                ASSERT_EQ(ThreeMarksSet(bits, first), pattern == 7) << first << " " << pattern << " " << others;
            }
}
