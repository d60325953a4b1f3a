#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace caryndel::detail {

// Sorts (key, value) pairs whose keys are all different by key: the order
// std::sort gives them, in a few linear passes (a least-significant-digit
// radix sort over the bits in which the keys differ, 11 bits per pass).
inline void SortByKey(std::vector<std::pair<uint64_t, uint32_t>>& items)
{
    using Item = std::pair<uint64_t, uint32_t>;
    if (items.size() < 256) {
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
        return;
    }
    uint64_t any = 0, all = ~uint64_t{0};
    for (const Item& item : items) {
        any |= item.first;
        all &= item.first;
    }
    const uint64_t varying = any ^ all;
    if (varying == 0)
        return;
    int low = 0, high = 64;
    while (((varying >> low) & 1) == 0)
        ++low;
    while (((varying >> (high - 1)) & 1) == 0)
        --high;
    constexpr int DigitBits = 11;
    constexpr size_t Buckets = size_t{1} << DigitBits;
    std::vector<Item> scratch(items.size());
    std::vector<size_t> start(Buckets);
    for (int shift = low; shift < high; shift += DigitBits) {
        std::fill(start.begin(), start.end(), size_t{0});
        for (const Item& item : items)
            ++start[(item.first >> shift) & (Buckets - 1)];
        size_t at = 0;
        for (size_t& s : start) {
            const size_t n = s;
            s = at;
            at += n;
        }
        for (const Item& item : items)
            scratch[start[(item.first >> shift) & (Buckets - 1)]++] = item;
        items.swap(scratch);
    }
}

} // namespace caryndel::detail
