/*
 * Checks how ObjectsOfBlock sums up the 27 labels around a voxel: a single positive label is
 * returned, two different ones make the block contested, and zero or negative values count as no
 * object. The table's cases run against every spare value, so the result must not depend on what
 * lies beside the block.
 */
#include "Neighbourhood.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using caryndel::detail::BlockObjects;
using caryndel::detail::ObjectsOfBlock;

namespace {

// A 3 x 3 x 3 block of labels laid out as rows of four; the fourth of each
// row (not part of the block) holds spare.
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
    // Position k counts three per row and skips the spare: k = 13, the centre, is row 4, column 1,
    // so v[17].
    int32_t& operator[](int k) { return v[k / 3 * 4 + k % 3]; }
};

} // namespace

TEST(ObjectsOfBlock, TheTableOfBlocks)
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
    // Spares 1, 9 and INT32_MAX are valid labels: reading a fourth entry would turn "no object"
    // into an object.
    for (const int32_t spare : {0, -2, 1, 9, INT32_MAX}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", spare " << spare);
            LabelBlock b(spare);
            for (int k = 0; k < 27; ++k)
                b[k] = c.rest;
            for (const auto& [at, label] : c.labels)
                b[at] = label;
            const BlockObjects objects = ObjectsOfBlock(b.v, b.rows);
            EXPECT_EQ(objects.Contested, c.contested);
            // Label is left unchecked for a contested block.
            if (!c.contested) {
                EXPECT_EQ(objects.Label, c.label);
            }
        }
    }
}
