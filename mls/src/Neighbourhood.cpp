/*
 * Works on D x H x W volumes stored section by section: joins labelled voxels into 26-connected
 * components, dilates masks by one voxel and counts voxels per label. Components are built from
 * runs along x: the runs are collected per section, numbered in raster order, and then united in a
 * union-find forest whose ids are the run numbers. Dilation is split by axis, with each pass
 * reading the finished output of the one before. Sections are shared out among threads, and steps
 * that write across sections run serially or under a lock.
 */
#include "Neighbourhood.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <mutex>

namespace caryndel::detail {

void FindComponentRuns(const int32_t* labels, int D, int H, int W, bool sameLabelOnly, ComponentRuns& out)
{
    // Runs of each section side by side, then joined in raster order.
    std::vector<std::vector<LabelRun>> sectionRuns(static_cast<size_t>(D));
    // Row starts count from the section's own first run, since the number of runs in earlier
    // sections is unknown until all threads finish.
    std::vector<std::vector<size_t>> sectionRows(static_cast<size_t>(D));
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z) {
            std::vector<LabelRun>& runs = sectionRuns[static_cast<size_t>(z)];
            std::vector<size_t>& rows = sectionRows[static_cast<size_t>(z)];
            rows.resize(static_cast<size_t>(H));
            for (int y = 0; y < H; ++y) {
                // Stored before scanning, so a row without runs gets the same start as the next
                // row and reads as an empty range.
                rows[static_cast<size_t>(y)] = runs.size();
                const int32_t* row =
                    labels +
                    (static_cast<size_t>(z) * static_cast<size_t>(H) + static_cast<size_t>(y)) * static_cast<size_t>(W);
                for (int x = 0; x < W;) {
                    x = SkipBackground(row, x, W);
                    if (x == W)
                        break;
                    const int32_t label = row[x];
                    const int x0 = x;
                    // For the row 0 1 1 2 0, sameLabelOnly gives the runs 1..2 (label 1) and 3..3
                    // (label 2); otherwise there is one run 1..3 with label 1.
                    while (x < W && (sameLabelOnly ? row[x] == label : row[x] >= 1))
                        ++x;
                    runs.push_back({x0, x - 1, label});
                }
            }
        }
    });
    out.Runs.clear();
    const size_t rows = static_cast<size_t>(D) * static_cast<size_t>(H);
    out.RowStart.assign(rows + 1, 0);
    size_t total = 0;
    for (const auto& runs : sectionRuns)
        total += runs.size();
    out.Runs.reserve(total);
    // Adding the runs already joined turns section offsets into global run numbers: with 10 runs
    // before it, a section's row start 3 becomes 13.
    for (size_t z = 0; z < sectionRuns.size(); ++z) {
        const size_t first = out.Runs.size();
        for (size_t y = 0; y < static_cast<size_t>(H); ++y)
            out.RowStart[z * static_cast<size_t>(H) + y] = first + sectionRows[z][y];
        out.Runs.insert(out.Runs.end(), sectionRuns[z].begin(), sectionRuns[z].end());
        // Swapping with an empty vector gives the memory back at once, which clear() would not, so
        // the runs are not held twice for the whole volume.
        std::vector<LabelRun>().swap(sectionRuns[z]);
    }
    // The closing entry lets the last row find its end at RowStart[r + 1] like the others.
    out.RowStart[rows] = out.Runs.size();
    out.Sets.Reset(out.Runs.size());

    // Join each run with the touching runs of the four rows before it that
    // share its 3 x 3 x 3 blocks: (z, y - 1) and (z - 1, y - 1 .. y + 1).
    // Joins keep the smaller id as the root, so the roots do not depend on
    // the order of joining; joins inside a section touch only that
    // section's runs and run side by side.
    const auto joinRows = [&](int z, int y, int zz, int yy) {
        if (zz < 0 || yy < 0 || yy >= H)
            return;
        const size_t r = static_cast<size_t>(z) * static_cast<size_t>(H) + static_cast<size_t>(y);
        const size_t begin = out.RowStart[r], end = out.RowStart[r + 1];
        const size_t n = static_cast<size_t>(zz) * static_cast<size_t>(H) + static_cast<size_t>(yy);
        size_t j = out.RowStart[n];
        const size_t jEnd = out.RowStart[n + 1];
        for (size_t a = begin; a < end && j < jEnd; ++a) {
            const LabelRun& run = out.Runs[a];
            // Runs ending before X0 - 1 cannot touch this run or later ones, whose X0 is larger,
            // so j never moves back. Run 3..5 skips 0..1 but touches 2..2 and 6..8, diagonals
            // included.
            while (j < jEnd && out.Runs[j].X1 < run.X0 - 1)
                ++j;
            // A separate index k leaves j in place, because a long run in the other row may also
            // touch the next run of this row.
            for (size_t k = j; k < jEnd && out.Runs[k].X0 <= run.X1 + 1; ++k)
                if (!sameLabelOnly || out.Runs[k].Label == run.Label)
                    out.Sets.Union(static_cast<int32_t>(a), static_cast<int32_t>(k));
        }
    };
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z)
            for (int y = 1; y < H; ++y)
                joinRows(z, y, z, y - 1);
    });
    // Serial, because these joins change parents in two sections at once, and Find shortens paths
    // as it reads.
    for (int z = 1; z < D; ++z)
        for (int y = 0; y < H; ++y) {
            joinRows(z, y, z - 1, y - 1);
            joinRows(z, y, z - 1, y);
            joinRows(z, y, z - 1, y + 1);
        }
}

