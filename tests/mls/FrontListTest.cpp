#include "caryndel/FrontList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

using caryndel::FrontList;

namespace {

// A front list next to the plain sequence it stands for: whatever mix of
// appends, removals and in-place replacements, the keys must follow the
// sequence and the list must give it back in order.
struct Checked {
    FrontList list;
    FrontList::Slots slots = FrontList::Slots(200000, FrontList::None);
    std::vector<uint32_t> model;
    uint32_t next = 0;
    size_t compactions = 0, respreads = 0;

    // What a pass does before it starts.
    void StartPass()
    {
        if (list.CompactionDue()) {
            list.Compact(slots);
            ++compactions;
        } else if (list.RespreadDue()) {
            list.Respread();
            ++respreads;
        }
    }
    void Append()
    {
        list.Append(slots, next);
        model.push_back(next++);
    }
    void Remove(size_t at)
    {
        list.Remove(slots, model[at]);
        model.erase(model.begin() + static_cast<ptrdiff_t>(at));
    }
    // Returns the position of the first new entry.
    size_t Replace(size_t at, uint32_t count)
    {
        std::vector<uint32_t> with;
        for (uint32_t k = 0; k < count; ++k)
            with.push_back(next++);
        list.Replace(slots, model[at], with.data(), count);
        model.erase(model.begin() + static_cast<ptrdiff_t>(at));
        model.insert(model.begin() + static_cast<ptrdiff_t>(at), with.begin(), with.end());
        return at;
    }
    void ExpectOrder()
    {
        ASSERT_EQ(list.Size(), model.size());
        for (size_t k = 0; k < model.size(); ++k) {
            const uint32_t slot = slots[model[k]];
            ASSERT_TRUE(FrontList::IsEntry(slot));
            EXPECT_LT(list.KeyOf(slot), list.EndOf(slot));
            if (k > 0) {
                ASSERT_LE(list.EndOf(slots[model[k - 1]]), list.KeyOf(slot)) << "entry " << k;
            }
        }
    }
};

} // namespace

TEST(FrontList, KeepsTheOrderOfTheSequenceThroughDeepReplacement)
{
    Checked c;
    for (int k = 0; k < 40; ++k)
        c.Append();
    // A chain of replacements, each inside the last: the ranges shrink by
    // the block's 26 new entries at each step and must be spread again.
    size_t at = 20;
    for (int depth = 0; depth < 30; ++depth) {
        c.StartPass();
        at = c.Replace(at, 26) + 13;
        c.ExpectOrder();
    }
    EXPECT_GT(c.respreads, 0u);
    EXPECT_EQ(c.list.Voxels(c.slots), c.model);
}

TEST(FrontList, RandomMixMatchesThePlainSequence)
{
    Checked c;
    uint32_t state = 12345;
    const auto draw = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int k = 0; k < 500; ++k)
        c.Append();
    for (int pass = 0; pass < 300; ++pass) {
        c.StartPass();
        // A pass replaces any entry at most once, and never one it added.
        std::vector<uint32_t> touched;
        for (int op = 0; op < 20 && !c.model.empty(); ++op) {
            const size_t at = draw(static_cast<uint32_t>(c.model.size()));
            if (std::find(touched.begin(), touched.end(), c.model[at]) != touched.end())
                continue;
            switch (draw(4)) {
            case 0:
                c.Append();
                break;
            case 1:
                c.Remove(at);
                break;
            default: {
                const uint32_t count = draw(27);
                const uint32_t first = c.next;
                c.Replace(at, count);
                for (uint32_t v = first; v < c.next; ++v)
                    touched.push_back(v);
            }
            }
        }
        c.ExpectOrder();
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_GT(c.compactions, 0u);
    EXPECT_EQ(c.list.Voxels(c.slots), c.model);
}

#include "SortByKey.h"

#include <random>

// The radix sort behind the passes must give std::sort's order for every
// spread of keys: keys that differ only in the top or the lowest bits, dense
// indices with and without side keys, and sizes on both sides of the cut-over.
TEST(SortByKey, MatchesStdSort)
{
    std::mt19937_64 random(7);
    const auto distinct = [](std::vector<std::pair<uint64_t, uint32_t>> items) {
        std::sort(items.begin(), items.end());
        items.erase(
            std::unique(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            items.end());
        return items;
    };
    const std::vector<std::function<uint64_t(uint32_t)>> keyOf = {
        [&](uint32_t) { return random(); },
        [&](uint32_t i) { return static_cast<uint64_t>(random() % 3000000) << 32 | (i & 1u); },
        [&](uint32_t) { return (random() & 1) << 63 | (random() & 0xFF); },
        [&](uint32_t) { return (random() % 4000) << 32 | (random() & 0xFFFFF000u); },
    };
    for (const size_t n : {0, 1, 255, 256, 257, 20000})
        for (size_t pattern = 0; pattern < keyOf.size(); ++pattern) {
            std::vector<std::pair<uint64_t, uint32_t>> items;
            for (uint32_t i = 0; i < n; ++i)
                items.emplace_back(keyOf[pattern](i), i);
            items = distinct(items);
            std::shuffle(items.begin(), items.end(), random);
            std::vector<std::pair<uint64_t, uint32_t>> expected = items;
            std::sort(expected.begin(), expected.end());
            caryndel::detail::SortByKey(items);
            EXPECT_EQ(items, expected) << "n " << n << ", pattern " << pattern;
        }
}
