#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace caryndel {

// First-in-first-out queues of voxel coordinates for flood fills that walk
// voxel by voxel. The engine's labelling does without one: it joins runs of
// a row by union-find (MLSSegmenter::NumberComponents, FillSliceHoles).
//
// A circular buffer that starts with room for FifoCapacity - 1 entries and
// doubles when full, keeping the order of its entries, so a large frontier
// never ends the program. A pop from an empty queue is a programming error: it
// prints "\n Fifo is underflow" and ends the process with status 1.
constexpr int FifoCapacity = 500000;

struct Voxel2D {
    int32_t Row, Column;
};
struct Voxel3D {
    int32_t Z, Row, Column;
};

template <typename Entry> class VoxelFifo {
public:
    VoxelFifo() : slots_(FifoCapacity) { }

    // Empties the queue; the next push goes into slot 0.
    bool Reset()
    {
        ReadIndex = WriteIndex = static_cast<int64_t>(slots_.size()) - 1;
        return true;
    }
    bool IsEmpty() const { return ReadIndex == WriteIndex; }
    size_t Size() const
    {
        const int64_t n = static_cast<int64_t>(slots_.size());
        return static_cast<size_t>((WriteIndex - ReadIndex + n) % n);
    }
    size_t Capacity() const { return slots_.size(); }

    void Push(const Entry& entry)
    {
        int64_t next = WriteIndex + 1;
        if (next == static_cast<int64_t>(slots_.size()))
            next = 0;
        if (next == ReadIndex) {
            Grow();
            next = WriteIndex + 1;
        }
        WriteIndex = next;
        slots_[static_cast<size_t>(WriteIndex)] = entry;
    }
    Entry Pop()
    {
        if (IsEmpty())
            Underflow();
        ++ReadIndex;
        if (ReadIndex == static_cast<int64_t>(slots_.size()))
            ReadIndex = 0;
        return slots_[static_cast<size_t>(ReadIndex)];
    }

    int64_t ReadIndex = FifoCapacity - 1; // slot of the entry popped last
    int64_t WriteIndex = FifoCapacity - 1; // slot of the entry pushed last

private:
    // Unwraps the entries into a buffer twice as large, oldest first, so that
    // the order is kept and the read index sits just before slot 0.
    void Grow()
    {
        const size_t n = slots_.size();
        std::vector<Entry> bigger(2 * n);
        const size_t count = n - 1;
        size_t read = static_cast<size_t>(ReadIndex);
        for (size_t i = 0; i < count; ++i) {
            read = read + 1 == n ? 0 : read + 1;
            bigger[i] = slots_[read];
        }
        slots_.swap(bigger);
        ReadIndex = static_cast<int64_t>(slots_.size()) - 1;
        WriteIndex = static_cast<int64_t>(count) - 1;
    }
    [[noreturn]] static void Underflow()
    {
        std::fputs("\n Fifo is underflow", stdout);
        std::fflush(stdout);
        std::exit(1);
    }

    std::vector<Entry> slots_;
};

using VoxelFifo2D = VoxelFifo<Voxel2D>;
using VoxelFifo3D = VoxelFifo<Voxel3D>;

} // namespace caryndel
