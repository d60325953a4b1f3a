/*
 * Turns a label volume into two contour tables: one with the external contours of each label in
 * each section, the other with one silhouette per label, projected along z. In both, a label's
 * pixels are painted into a reused one-slice mask inside the label's bounding box, OpenCV traces
 * them, and the mask is wiped before the next label. The header of the section table states a
 * total, so regions are counted over all sections, by joining runs of equal labels, before the
 * first row is printed. The silhouettes take their boxes from finished object records if given,
 * otherwise from a walk over the object pieces.
 */
#include "caryndel/AtomicFile.h"
#include "caryndel/ResultWriters.h"

#include "CFormat.h"
#include "caryndel/LabelRows.h"
#include "caryndel/ObjectPieces.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

namespace caryndel {
namespace {

// Inclusive pixel bounds of a label in a slice or a projection.
struct Bounds {
    // The defaults describe an empty box, because MaxX -1 lies below MinX 0. Adding (5,3) and then
    // (2,7) gives X 2 to 5 and Y 3 to 7, which Rect turns into a 4 x 5 rectangle at (2,3).
    int MinX = 0, MinY = 0, MaxX = -1, MaxY = -1;
    bool Empty() const { return MaxX < MinX; }
    void Add(int x, int y)
    {
        // The first pixel has to replace the defaults; taking the minimum with the initial 0 would
        // tie every box to the origin.
        if (Empty()) {
            MinX = MaxX = x;
            MinY = MaxY = y;
            return;
        }
        MinX = std::min(MinX, x);
        MaxX = std::max(MaxX, x);
        MinY = std::min(MinY, y);
        MaxY = std::max(MaxY, y);
    }
    cv::Rect Rect() const { return cv::Rect(MinX, MinY, MaxX - MinX + 1, MaxY - MinY + 1); }
};

// One W x H mask reused for every extraction. Callers set pixels only inside
// a region; Extract finds the external contours there and clears the region
// again, so the mask is all zero between calls.
class MaskContours {
public:
    MaskContours(int width, int height) : mask_(cv::Mat::zeros(height, width, CV_8UC1)) { }

    uint8_t* Row(int y) { return mask_.ptr<uint8_t>(y); }

