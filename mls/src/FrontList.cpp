/*
 * Keeps voxels in a fixed order while letting one entry be replaced by several at its own place.
 * An entry sits either in the dense array main_, where position i stands for key i << 32, or among
 * the side entries, which carry a key and the length of the key range they own. The caller's slots
 * array leads from a voxel to its entry, so it has to be the same one in every call. Replacing
 * uses up key range: Respread shares it out again within crowded ranges, and Compact folds
 * everything back into a dense array.
 */
#include "caryndel/FrontList.h"

#include "SortByKey.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace caryndel {

// The arrays keep their capacity for the next filling. slots is not touched, so what it holds for
// the old voxels is stale afterwards.
void FrontList::Clear()
{
    main_.clear();
    mainFlags_.clear();
    extras_.clear();
    extraFlags_.clear();
    free_.clear();
    live_ = 0;
    cramped_ = 0;
}

void FrontList::Release()
{
    *this = FrontList();
}

void FrontList::Append(Slots& slots, uint32_t voxel)
{
    // Positions stay below the index bits of Dropped, so that a slot cannot be confused with that
    // mark.
    if (main_.size() >= (Dropped & IndexMask))
        throw std::length_error("region growing: front list too long");
    slots[voxel] = static_cast<uint32_t>(main_.size());
    main_.push_back(voxel);
    mainFlags_.push_back(0);
    ++live_;
}

void FrontList::AppendAll(Slots& slots, const std::vector<std::vector<uint32_t>>& parts)
{
    // Running offsets give each part its own stretch: with 10 entries present and parts of 3, 0
    // and 2 they are 10, 13, 13, 15. The order is that of appending the parts one by one, however
    // the threads run.
    std::vector<size_t> offset(parts.size() + 1, main_.size());
    for (size_t k = 0; k < parts.size(); ++k)
        offset[k + 1] = offset[k] + parts[k].size();
    if (offset.back() > (Dropped & IndexMask))
        throw std::length_error("region growing: front list too long");
    // Sized before the loop, so the threads write to separate places and nothing reallocates. A
    // voxel may occur only once among the parts, as slots is written without a lock.
    main_.resize(offset.back());
    mainFlags_.resize(offset.back(), 0);
    cv::parallel_for_(cv::Range(0, static_cast<int>(parts.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            size_t at = offset[static_cast<size_t>(k)];
            for (const uint32_t voxel : parts[static_cast<size_t>(k)]) {
                main_[at] = voxel;
                slots[voxel] = static_cast<uint32_t>(at);
                ++at;
            }
        }
    });
    live_ += offset.back() - offset.front();
}

void FrontList::Remove(Slots& slots, uint32_t voxel, uint32_t mark)
{
    const uint32_t slot = slots[voxel];
    slots[voxel] = mark;
    --live_;
    if (!IsExtra(slot)) {
        // The hole stays, because closing it would shift the positions, and so the keys, of all
        // later entries.
        main_[slot] = None;
        return;
    }
    Extra& e = extras_[slot & IndexMask];
    // cramped_ counts the live side entries shorter than MaxReplacement, so one that leaves must
    // be taken off.
    if (e.Length < MaxReplacement)
        --cramped_;
    e.Voxel = None;
    free_.push_back(slot & IndexMask);
}

void FrontList::Replace(Slots& slots, uint32_t voxel, const uint32_t* with, uint32_t count)
{
    // Key and length are read first, since Remove overwrites the voxel's slot and may free the
    // side entry they come from.
    const uint32_t slot = slots[voxel];
    const uint64_t key = KeyOf(slot);
    const uint64_t length = EndOf(slot) - key;
    Remove(slots, voxel, None);
    if (count == 0)
        return;
    // Before a sweep pass every range is at least MaxReplacement long
    // (Compact, Respread), and a pass replaces an entry at most once: each
    // piece holds at least one key.
    const uint64_t piece = std::min<uint64_t>(length / count, 0xFFFFFFFFu);
    for (uint32_t k = 0; k < count; ++k) {
        // The pieces follow the order of with. A length of 2^32 split three ways gives pieces of
        // 1431655765 keys; for a count of 1 the cap above keeps the length from wrapping to 0 in
        // 32 bits.
        Extra e{key + k * piece, with[k], static_cast<uint32_t>(piece)};
        uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
            extras_[index] = e;
            // A reused entry must not inherit the flags of the voxel that held it before.
            extraFlags_[index] = 0;
        } else {
            if (extras_.size() >= (Dropped & IndexMask))
                throw std::length_error("region growing: front list too long");
            index = static_cast<uint32_t>(extras_.size());
            extras_.push_back(e);
            extraFlags_.push_back(0);
        }
        if (e.Length < MaxReplacement)
            ++cramped_;
        slots[with[k]] = index | ExtraBit;
        ++live_;
    }
}

