/*
 * Moves the boundary of labelled regions in one 2D section with a level set held in small
 * integers. Phi gives the side of a pixel (-1 inside, 1 outside); PhiLevel also tells boundary
 * pixels (-1, 1) from those further off (-3, 3). Loading rebuilds both and the two boundary lists
 * from the labels, so it has to come before a pass. ShrinkPass and SmoothLabelsPass then visit
 * just the listed pixels, flip them through SwitchIn and SwitchOut, and drop listed pixels that no
 * longer touch the other side.
 */
#include "caryndel/SliceWorkspace.h"

#include "Neighbourhood.h"

#include <cmath>
#include <cstring>

namespace caryndel {

// The casts come before the multiplication, so a large section can't overflow int.
SliceWorkspace::SliceWorkspace(int width, int height)
    : Width(width), Height(height), LabelSlice(static_cast<size_t>(width) * static_cast<size_t>(height)),
      IntensityImage(LabelSlice.size()), Phi(LabelSlice.size()), PhiLevel(LabelSlice.size())
{
}

// Both arrays must hold Width * Height elements; the copies check nothing.
void SliceWorkspace::Load(const int32_t* labels, const uint8_t* intensity)
{
    std::memcpy(LabelSlice.data(), labels, LabelSlice.size() * sizeof(int32_t));
    std::memcpy(IntensityImage.data(), intensity, IntensityImage.size());
    InitSliceLevelSet();
}

// Keeps the intensities of the last Load, for new labels on the same section.
void SliceWorkspace::LoadLabels(const int32_t* labels)
{
    std::memcpy(LabelSlice.data(), labels, LabelSlice.size() * sizeof(int32_t));
    InitSliceLevelSet();
}

bool SliceWorkspace::BlockHasPhi(int r, int c, bool negative) const
{
    if (negative)
        return ForBlock(r, c, [&](int, int, size_t i) { return Phi[i] < 0; });
    return ForBlock(r, c, [&](int, int, size_t i) { return Phi[i] > 0; });
}

void SliceWorkspace::InitSliceLevelSet()
{
    InnerList.Clear();
    OuterList.Clear();
    // The buffers live with the workspace, which serves section after section.
    // Bit 0 marks the inside, bit 1 the outside; dilated over the 3 x 3
    // block, both bits are set exactly at the points with a point of the
    // other side next to them: the two boundaries.
    const size_t n = LabelSlice.size();
    sides_.resize(n);
    near_.resize(n);
    // Raw pointers: stores through the byte arrays could otherwise alias the
    // vectors themselves and keep the loops from being vectorised.
    const int32_t* labels = LabelSlice.data();
    int8_t* phi = Phi.data();
    int8_t* level = PhiLevel.data();
    uint8_t* sides = sides_.data();
    for (size_t i = 0; i < n; ++i) {
        // The negative marks the passes write (-2, -3) count as outside, just like 0.
        const bool in = labels[i] > 0;
        phi[i] = static_cast<int8_t>(in ? -1 : 1);
        sides[i] = static_cast<uint8_t>(in ? 1 : 2);
    }
    detail::DilateBlock2D(sides, Height, Width, near_.data(), scratch_);
    const uint8_t* near = near_.data();
    // In a section of one row, labels 0 0 5 5 5 give phi 1 1 -1 -1 -1 and levels 3 1 -1 -3 -3.
    for (size_t i = 0; i < n; ++i)
        level[i] = static_cast<int8_t>(near[i] == 3 ? phi[i] : 3 * phi[i]);
    for (int r = 0; r < Height; ++r)
        for (int c = 0; c < Width; ++c) {
            const size_t i = At(r, c);
            if (near[i] == 3)
                (phi[i] > 0 ? OuterList : InnerList).Push({r, c});
        }
}

void SliceWorkspace::CleanInnerList()
{
    // The count is taken before the loop because kept points are pushed back onto the same list.
    for (size_t n = InnerList.Size(); n > 0; --n) {
        const Point2D p = InnerList.Pop();
        if (BlockHasPhi(p.Row, p.Column, false))
            InnerList.Push(p);
        else
            PhiLevel[At(p.Row, p.Column)] = -3;
    }
}

void SliceWorkspace::CleanOuterList()
{
    for (size_t n = OuterList.Size(); n > 0; --n) {
        const Point2D p = OuterList.Pop();
        if (BlockHasPhi(p.Row, p.Column, true))
            OuterList.Push(p);
        else
            PhiLevel[At(p.Row, p.Column)] = 3;
    }
}

// The caller must have popped the point from OuterList and sets its label itself. Inner points
// this encloses stay listed until CleanInnerList runs.
void SliceWorkspace::SwitchIn(int r, int c)
{
    InnerList.Push({r, c});
    Phi[At(r, c)] = PhiLevel[At(r, c)] = -1;
    ForBlock(r, c, [&](int rr, int cc, size_t i) {
        // Raising the level from 3 to 1 on the push also keeps a point from being listed twice.
        if (PhiLevel[i] == 3) {
            OuterList.Push({rr, cc});
            Phi[i] = PhiLevel[i] = 1;
        }
        return false;
    });
}

void SliceWorkspace::SwitchOut(int r, int c)
{
    OuterList.Push({r, c});
    Phi[At(r, c)] = PhiLevel[At(r, c)] = 1;
    ForBlock(r, c, [&](int rr, int cc, size_t i) {
        if (PhiLevel[i] == -3) {
            InnerList.Push({rr, cc});
            Phi[i] = PhiLevel[i] = -1;
        }
        return false;
    });
}

// Inner points that SwitchOut uncovers join InnerList but not the count, which was fixed at the
// start.
void SliceWorkspace::ShrinkPass(double activeThreshold)
{
    for (size_t n = InnerList.Size(); n > 0; --n) {
        const Point2D p = InnerList.Pop();
        const int r = p.Row, c = p.Column;
        const double phi0 = PhiOr0(r, c);
        const double dxPlus = PhiOr0(r, c + 1) - phi0;
        const double dyPlus = PhiOr0(r + 1, c) - phi0;
        const double dxMinus = phi0 - PhiOr0(r, c - 1);
        const double dyMinus = phi0 - PhiOr0(r - 1, c);
        // The 1e-6 keeps the divisions below defined where both differences are 0.
        const double gPlus = std::sqrt(dxPlus * dxPlus + 1e-6 + dyPlus * dyPlus);
        const double gMinus = std::sqrt(dxMinus * dxMinus + 1e-6 + dyMinus * dyMinus);
        const double kappa = (dxPlus / gPlus - dxMinus / gMinus) + (dyPlus / gPlus - dyMinus / gMinus);
        const double force = IntensityImage[At(r, c)] > activeThreshold ? 1.0 : -1.0;
        // Each gradient contributes at most sqrt(2) to kappa, so 0.01 * kappa stays within about
        // 0.03 and can't outweigh a force of 1 or -1: pixels at or below the threshold leave,
        // brighter ones stay.
        if (force - 0.01 * kappa < 0) {
            LabelSlice[At(r, c)] = -2;
            // Set but not cleared here, so it carries over from pass to pass.
            Changed = true;
            SwitchOut(r, c);
        } else {
            InnerList.Push(p);
        }
    }
    CleanOuterList();
}

int SliceWorkspace::SmoothingValue(int r, int c) const
{
    // The stencil 1/16 corners + 1/8 edges - 1/4 centre, times 16: the
    // same sign as the sum in doubles, which is exact for these weights.
    if (r > 0 && c > 0 && r + 1 < Height && c + 1 < Width) {
        const size_t i = At(r, c), w = static_cast<size_t>(Width);
        const int8_t* p = Phi.data();
        return (p[i - w - 1] + p[i - w + 1] + p[i + w - 1] + p[i + w + 1]) +
               2 * (p[i - w] + p[i - 1] + p[i + 1] + p[i + w]) - 4 * p[i];
    }
    return (PhiOr0(r - 1, c - 1) + PhiOr0(r - 1, c + 1) + PhiOr0(r + 1, c - 1) + PhiOr0(r + 1, c + 1)) +
           2 * (PhiOr0(r - 1, c) + PhiOr0(r, c - 1) + PhiOr0(r, c + 1) + PhiOr0(r + 1, c)) - 4 * PhiOr0(r, c);
}

// Grows first, then trims. An outer pixel on a straight edge gives 0 + 2 * 2 - 4 = 0 and is taken
// in; an inner one gives 0 - 2 * 2 + 4 = 0 and is let go. Flips act at once, so later points see
// them.
void SliceWorkspace::SmoothLabelsPass()
{
    for (size_t n = OuterList.Size(); n > 0; --n) {
        const Point2D p = OuterList.Pop();
        const int r = p.Row, c = p.Column;
        int32_t label = 0;
        bool conflict = false;
        ForBlock(r, c, [&](int rr, int cc, size_t i) {
            // The label alone doesn't prove a pixel is inside, since the trimming loop below
            // leaves labels on pixels it switches out.
            if ((rr == r && cc == c) || Phi[i] >= 0 || LabelSlice[i] <= 0)
                return false;
            if (label == 0)
                label = LabelSlice[i];
            else if (LabelSlice[i] != label)
                conflict = true;
            return conflict;
        });
        if (conflict) {
            // A pixel touching two objects stays outside, which keeps them from merging; being
            // negative, the mark isn't taken for an object by its neighbours.
            LabelSlice[At(r, c)] = -3;
            OuterList.Push(p);
        } else if (label > 0 && SmoothingValue(r, c) <= 0) {
            LabelSlice[At(r, c)] = label;
            SwitchIn(r, c);
        } else {
            OuterList.Push(p);
        }
    }
    // Growth may have enclosed inner points; they must leave the list and return to level -3
    // before the trimming, where SwitchOut looks for that level.
    CleanInnerList();
    for (size_t n = InnerList.Size(); n > 0; --n) {
        const Point2D p = InnerList.Pop();
        const int r = p.Row, c = p.Column;
        const int32_t own = LabelSlice[At(r, c)];
        // Phi isn't tested here, so a label left on a switched-out pixel counts too. A pixel
        // beside another object's label stays inside whatever its smoothing value.
        const bool conflict = ForBlock(r, c, [&](int rr, int cc, size_t i) {
            return !(rr == r && cc == c) && LabelSlice[i] > 0 && LabelSlice[i] != own;
        });
        if (!conflict && SmoothingValue(r, c) >= 0)
            SwitchOut(r, c); // the pixel keeps its label
        else
            InnerList.Push(p);
    }
    CleanOuterList();
}

} // namespace caryndel