    // External contours (simple chain approximation) of the mask's pixels
    // inside region, in the order the extraction returns them. The mask's
    // one-pixel frame counts as background and is cleared first; Area is the
    // count of the remaining pixels.
    std::vector<ContourRecord> Extract(const cv::Rect& region)
    {
        // Pixels are set only inside region, so only the frame's part within
        // it can be non-zero.
        const int W = mask_.cols, H = mask_.rows;
        // A view that shares the mask's memory, so clearing the frame and the final wipe act on
        // mask_ itself.
        cv::Mat part = mask_(region);
        if (region.y == 0)
            part.row(0).setTo(0);
        if (region.y + region.height == H)
            part.row(region.height - 1).setTo(0);
        if (region.x == 0)
            part.col(0).setTo(0);
        if (region.x + region.width == W)
            part.col(region.width - 1).setTo(0);

        // Counted once for the whole region, after the frame is cleared. A label with two separate
        // patches of 10 and 20 pixels yields two records that both carry 30.
        const int area = cv::countNonZero(part);
        std::vector<std::vector<cv::Point>> contours;
        // The view has its own origin, so region.tl() is added to every point to give slice
        // coordinates again.
        if (area > 0)
            cv::findContours(part, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, region.tl());
        // Must follow the tracing and happen on every call: boxes of different labels can overlap,
        // and pixels left here would be traced as part of the next label.
        part.setTo(0);

        std::vector<ContourRecord> records;
        records.reserve(contours.size());
        for (const std::vector<cv::Point>& contour : contours) {
            const cv::Rect box = cv::boundingRect(contour);
            ContourRecord r;
            r.X = box.x;
            r.Y = box.y;
            r.Width = box.width;
            r.Height = box.height;
            r.Area = area;
            // Points are stored flat as x, y, x, y, so the vector is twice as long as the contour
            // and the writers halve its size for the point count.
            r.Points.reserve(2 * contour.size());
            for (const cv::Point& p : contour) {
                r.Points.push_back(p.x);
                r.Points.push_back(p.y);
            }
            records.push_back(std::move(r));
        }
        return records;
    }

private:
    cv::Mat mask_;
};

// Bounds of every label 1 ... LabelCount - 1 in slice z.
std::vector<Bounds> SliceBounds(const LabelVolumeRef& volume, int z)
{
    // Indexed directly by label, with a slot for 0 as well. A single pass over the slice fills the
    // boxes of all labels, which spares a full scan per label. A label at or above LabelCount has
    // no slot and is passed over.
    std::vector<Bounds> bounds(static_cast<size_t>(volume.LabelCount));
    for (int y = 0; y < volume.Height; ++y) {
        const int32_t* row = volume.Labels + volume.Index(z, y, 0);
        for (int x = SkipBackground(row, 0, volume.Width); x < volume.Width;
             x = SkipBackground(row, x + 1, volume.Width))
            if (row[x] < volume.LabelCount)
                bounds[static_cast<size_t>(row[x])].Add(x, y);
    }
    return bounds;
}

// The bounds must belong to this label in this slice: only pixels inside them are looked at, so a
// box that is too small would cut the contour.
std::vector<ContourRecord> LabelContours(MaskContours& mask, const LabelVolumeRef& volume, int z, int label,
                                         const Bounds& bounds)
{
    // An empty box has width 0 and nothing to trace, so the mask is left untouched.
    if (bounds.Empty())
        return {};
    for (int y = bounds.MinY; y <= bounds.MaxY; ++y) {
        const int32_t* labels = volume.Labels + volume.Index(z, y, 0);
        uint8_t* row = mask.Row(y);
        // The box may also contain other labels, hence the test of each pixel before it is
        // painted.
        for (int x = bounds.MinX; x <= bounds.MaxX; ++x)
            if (labels[x] == label)
                row[x] = 255;
    }
    return mask.Extract(bounds.Rect());
}

void PrintPoints(std::ostream& out, const ContourRecord& contour)
{
    // ",x,y" for every point and the line's end, in one write: the points
    // are most of the file. to_chars writes an int as %d does, in any locale.
    std::string line;
    // Room for a comma and five digits per number plus the newline. This is only an estimate;
    // longer numbers make the string grow.
    line.reserve(contour.Points.size() * 6 + 1);
    // An int takes at most 11 characters, sign included, so the conversion cannot run out of room
    // and its error code need not be examined.
    char number[16];
    for (size_t i = 0; i + 1 < contour.Points.size(); i += 2)
        for (size_t k = i; k < i + 2; ++k) {
            line.push_back(',');
            const std::to_chars_result r = std::to_chars(number, number + sizeof number, contour.Points[k]);
            line.append(number, r.ptr);
        }
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

} // namespace

// Each run adds one to the count and each join of two separate regions takes one away. For a U
// shape, two runs in the first row give 2, the run below that touches both makes it 3, and its two
// joins bring it down to 1.
int CountROIsInZindex(const LabelVolumeRef& volume, int z)
{
    volume.Require("ROI count");
    if (z < 0 || z >= volume.Depth)
        throw std::invalid_argument("ROI count: no section " + std::to_string(z));
    // 8-connected regions of one label, on runs along the rows: each run is
    // joined with the touching runs of the same label in the row above, and
    // every run that starts a region of its own counts.
    const int W = volume.Width, H = volume.Height;
    struct Run {
        int X0, X1;
        int32_t Label;
    };
    std::vector<Run> runs;
    std::vector<int> parent;
    // Finds the root of a run's region and, on the way, points each visited run at its
    // grandparent, so that chains stay short.
    const auto find = [&](int a) {
        while (parent[static_cast<size_t>(a)] != a) {
            parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(parent[static_cast<size_t>(a)])];
            a = parent[static_cast<size_t>(a)];
        }
        return a;
    };
    int regions = 0;
    // The runs of the previous row are runs[above] up to but not including runs[aboveEnd]; the
    // range is empty for the first row.
    size_t above = 0, aboveEnd = 0;
    for (int y = 0; y < H; ++y) {
        const size_t rowStart = runs.size();
        size_t j = above;
        const int32_t* row = volume.Labels + volume.Index(z, y, 0);
        for (int x = SkipBackground(row, 0, W); x < W; x = SkipBackground(row, x, W)) {
            const int32_t label = row[x];
            const int x0 = x;
            // Leaves x one past the run's last pixel. That is also the rightmost column in which a
            // run above can still touch this one diagonally.
            while (x < W && row[x] == label)
                ++x;
            const int id = static_cast<int>(runs.size());
            runs.push_back({x0, x - 1, label});
            parent.push_back(id);
            ++regions;
            // Runs above that end before column x0 - 1 can touch neither this run nor a later one
            // in the row, so j only moves forward. For a run over columns 4 to 6, those ending at
            // 2 are dropped and one ending at 3 still touches.
            while (j < aboveEnd && runs[j].X1 < x0 - 1)
                ++j;
            // A separate index is used because a wide run above may touch several runs below it,
            // so j must stay where it is. For columns 4 to 6, x is 7 and a run above starting at 7
            // still counts.
            for (size_t k = j; k < aboveEnd && runs[k].X0 <= x; ++k) {
                if (runs[k].Label != label)
                    continue;
                const int a = find(id), b = find(static_cast<int>(k));
                // Two runs may already be connected through another one; counting that join again
                // would make the total too low. The smaller index becomes the root, so parents
                // never point to a later run.
                if (a != b) {
                    parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
                    --regions;
                }
            }
        }
        above = rowStart;
        aboveEnd = runs.size();
    }
    return regions;
}

std::vector<ContourRecord> SliceContours(const LabelVolumeRef& volume, int z, int label)
{
    volume.Require("slice contours");
    if (z < 0 || z >= volume.Depth)
        throw std::invalid_argument("slice contours: no section " + std::to_string(z));
    // A section outside the volume is an error, but the background or a label outside the range
    // simply has no contours.
    if (label <= 0 || label >= volume.LabelCount)
        return {};
    MaskContours mask(volume.Width, volume.Height);
    return LabelContours(mask, volume, z, label, SliceBounds(volume, z)[static_cast<size_t>(label)]);
}

void WriteROIContours(std::ostream& out, const LabelVolumeRef& volume)
{
    volume.Require("ROI contours");
    int rois = 0;
    for (int z = 0; z < volume.Depth; ++z)
        rois += CountROIsInZindex(volume, z);

    detail::CLocaleScope cLocale;
    using detail::Print;
    Print(out, "File-Category,ROIs\n");
    Print(out, "Width,%d\n", volume.Width);
    Print(out, "Height,%ld\n", static_cast<long>(volume.Height));
    Print(out, "NumSections,%d\n", volume.Depth);
    Print(out, "NumROIs,%d\n", rois);
    Print(out, "Header\n");
    Print(out, "Layer,ROI-ID,3D-Object-ID,local-Threshold,CentX,CentY,BB-OriX,BB-OriY,BB-Width,BB-Height,Area[px],"
               "Num Points,Coordinates Start here (X,\tY)\n");

    MaskContours mask(volume.Width, volume.Height);
    // With LabelCount 1 there is only background, so the sections are not scanned and the table
    // ends after its column titles.
    for (int z = 0; z < volume.Depth && volume.LabelCount > 1; ++z) {
        const std::vector<Bounds> bounds = SliceBounds(volume, z);
        // Numbering restarts at 1 in each section and runs on across the labels, so an ROI is
        // identified by section and number together.
        int roiId = 1;
        for (int label = 1; label < volume.LabelCount; ++label)
            for (const ContourRecord& c : LabelContours(mask, volume, z, label, bounds[static_cast<size_t>(label)])) {
                // The threshold column is always 0. The format has no newline because PrintPoints
                // continues the same line and ends it.
                Print(out, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", z, roiId, label, 0, c.CentX(), c.CentY(), c.X, c.Y,
                      c.Width, c.Height, c.Area, static_cast<int>(c.Points.size() / 2));
                PrintPoints(out, c);
                ++roiId;
            }
    }
}

void SaveROIContours(const std::string& path, const LabelVolumeRef& volume)
{
    WriteFileAtomically(path, [&](std::ostream& out) { WriteROIContours(out, volume); });
}

// The result is indexed by label, with an unused entry for 0. Passing the object records saves the
// walk over the pieces; they must describe this same volume, as only their number is checked.
std::vector<MipSilhouette> ComputeMipSilhouettes(const LabelVolumeRef& volume, const std::vector<Object3D>* objects)
{
    volume.Require("MIP contours");
    // Bounding box of every label's last piece; all 0 for a label no voxel carries.
    std::vector<PieceBounds> boxes(static_cast<size_t>(volume.LabelCount));
    if (objects != nullptr) {
        // The records include one for label 0, so their number equals LabelCount and not the
        // number of objects.
        if (objects->size() != boxes.size())
            throw std::invalid_argument("MIP contours: the records do not match the label count");
        for (size_t label = 0; label < boxes.size(); ++label) {
            const Object3D& o = (*objects)[label];
            boxes[label] = {o.minX, o.minY, o.minZ, o.maxX, o.maxY, o.maxZ};
        }
    } else {
        ForEachObjectPiece(volume, [&](int32_t label, const std::vector<PieceVoxel>& piece) {
            // Each piece overwrites the box of an earlier one with the same label, the same
            // last-piece rule that ComputeObjectStatistics follows.
            boxes[static_cast<size_t>(label)] = BoundsOf(piece);
        });
    }

    std::vector<MipSilhouette> silhouettes(static_cast<size_t>(volume.LabelCount));
    MaskContours mask(volume.Width, volume.Height);
    for (int label = 1; label < volume.LabelCount; ++label) {
        // For a label without voxels the all-zero box covers just voxel (0,0,0), which does not
        // carry the label, so nothing is painted and Found stays false.
        const PieceBounds& b = boxes[static_cast<size_t>(label)];
        // The projection along z, section by section so that memory is read in order.
        for (int z = b.MinZ; z <= b.MaxZ; ++z)
            for (int y = b.MinY; y <= b.MaxY; ++y) {
                const int32_t* labels = volume.Labels + volume.Index(z, y, 0);
                uint8_t* row = mask.Row(y);
                // Pixels are only ever set here, not cleared between sections, so the mask ends up
                // as the union over z. The test is on the label alone, so another piece of the
                // same label inside the box is painted too.
                for (int x = b.MinX; x <= b.MaxX; ++x)
                    if (labels[x] == label)
                        row[x] = 255;
            }
        std::vector<ContourRecord> contours =
            mask.Extract(cv::Rect(b.MinX, b.MinY, b.MaxX - b.MinX + 1, b.MaxY - b.MinY + 1));
        // Only the first contour in OpenCV's order is kept, while its Area still counts all
        // painted pixels.
        if (!contours.empty()) {
            silhouettes[static_cast<size_t>(label)].Found = true;
            silhouettes[static_cast<size_t>(label)].Contour = std::move(contours.front());
        }
    }
    return silhouettes;
}

void WriteMIPContours(std::ostream& out, const LabelVolumeRef& volume, const std::vector<Object3D>* objects)
{
    const std::vector<MipSilhouette> silhouettes = ComputeMipSilhouettes(volume, objects);

    detail::CLocaleScope cLocale;
    using detail::Print;
    Print(out, "File-Category,MIP-ROIs\n");
    Print(out, "Width, %d\n", volume.Width);
    Print(out, "Height,%ld\n", static_cast<long>(volume.Height));
    Print(out, "NumSections,%d\n", volume.Depth);
    Print(out, "NumROIs, %d\n", volume.LabelCount - 1);
    Print(out, "Header\n");
    Print(out, "Layer, ROI-ID, 3D-Object-ID, local-Threshold, CentX, CentY,\tBB-OriX, BB-OriY, BB-Width,\tBB-Height, "
               "Area[px], Num Points, Coordinates Start here (XY) \n");
    for (int label = 1; label < volume.LabelCount; ++label) {
        const MipSilhouette& s = silhouettes[static_cast<size_t>(label)];
        // A label without a silhouette keeps an empty line, so that the row of label 3 is the
        // third one even if label 2 is missing.
        if (!s.Found) {
            Print(out, "\n");
            continue;
        }
        const ContourRecord& c = s.Contour;
        // The layer and object columns both hold the label, since a projection has no section; the
        // ROI and threshold columns are fixed at 0.
        Print(out, "%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d", label, 0, label, 0, c.CentX(), c.CentY(), c.X, c.Y,
              c.Width, c.Height, c.Area, static_cast<int>(c.Points.size() / 2));
        PrintPoints(out, c);
    }
}

void SaveMIPContours(const std::string& path, const LabelVolumeRef& volume, const std::vector<Object3D>* objects)
{
    WriteFileAtomically(path, [&](std::ostream& out) { WriteMIPContours(out, volume, objects); });
}

} // namespace caryndel