void FrontList::Compact(Slots& slots)
{
    // The live side entries in key order; indices rather than (key, index)
    // pairs, since the new array is held at the same time.
    std::vector<uint32_t> side;
    side.reserve(extras_.size() - free_.size());
    for (size_t j = 0; j < extras_.size(); ++j)
        if (extras_[j].Voxel != None)
            side.push_back(static_cast<uint32_t>(j));
    std::sort(side.begin(), side.end(), [&](uint32_t a, uint32_t b) { return extras_[a].Key < extras_[b].Key; });
    std::vector<uint32_t> merged;
    std::vector<uint8_t> flags;
    const size_t room = std::max(live_ + live_ / 4, main_.capacity() - main_.size() + live_);
    merged.reserve(room);
    flags.reserve(room);
    size_t s = 0;
    const auto take = [&](uint32_t voxel, uint8_t f) {
        slots[voxel] = static_cast<uint32_t>(merged.size());
        merged.push_back(voxel);
        flags.push_back(f);
    };
    for (size_t i = 0; i < main_.size(); ++i) {
        // Side entries with smaller keys go before dense entry i. One whose key equals this one is
        // the first piece of a replaced entry i, whose place is None, so taking it a step later
        // keeps the order.
        const uint64_t key = static_cast<uint64_t>(i) << 32;
        for (; s < side.size() && extras_[side[s]].Key < key; ++s)
            take(extras_[side[s]].Voxel, extraFlags_[side[s]]);
        if (main_[i] != None)
            take(main_[i], mainFlags_[i]);
    }
    for (; s < side.size(); ++s)
        take(extras_[side[s]].Voxel, extraFlags_[side[s]]);
    main_.swap(merged);
    mainFlags_.swap(flags);
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<Extra>().swap(extras_);
    std::vector<uint8_t>().swap(extraFlags_);
    free_.clear();
    cramped_ = 0;
}

// Evens out the key ranges in place. Only keys and lengths change, not indices, so slots stays
// valid and is not needed here.
void FrontList::Respread()
{
    // The dense entries whose range holds a short side entry.
    std::vector<bool> cramped(main_.size());
    for (const Extra& e : extras_)
        if (e.Voxel != None && e.Length < MaxReplacement)
            cramped[static_cast<size_t>(e.Key >> 32)] = true;
    // (key, index) of every live side entry in those ranges, in key order.
    std::vector<std::pair<uint64_t, uint32_t>> group;
    for (size_t j = 0; j < extras_.size(); ++j)
        if (extras_[j].Voxel != None && cramped[static_cast<size_t>(extras_[j].Key >> 32)])
            group.emplace_back(extras_[j].Key, static_cast<uint32_t>(j));
    detail::SortByKey(group);
    for (size_t first = 0; first < group.size();) {
        const uint64_t base = group[first].first >> 32;
        size_t last = first;
        while (last < group.size() && group[last].first >> 32 == base)
            ++last;
        const uint64_t piece = std::min<uint64_t>((uint64_t{1} << 32) / (last - first), 0xFFFFFFFFu);
        for (size_t k = first; k < last; ++k) {
            Extra& e = extras_[group[k].second];
            // Taken off before the change and counted again after it, so cramped_ stays right even
            // when a range is too crowded to give every entry enough.
            if (e.Length < MaxReplacement)
                --cramped_;
            e.Key = (base << 32) + (k - first) * piece;
            e.Length = static_cast<uint32_t>(piece);
            if (e.Length < MaxReplacement)
                ++cramped_;
        }
        first = last;
    }
}

std::vector<std::pair<uint64_t, uint32_t>> FrontList::SideInOrder() const
{
    std::vector<std::pair<uint64_t, uint32_t>> side;
    side.reserve(extras_.size() - free_.size());
    for (const Extra& e : extras_)
        if (e.Voxel != None)
            side.emplace_back(e.Key, e.Voxel);
    detail::SortByKey(side);
    return side;
}

std::vector<uint32_t> FrontList::Voxels(Slots& slots)
{
    // Compacting first leaves no holes in main_, and it also rewrites the slots of all live
    // voxels.
    Compact(slots);
    return main_;
}

} // namespace caryndel