namespace {

// out[i] = centre[i] | centre[i - stride] | centre[i + stride] for i < n,
// the neighbours only where they exist; one loop each, without tests.
void OrWithNeighbours(const uint8_t* centre, size_t stride, size_t n, bool before, bool after, uint8_t* out)
{
    // out must not overlap centre: the loops below still read centre's neighbouring rows or
    // planes.
    for (size_t i = 0; i < n; ++i)
        out[i] = centre[i];
    if (before) {
        const uint8_t* b = centre - stride;
        for (size_t i = 0; i < n; ++i)
            out[i] |= b[i];
    }
    if (after) {
        const uint8_t* a = centre + stride;
        for (size_t i = 0; i < n; ++i)
            out[i] |= a[i];
    }
}

} // namespace

void DilateBlock2D(const uint8_t* mask, int H, int W, uint8_t* out, std::vector<uint8_t>& scratch)
{
    const size_t w = static_cast<size_t>(W);
    scratch.resize(w * static_cast<size_t>(H));
    // Edges apart, so that the inner loops have no tests and vectorise.
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = mask + static_cast<size_t>(y) * w;
        uint8_t* b = scratch.data() + static_cast<size_t>(y) * w;
        // With a single column, a[1] would belong to the next row or lie past the mask.
        if (W == 1) {
            b[0] = a[0];
            continue;
        }
        b[0] = static_cast<uint8_t>(a[0] | a[1]);
        for (size_t x = 1; x + 1 < w; ++x)
            b[x] = static_cast<uint8_t>(a[x - 1] | a[x] | a[x + 1]);
        b[w - 1] = static_cast<uint8_t>(a[w - 2] | a[w - 1]);
    }
    // Starts once scratch is complete, as row y also needs row y + 1. The mask is no longer read
    // here.
    for (int y = 0; y < H; ++y)
        OrWithNeighbours(scratch.data() + static_cast<size_t>(y) * w, w, w, y > 0, y + 1 < H,
                         out + static_cast<size_t>(y) * w);
}

BulkVector<uint8_t> DilateBlock3D(BulkVector<uint8_t> mask, int D, int H, int W)
{
    // In x and y section by section into a second volume, then in z back
    // into the first.
    const size_t plane = static_cast<size_t>(W) * static_cast<size_t>(H);
    BulkVector<uint8_t> xy(mask.size());
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        std::vector<uint8_t> scratch;
        for (int z = range.start; z < range.end; ++z)
            DilateBlock2D(mask.data() + static_cast<size_t>(z) * plane, H, W,
                          xy.data() + static_cast<size_t>(z) * plane, scratch);
    });
    // A second parallel loop rather than one merged with the first: section z reads xy of z - 1
    // and z + 1, which other threads may have filled.
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z)
            OrWithNeighbours(xy.data() + static_cast<size_t>(z) * plane, plane, plane, z > 0, z + 1 < D,
                             mask.data() + static_cast<size_t>(z) * plane);
    });
    return mask;
}

std::vector<int64_t> LabelVoxelCounts(const int32_t* labels, int D, int H, int W, int largest)
{
    const size_t plane = static_cast<size_t>(W) * static_cast<size_t>(H);
    std::vector<int64_t> count(static_cast<size_t>(std::max(largest, 0)) + 1, 0);
    std::mutex merge;
    cv::parallel_for_(cv::Range(0, D), [&](const cv::Range& range) {
        // Private counts keep the voxel loop free of locking; the lock is taken once per range, to
        // add them up.
        std::vector<int64_t> own(count.size(), 0);
        const int32_t* l = labels + static_cast<size_t>(range.start) * plane;
        const int32_t* end = labels + static_cast<size_t>(range.end) * plane;
        for (; l != end; ++l)
            if (*l > 0 && *l <= largest)
                ++own[static_cast<size_t>(*l)];
        const std::lock_guard<std::mutex> lock(merge);
        for (size_t i = 0; i < count.size(); ++i)
            count[i] += own[i];
    });
    return count;
}

} // namespace caryndel::detail
