#pragma once

#include "caryndel/DefaultInitAllocator.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace caryndel {

// One front list of the 3D region growing: voxel indices in list order.
//
// The growth treats a list as a queue that every pass walks from front to
// back, re-appending the entries that stay. Re-appending keeps the entries
// that stay in their order, and the entries a leaving voxel adds to its own
// list end up exactly where that voxel stood. This class stores that order
// directly: an entry keeps its place while it stays, a leaving entry can be
// replaced in place by new ones, and new entries can be appended at the back.
// Every entry carries an order key, so a pass can visit only the entries
// that need a visit, in list order, without touching the others.
//
// Entries live in a dense array (key = index << 32) and, once inserted in
// place of another, in a side table with explicit keys that split the range
// of the entry they replace, all inside the range of the dense entry they
// descend from. Compact() folds the side table back into the array; Respread()
// evens out the keys inside a dense entry's range when one has become too
// short to be split again, so a pass that starts with neither due can replace
// each of its entries once.
//
// The voxel -> entry table (slots) is shared by both lists, since a voxel
// stands in at most one of them; the owner passes it in. A slot that holds no
// entry says why: None (far from the front) or Dropped (left by the owner's
// choice while next to it). Each entry has a byte of flags for the owner,
// 0 when the entry is made.
class FrontList {
public:
    using Slots = BulkVector<uint32_t>;
    static constexpr uint32_t None = 0xFFFFFFFFu;
    static constexpr uint32_t Dropped = 0xFFFFFFFEu;
    static bool IsEntry(uint32_t slot) { return slot < Dropped; }
    // The most entries one replacement inserts: the rest of a 3 x 3 x 3 block.
    static constexpr uint32_t MaxReplacement = 26;

    size_t Size() const { return live_; }
    bool Empty() const { return live_ == 0; }
    void Clear();
    void Reserve(size_t entries)
    {
        main_.reserve(entries);
        mainFlags_.reserve(entries);
    }
    void Release();

    void Append(Slots& slots, uint32_t voxel);
    // Appends every voxel of parts, part after part, filling the parts side by side.
    void AppendAll(Slots& slots, const std::vector<std::vector<uint32_t>>& parts);
    // The entry of voxel leaves; its slot becomes mark (None or Dropped).
    void Remove(Slots& slots, uint32_t voxel, uint32_t mark = None);
    // The entry of voxel leaves (slot None); with[0 .. count) take its place
    // in this order.
    void Replace(Slots& slots, uint32_t voxel, const uint32_t* with, uint32_t count);

    // Order key of the entry of a listed voxel, and the end of its key range
    // (entries inserted in its place get keys inside [key, end)).
    uint64_t KeyOf(uint32_t slot) const
    {
        return IsExtra(slot) ? extras_[slot & IndexMask].Key : static_cast<uint64_t>(slot) << 32;
    }
    uint64_t EndOf(uint32_t slot) const
    {
        return IsExtra(slot) ? extras_[slot & IndexMask].Key + extras_[slot & IndexMask].Length
                             : (static_cast<uint64_t>(slot) + 1) << 32;
    }

    uint8_t& Flags(uint32_t slot) { return IsExtra(slot) ? extraFlags_[slot & IndexMask] : mainFlags_[slot]; }

    // Before a pass: when the side table has grown large, Compact(); when
    // some side entry's range has become too short, Respread() is enough.
    bool CompactionDue() const { return extras_.size() - free_.size() > live_ / 4; }
    bool RespreadDue() const { return cramped_ > 0; }
    // Moves every entry into the dense array, in list order, dropping gaps.
    void Compact(Slots& slots);
    // Spreads the side entries that descend from one dense entry evenly over
    // that entry's range again, for every range that holds a short one.
    void Respread();
    // (key, voxel) of every entry in the side table, in key order.
    std::vector<std::pair<uint64_t, uint32_t>> SideInOrder() const;
    bool IsSideEntry(uint32_t slot, uint64_t key) const { return IsEntry(slot) && IsExtra(slot) && KeyOf(slot) == key; }
    // The dense array; None marks a gap. Complete in list order only right
    // after Compact().
    const std::vector<uint32_t>& Dense() const { return main_; }
    uint8_t& DenseFlags(size_t i) { return mainFlags_[i]; }
    // Every voxel in list order (compacts first).
    std::vector<uint32_t> Voxels(Slots& slots);

private:
    static constexpr uint32_t ExtraBit = 0x80000000u;
    static constexpr uint32_t IndexMask = 0x7FFFFFFFu;
    static bool IsExtra(uint32_t slot) { return (slot & ExtraBit) != 0; }

    struct Extra {
        uint64_t Key;
        uint32_t Voxel; // None when free
        uint32_t Length; // of the key range [Key, Key + Length)
    };

    std::vector<uint32_t> main_;
    std::vector<uint8_t> mainFlags_;
    std::vector<Extra> extras_;
    std::vector<uint8_t> extraFlags_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
    size_t cramped_ = 0; // live side entries whose range cannot take another replacement
};

} // namespace caryndel
