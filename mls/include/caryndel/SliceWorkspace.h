#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace caryndel {

// First-in-first-out list of points for the level-set passes. A pass over a
// list handles the entries that stood in it when the pass began; entries
// appended during the pass wait for the next one (the effect of a sentinel
// appended at the start of the pass).
template <typename Point> class PointQueue {
public:
    void Clear()
    {
        head_ = 0;
        size_ = 0;
    }
    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }
    void Push(const Point& p)
    {
        if (size_ == items_.size())
            Grow();
        items_[(head_ + size_) & (items_.size() - 1)] = p;
        ++size_;
    }
    Point Pop()
    {
        const Point p = items_[head_];
        head_ = (head_ + 1) & (items_.size() - 1);
        --size_;
        return p;
    }

private:
    // A ring of a power-of-two size; growing unwraps it, oldest entry first.
    void Grow()
    {
        std::vector<Point> bigger(items_.empty() ? 64 : 2 * items_.size());
        for (size_t i = 0; i < size_; ++i)
            bigger[i] = items_[(head_ + i) & (items_.size() - 1)];
        items_.swap(bigger);
        head_ = 0;
    }

    std::vector<Point> items_;
    size_t head_ = 0;
    size_t size_ = 0;
};

struct Point2D {
    int32_t Row, Column;
};

// The level-set representation of the labelled objects of one z section:
// the label slice, the intensities, the sign image Phi (-1 inside an object,
// +1 outside), the level image PhiLevel (-3 interior, -1 inner boundary,
// +1 outer boundary, +3 exterior) and the two boundary lists. Everything is
// row-major, Width x Height.
class SliceWorkspace {
public:
    SliceWorkspace(int width, int height);

    // Copies one section's labels and intensities in (both row-major,
    // contiguous) and builds the level set.
    void Load(const int32_t* labels, const uint8_t* intensity);
    // The same for the passes that read no intensities (the smoothing);
    // IntensityImage keeps what it held.
    void LoadLabels(const int32_t* labels);

    void InitSliceLevelSet();
    void CleanInnerList();
    void CleanOuterList();
    // One pass over InnerList: boundary points at or below threshold leave their object.
    void ShrinkPass(double activeThreshold);
    // One label-preserving smoothing cycle.
    void SmoothLabelsPass();

    int Width;
    int Height;
    std::vector<int32_t> LabelSlice;
    std::vector<uint8_t> IntensityImage;
    std::vector<int8_t> Phi;
    std::vector<int8_t> PhiLevel;
    PointQueue<Point2D> InnerList;
    PointQueue<Point2D> OuterList;
    bool Changed = false;

private:
    size_t At(int r, int c) const
    {
        return static_cast<size_t>(r) * static_cast<size_t>(Width) + static_cast<size_t>(c);
    }
    // Phi with 0 outside the slice, as the stencils take it.
    int PhiOr0(int r, int c) const { return r < 0 || c < 0 || r >= Height || c >= Width ? 0 : Phi[At(r, c)]; }
    bool BlockHasPhi(int r, int c, bool negative) const;
    // Calls f(row, column, index) for the 3 x 3 block of (r, c) inside the
    // slice, rows outer, until f returns true; the result says whether it did.
    template <typename F> bool ForBlock(int r, int c, F&& f) const
    {
        if (r > 0 && c > 0 && r + 1 < Height && c + 1 < Width) {
            const size_t i = At(r, c), w = static_cast<size_t>(Width);
            return f(r - 1, c - 1, i - w - 1) || f(r - 1, c, i - w) || f(r - 1, c + 1, i - w + 1) ||
                   f(r, c - 1, i - 1) || f(r, c, i) || f(r, c + 1, i + 1) || f(r + 1, c - 1, i + w - 1) ||
                   f(r + 1, c, i + w) || f(r + 1, c + 1, i + w + 1);
        }
        for (int rr = r - 1; rr <= r + 1; ++rr)
            for (int cc = c - 1; cc <= c + 1; ++cc)
                if (rr >= 0 && cc >= 0 && rr < Height && cc < Width && f(rr, cc, At(rr, cc)))
                    return true;
        return false;
    }
    void SwitchIn(int r, int c);
    void SwitchOut(int r, int c);
    int SmoothingValue(int r, int c) const; // 16 times the stencil's value

    std::vector<uint8_t> sides_, near_, scratch_;
};

} // namespace caryndel
