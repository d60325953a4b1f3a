/*
 * Solves the squared distance one axis at a time over the shared array f: each pass takes what the
 * one before it left there, so the passes must run in order. The x pass gets by with two scans per
 * row, while the y and z passes gather each line into a buffer and give it to SquaredDistanceLine,
 * which builds an envelope of parabolas and then samples it. Within a pass the lines share no
 * voxel, so Over may split them among threads.
 */
#include "DistanceTransform.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace caryndel::detail {

void SquaredDistanceLine(const float* in, float* out, int n, float s, std::vector<int>& centre,
                         std::vector<float>& bound)
{
    // centre: the samples whose parabolas form the lower envelope; the
    // envelope follows centre[k] between bound[k] and bound[k + 1] (positions
    // in physical units).
    centre.resize(static_cast<size_t>(n));
    // Up to n parabolas need n + 1 borders, the last one closing the final stretch.
    bound.resize(static_cast<size_t>(n) + 1);
    int k = -1;
    for (int q = 0; q < n; ++q) {
        if (in[q] >= DistanceInfinity)
            continue;
        const float xq = s * static_cast<float>(q);
        const float hq = in[q] + xq * xq;
        float start = -DistanceInfinity;
        while (k >= 0) {
            const int p = centre[static_cast<size_t>(k)];
            const float xp = s * static_cast<float>(p);
            // Where the parabolas of p and q cross; q > p keeps the divisor positive for s > 0.
            // With s = 1, in[0] = 0 and in[2] = 1 this is (5 - 0) / 4 = 1.25, where both parabolas
            // are 1.5625 high.
            start = (hq - (in[p] + xp * xp)) / (2.0f * (xq - xp));
            if (start > bound[static_cast<size_t>(k)])
                break;
            // The new parabola takes over no later than the top one began, so the top one is
            // lowest nowhere and goes.
            --k;
        }
        ++k;
        centre[static_cast<size_t>(k)] = q;
        bound[static_cast<size_t>(k)] = k == 0 ? -DistanceInfinity : start;
    }
    if (k < 0) {
        std::fill(out, out + n, DistanceInfinity);
        return;
    }
    // This closing border ends the walk below without a test of j against k.
    bound[static_cast<size_t>(k) + 1] = DistanceInfinity;
    int j = 0;
    for (int q = 0; q < n; ++q) {
        const float xq = s * static_cast<float>(q);
        // xq only grows, so j never has to go back and the sampling stays linear in n.
        while (bound[static_cast<size_t>(j) + 1] < xq)
            ++j;
        const int p = centre[static_cast<size_t>(j)];
        const float d = xq - s * static_cast<float>(p);
        // in[p] is still needed after earlier entries of out are written, which is why the two may
        // not overlap.
        out[q] = d * d + in[p];
    }
}

namespace {

// body over range, on OpenCV's threads or on this one.
template <typename Body> void Over(const cv::Range& range, bool sideBySide, Body&& body)
{
    if (sideBySide)
        cv::parallel_for_(range, body);
    else
        body(range);
}

} // namespace

void SquaredDistanceTransform(std::vector<float>& f, int D, int H, int W, double sz, double sy, double sx,
                              bool sideBySide)
{
    const size_t w = static_cast<size_t>(W), h = static_cast<size_t>(H);
    const size_t plane = w * h;
    // Rows along x in place, then columns along y and lines along z, each
    // gathered into a buffer, transformed and put back.
    Over(cv::Range(0, D * H), sideBySide, [&](const cv::Range& range) {
        // Along x the input is still 0 or infinite: the distance to the
        // nearest 0 in the row, from a scan each way.
        std::vector<int> gap(w);
        const float s = static_cast<float>(sx);
        for (int r = range.start; r < range.end; ++r) {
            float* row = f.data() + static_cast<size_t>(r) * w;
            int last = -1;
            for (int x = 0; x < W; ++x) {
                if (row[x] == 0.0f)
                    last = x;
                // -1 stands for no 0 at or left of x.
                gap[static_cast<size_t>(x)] = last < 0 ? -1 : x - last;
            }
            if (last < 0)
                continue; // no 0 in the row: infinite throughout
            int next = -1;
            for (int x = W - 1; x >= 0; --x) {
                // row[x] is tested before it is overwritten, so no computed distance is taken for
                // a 0.
                if (row[x] == 0.0f)
                    next = x;
                int g = gap[static_cast<size_t>(x)];
                // The nearer side wins. With zeros at x = 1 and 4, x = 3 has gap 2 and next - x =
                // 1, so g = 1.
                if (next >= 0 && (g < 0 || next - x < g))
                    g = next - x;
                const float d = s * static_cast<float>(g);
                row[x] = d * d;
            }
        }
    });
    Over(cv::Range(0, D), sideBySide, [&](const cv::Range& range) {
        std::vector<int> centre;
        std::vector<float> bound, in(h), out(h);
        for (int z = range.start; z < range.end; ++z)
            for (size_t x = 0; x < w; ++x) {
                float* base = f.data() + static_cast<size_t>(z) * plane + x;
                bool zeros = true;
                for (size_t y = 0; y < h; ++y) {
                    in[y] = base[y * w];
                    zeros = zeros && in[y] == 0.0f;
                }
                // No squared distance is below 0, so a line of zeros is already final.
                if (zeros)
                    continue;
                SquaredDistanceLine(in.data(), out.data(), H, static_cast<float>(sy), centre, bound);
                for (size_t y = 0; y < h; ++y)
                    base[y * w] = out[y];
            }
    });
    if (D < 2)
        return;
    const size_t d = static_cast<size_t>(D);
    // Split by y, since each line along z crosses all sections.
    Over(cv::Range(0, H), sideBySide, [&](const cv::Range& range) {
        std::vector<int> centre;
        std::vector<float> bound, in(d), out(d);
        for (int y = range.start; y < range.end; ++y)
            for (size_t x = 0; x < w; ++x) {
                float* base = f.data() + static_cast<size_t>(y) * w + x;
                bool zeros = true;
                for (size_t z = 0; z < d; ++z) {
                    in[z] = base[z * plane];
                    zeros = zeros && in[z] == 0.0f;
                }
                if (zeros)
                    continue;
                SquaredDistanceLine(in.data(), out.data(), D, static_cast<float>(sz), centre, bound);
                for (size_t z = 0; z < d; ++z)
                    base[z * plane] = out[z];
            }
    });
}

} // namespace caryndel::detail
