#include "caryndel/MLSSegmenter.h"
#include "caryndel/NucleusSize.h"

#include "DistanceTransform.h"
#include "Neighbourhood.h"
#include "ShapeSplit.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace caryndel {

namespace detail {
namespace {

// Morphological reconstruction by dilation of marker under the patch's
// values, 26-connected within the object (marker <= value at every object
// voxel, -1 outside it): a raster pass each way, then a queue for what they
// leave.
void ReconstructByDilation(const ObjectPatch& p, std::vector<int32_t>& marker)
{
    // Outside the object marker and value are both -1: no outside voxel
    // raises a maximum or meets the conditions below, so neighbours need no
    // test of being inside.
    const size_t n = marker.size();
    for (size_t i = 0; i < n; ++i) {
        if (!p.Inside(i))
            continue;
        int32_t m = marker[i];
        for (size_t k = 0; k < 13; ++k) // the neighbours before i in raster order
            m = std::max(m, marker[static_cast<size_t>(static_cast<ptrdiff_t>(i) + p.Offsets[k])]);
        marker[i] = std::min(m, p.Value[i]);
    }
    std::vector<uint32_t> queue;
    for (size_t i = n; i-- > 0;) {
        if (!p.Inside(i))
            continue;
        int32_t m = marker[i];
        for (size_t k = 13; k < 26; ++k)
            m = std::max(m, marker[static_cast<size_t>(static_cast<ptrdiff_t>(i) + p.Offsets[k])]);
        marker[i] = std::min(m, p.Value[i]);
        for (size_t k = 13; k < 26; ++k) {
            const size_t q = static_cast<size_t>(static_cast<ptrdiff_t>(i) + p.Offsets[k]);
            if (marker[q] < marker[i] && marker[q] < p.Value[q]) {
                queue.push_back(static_cast<uint32_t>(i));
                break;
            }
        }
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        const size_t i = queue[head];
        for (const ptrdiff_t o : p.Offsets) {
            const size_t q = static_cast<size_t>(static_cast<ptrdiff_t>(i) + o);
            if (marker[q] < marker[i] && marker[q] != p.Value[q]) {
                marker[q] = std::min(marker[i], p.Value[q]);
                queue.push_back(static_cast<uint32_t>(q));
            }
        }
    }
}

// The h-maxima of the patch's values: the regional maxima (26-connected
// plateaus without a higher neighbour) of raised, the reconstruction of
// max(value - rise, 0) under value. Numbers them 1, 2, ... in the raster
// order of their first voxels where raised equals that marker; number is 0
// elsewhere. Returns how many there are.
int NumberHMaxima(const ObjectPatch& p, const std::vector<int32_t>& raised, int32_t rise, std::vector<int32_t>& number)
{
    const size_t n = raised.size();
    number.assign(n, 0);
    std::vector<uint8_t> seen(n, 0);
    std::vector<uint32_t> plateau;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        // Every regional maximum of a reconstruction holds a voxel where it
        // equals its marker: only those start the search for one.
        if (!p.Inside(i) || seen[i] || raised[i] != std::max(p.Value[i] - rise, 0))
            continue;
        plateau.assign(1, static_cast<uint32_t>(i));
        seen[i] = 1;
        bool maximum = true;
        for (size_t k = 0; k < plateau.size(); ++k)
            p.ForNeighbours(plateau[k], [&](size_t q) {
                if (raised[q] > raised[i])
                    maximum = false;
                else if (raised[q] == raised[i] && !seen[q]) {
                    seen[q] = 1;
                    plateau.push_back(static_cast<uint32_t>(q));
                }
            });
        if (!maximum)
            continue;
        ++count;
        for (const uint32_t q : plateau)
            number[q] = count;
    }
    return count;
}

// Where two parts of an object touch: the height of their common border is
// the largest, over touching voxel pairs, of the lower value of the pair.
using PartBorders = std::map<std::pair<int32_t, int32_t>, int32_t>;

// Floods the object from its numbered markers, highest values first and in
// arrival order among equals: every voxel takes the number of the voxel that
// reached it (a watershed of the marker function without dividing lines).
// Every touching pair of voxels of different parts is met on the way: their
// borders are collected and both voxels marked in edge.
void FloodFromMarkers(const ObjectPatch& p, const std::vector<int32_t>& values, std::vector<int32_t>& number,
                      PartBorders& borders, std::vector<uint8_t>& edge)
{
    int32_t top = 0;
    for (size_t i = 0; i < values.size(); ++i)
        if (p.Inside(i))
            top = std::max(top, values[i]);
    // A voxel is reached once it has a number (markers from the start).
    std::vector<std::vector<uint32_t>> level(static_cast<size_t>(top) + 1);
    for (size_t i = 0; i < values.size(); ++i)
        if (number[i] > 0)
            level[static_cast<size_t>(values[i])].push_back(static_cast<uint32_t>(i));
    borders.clear();
    edge.assign(values.size(), 0);
    // Pairs of parts meet in runs along their border: the last pair's entry
    // is kept at hand (map entries stay where they are).
    std::pair<int32_t, int32_t> lastPair{0, 0};
    int32_t* lastHeight = nullptr;
    for (int32_t v = top; v >= 0; --v) {
        std::vector<uint32_t>& due = level[static_cast<size_t>(v)];
        for (size_t k = 0; k < due.size(); ++k) {
            const size_t i = due[k];
            const int32_t a = number[i];
            p.ForNeighbours(i, [&](size_t q) {
                const int32_t b = number[q];
                if (b > 0) {
                    // A voxel reached earlier keeps its part; a pair of
                    // different parts can only meet here.
                    if (b != a) {
                        const std::pair<int32_t, int32_t> pair = std::minmax(a, b);
                        if (lastHeight == nullptr || pair != lastPair) {
                            lastPair = pair;
                            lastHeight = &borders[pair];
                        }
                        *lastHeight = std::max(*lastHeight, std::min(values[i], values[q]));
                        edge[i] = edge[q] = 1;
                    }
                    return;
                }
                number[q] = a;
                level[static_cast<size_t>(std::min(values[q], v))].push_back(static_cast<uint32_t>(q));
            });
        }
        std::vector<uint32_t>().swap(due);
    }
}

// Joins every part smaller than minVoxels to the neighbouring part it shares
// its highest border with, highest borders first; a small part without
// neighbours is dropped. Renumbers the parts 1..k in the order of their
// first voxels and returns k.
int JoinSmallParts(const std::vector<int32_t>& values, std::vector<int32_t>& number, int parts,
                   const PartBorders& border, double minVoxels)
{
    std::vector<int64_t> size(static_cast<size_t>(parts) + 1, 0);
    for (size_t i = 0; i < values.size(); ++i)
        if (number[i] > 0)
            ++size[static_cast<size_t>(number[i])];
    struct Border {
        int32_t Height, A, B;
    };
    std::vector<Border> borders;
    for (const auto& [pair, height] : border)
        borders.push_back({height, pair.first, pair.second});
    std::sort(borders.begin(), borders.end(), [](const Border& x, const Border& y) {
        return x.Height != y.Height ? x.Height > y.Height : std::make_pair(x.A, x.B) < std::make_pair(y.A, y.B);
    });
    detail::DisjointSets sets;
    sets.Reset(static_cast<size_t>(parts) + 1);
    for (const Border& b : borders) {
        const int32_t ra = sets.Find(b.A), rb = sets.Find(b.B);
        if (ra == rb)
            continue;
        const int64_t sa = size[static_cast<size_t>(ra)], sb = size[static_cast<size_t>(rb)];
        if (static_cast<double>(std::min(sa, sb)) >= minVoxels)
            continue;
        size[static_cast<size_t>(sets.Union(ra, rb))] = sa + sb;
    }
    std::vector<int32_t> renumber(static_cast<size_t>(parts) + 1, 0);
    int count = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (number[i] <= 0)
            continue;
        const int32_t root = sets.Find(number[i]);
        int32_t& r = renumber[static_cast<size_t>(root)];
        if (r == 0)
            r = static_cast<double>(size[static_cast<size_t>(root)]) >= minVoxels ? ++count : -1;
        number[i] = std::max(r, 0);
    }
    return count;
}

using Point = std::array<double, 3>; // z, y, x in um

// The least share of a point set's spread (scatter matrix trace) that any
// cut in two leaves: the halves' centres lie on one line through the
// centre, so the part of the spread a cut removes is at most that along
// the main axis.
double LeastSpreadLeft(double spread, double mainAxisSpread)
{
    return spread > 0.0 ? 1.0 - mainAxisSpread / spread : 1.0;
}

double MainAxisSpread(const cv::Matx33d& scatter)
{
    cv::Matx31d values;
    cv::eigen(scatter, values);
    return values(0);
}

// Whether the points split into two halves within the limits (see
// BisectionLimits); if so, side holds each point's half.
bool SplitsInTwo(const std::vector<Point>& points, double xySpacing, double zSpacing, const BisectionLimits& limits,
                 std::vector<uint8_t>& side)
{
    const size_t n = points.size();
    Point mean{};
    for (const Point& p : points)
        for (size_t a = 0; a < 3; ++a)
            mean[a] += p[a];
    for (double& m : mean)
        m /= static_cast<double>(n);
    cv::Matx33d scatter = cv::Matx33d::zeros();
    for (const Point& p : points)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                scatter(a, b) += (p[static_cast<size_t>(a)] - mean[static_cast<size_t>(a)]) *
                                 (p[static_cast<size_t>(b)] - mean[static_cast<size_t>(b)]);
    const double spread = cv::trace(scatter);
    if (!(spread > 0.0))
        return false;
    cv::Matx31d values;
    cv::Matx33d vectors;
    cv::eigen(scatter, values, vectors);
    if (LeastSpreadLeft(spread, values(0)) > limits.MaximumSpread)
        return false;

    // Lloyd's two-means, from one standard deviation out along the main axis
    // each way.
    const double sd = std::sqrt(std::max(values(0), 0.0) / static_cast<double>(n));
    std::array<Point, 2> centre;
    for (size_t a = 0; a < 3; ++a) {
        centre[0][a] = mean[a] + sd * vectors(0, static_cast<int>(a));
        centre[1][a] = mean[a] - sd * vectors(0, static_cast<int>(a));
    }
    const auto squared = [](const Point& p, const Point& q) {
        return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
    };
    side.assign(n, 0);
    std::array<size_t, 2> count{};
    double within = 0.0;
    for (int iteration = 0; iteration < 100; ++iteration) {
        bool moved = iteration == 0;
        std::array<Point, 2> sum{};
        count = {0, 0};
        within = 0.0;
        for (size_t k = 0; k < n; ++k) {
            const double d0 = squared(points[k], centre[0]), d1 = squared(points[k], centre[1]);
            const uint8_t s = d1 < d0 ? 1 : 0;
            moved = moved || s != side[k];
            side[k] = s;
            within += std::min(d0, d1);
            ++count[s];
            for (size_t a = 0; a < 3; ++a)
                sum[s][a] += points[k][a];
        }
        if (count[0] == 0 || count[1] == 0)
            return false;
        if (!moved)
            break;
        for (size_t h = 0; h < 2; ++h)
            for (size_t a = 0; a < 3; ++a)
                centre[h][a] = sum[h][a] / static_cast<double>(count[h]);
    }
    if (static_cast<double>(std::min(count[0], count[1])) < limits.MinimumPartVoxels ||
        within > limits.MaximumSpread * spread)
        return false;

    // Cross-sections across the axis between the centres, each a slab one
    // voxel thick along it: the narrowest in the middle half of the way
    // against those through the centres.
    Point axis, middle;
    double length = 0.0;
    for (size_t a = 0; a < 3; ++a) {
        axis[a] = centre[1][a] - centre[0][a];
        middle[a] = 0.5 * (centre[0][a] + centre[1][a]);
        length += axis[a] * axis[a];
    }
    length = std::sqrt(length);
    for (double& a : axis)
        a /= length;
    const double slab = std::abs(axis[0]) * zSpacing + (std::abs(axis[1]) + std::abs(axis[2])) * xySpacing;
    const int end = static_cast<int>(std::lround(0.5 * length / slab));
    if (end < 1)
        return false;
    std::vector<size_t> section(static_cast<size_t>(2 * end + 1), 0);
    for (const Point& p : points) {
        const double along = (p[0] - middle[0]) * axis[0] + (p[1] - middle[1]) * axis[1] + (p[2] - middle[2]) * axis[2];
        const long b = std::lround(along / slab);
        if (b >= -end && b <= end)
            ++section[static_cast<size_t>(b + end)];
    }
    size_t waist = section[static_cast<size_t>(end)];
    for (int b = -end / 2; b <= end / 2; ++b)
        waist = std::min(waist, section[static_cast<size_t>(b + end)]);
    const size_t narrower = std::min(section.front(), section.back());
    return static_cast<double>(waist) <= limits.MaximumWaist * static_cast<double>(narrower);
}

// Cuts each of pieces (voxel indices of object's volume, in raster order)
// in two wherever the limits allow, and the halves again, at most maxCuts
// times: a cut leaves one half in the piece's place and appends the other.
// Positions are taken from the object's box, so that a piece's cut does not
// depend on where the object lies. Returns the number of cuts.
int BisectPieces(const ObjectView& object, double xySpacing, double zSpacing, const BisectionLimits& limits,
                 std::vector<std::vector<size_t>>& pieces, int maxCuts)
{
    const size_t plane = static_cast<size_t>(object.W) * static_cast<size_t>(object.H);
    const size_t row = static_cast<size_t>(object.W);
    std::vector<size_t> due;
    for (size_t k = pieces.size(); k-- > 0;)
        due.push_back(k);
    std::vector<Point> points;
    std::vector<uint8_t> side;
    int cuts = 0;
    while (!due.empty() && cuts < maxCuts) {
        const size_t k = due.back();
        due.pop_back();
        if (static_cast<double>(pieces[k].size()) <= limits.MinimumVoxels)
            continue;
        points.resize(pieces[k].size());
        for (size_t j = 0; j < points.size(); ++j) {
            const size_t g = pieces[k][j];
            points[j] = {static_cast<double>(g / plane - static_cast<size_t>(object.Box.Z0)) * zSpacing,
                         static_cast<double>(g % plane / row - static_cast<size_t>(object.Box.Y0)) * xySpacing,
                         static_cast<double>(g % row - static_cast<size_t>(object.Box.X0)) * xySpacing};
        }
        if (!SplitsInTwo(points, xySpacing, zSpacing, limits, side))
            continue;
        ++cuts;
        std::vector<size_t> kept, moved;
        for (size_t j = 0; j < side.size(); ++j)
            (side[j] ? moved : kept).push_back(pieces[k][j]);
        pieces[k].swap(kept);
        pieces.push_back(std::move(moved));
        due.push_back(pieces.size() - 1);
        due.push_back(k);
    }
    return cuts;
}

} // namespace

double BisectionSize(std::vector<int64_t> sizes)
{
    const auto median = sizes.begin() + static_cast<ptrdiff_t>(sizes.size() / 2);
    std::nth_element(sizes.begin(), median, sizes.end());
    return BisectAboveMedian * static_cast<double>(*median);
}

std::vector<PartShape> PartShapes(const ObjectPatch& patch, const std::vector<int32_t>& number, int parts,
                                  double xySpacing, double zSpacing, double maximumSpread)
{
    // Per part: the voxel count, the sums of z, y, x and of their products
    // (patch voxel units).
    std::vector<std::array<double, 10>> sums(static_cast<size_t>(std::max(parts, 0)));
    std::vector<ObjectBox> boxes(sums.size(), ObjectBox{patch.D, patch.H, patch.W, -1, -1, -1});
    for (int z = 0; z < patch.D; ++z)
        for (int y = 0; y < patch.H; ++y)
            for (int x = 0; x < patch.W; ++x) {
                const int32_t p = number[patch.Index(z, y, x)];
                if (p <= 0)
                    continue;
                ObjectBox& box = boxes[static_cast<size_t>(p - 1)];
                box = {std::min(box.Z0, z), std::min(box.Y0, y), std::min(box.X0, x),
                       std::max(box.Z1, z), std::max(box.Y1, y), std::max(box.X1, x)};
                std::array<double, 10>& m = sums[static_cast<size_t>(p - 1)];
                const double zd = z, yd = y, xd = x;
                m[0] += 1.0;
                m[1] += zd;
                m[2] += yd;
                m[3] += xd;
                m[4] += zd * zd;
                m[5] += yd * yd;
                m[6] += xd * xd;
                m[7] += zd * yd;
                m[8] += zd * xd;
                m[9] += yd * xd;
            }
    std::vector<PartShape> shapes;
    shapes.reserve(sums.size());
    for (size_t p = 0; p < sums.size(); ++p) {
        const std::array<double, 10>& m = sums[p];
        const double n = m[0];
        if (n <= 0.0) {
            shapes.push_back({0, false, ObjectBox{0, 0, 0, -1, -1, -1}});
            continue;
        }
        const ObjectBox& box = boxes[p];
        const ObjectBox inVolume{box.Z0 + patch.Z0, box.Y0 + patch.Y0, box.X0 + patch.X0,
                                 box.Z1 + patch.Z0, box.Y1 + patch.Y0, box.X1 + patch.X0};
        const std::array<double, 3> scale{zSpacing, xySpacing, xySpacing};
        const auto co = [&](size_t a, size_t b, size_t product) {
            return (m[product] - m[1 + a] * m[1 + b] / n) * scale[a] * scale[b];
        };
        const cv::Matx33d scatter(co(0, 0, 4), co(0, 1, 7), co(0, 2, 8), co(0, 1, 7), co(1, 1, 5), co(1, 2, 9),
                                  co(0, 2, 8), co(1, 2, 9), co(2, 2, 6));
        const double spread = cv::trace(scatter);
        shapes.push_back({static_cast<int64_t>(n),
                          spread > 0.0 && LeastSpreadLeft(spread, MainAxisSpread(scatter)) <= maximumSpread, inVolume});
    }
    return shapes;
}

int BisectLargeParts(const ObjectView& object, const std::vector<PartShape>& shapes, double xySpacing, double zSpacing,
                     const BisectionLimits& limits, uint16_t* partOf)
{
    int parts = static_cast<int>(shapes.size());
    if (parts >= MostMarkedParts)
        return parts;
    const auto partAt = [&](size_t g) { return static_cast<int32_t>(partOf[g] & ~EdgeBit); };
    // The candidates' voxels (volume indices), in raster order; each is
    // looked for in its own box only (an object's box can be many times a
    // part's).
    std::vector<std::vector<size_t>> voxelsOf;
    for (size_t p = 0; p < shapes.size(); ++p) {
        const PartShape& shape = shapes[p];
        if (!shape.MayBisect || static_cast<double>(shape.Voxels) <= limits.MinimumVoxels)
            continue;
        std::vector<size_t>& voxels = voxelsOf.emplace_back();
        voxels.reserve(static_cast<size_t>(shape.Voxels));
        const ObjectBox& b = shape.Box;
        for (int z = b.Z0; z <= b.Z1; ++z)
            for (int y = b.Y0; y <= b.Y1; ++y)
                for (int x = b.X0; x <= b.X1; ++x) {
                    const size_t g = object.Index(z, y, x);
                    if (object.Labels[g] == object.Label && partAt(g) == static_cast<int32_t>(p + 1))
                        voxels.push_back(g);
                }
    }
    if (voxelsOf.empty())
        return parts;
    std::vector<size_t> changed;
    for (const std::vector<size_t>& v : voxelsOf)
        changed.insert(changed.end(), v.begin(), v.end());

    const size_t candidates = voxelsOf.size();
    const int before = parts;
    parts += BisectPieces(object, xySpacing, zSpacing, limits, voxelsOf, MostMarkedParts - parts);
    for (size_t k = candidates; k < voxelsOf.size(); ++k)
        for (const size_t g : voxelsOf[k])
            partOf[g] = static_cast<uint16_t>(before + 1 + static_cast<int>(k - candidates));
    if (parts == before)
        return parts;
    // Only the bisected parts' voxels can have come to touch another part,
    // or ceased to.
    const size_t plane = static_cast<size_t>(object.W) * static_cast<size_t>(object.H);
    const size_t row = static_cast<size_t>(object.W);
    for (const size_t g : changed) {
        const int32_t part = partAt(g);
        const int z = static_cast<int>(g / plane), y = static_cast<int>(g % plane / row), x = static_cast<int>(g % row);
        const bool touches = VisitBlock3D(object.D, object.H, object.W, z, y, x, [&](int, int, int, size_t n) {
            return object.Labels[n] == object.Label && partAt(n) != part;
        });
        partOf[g] = static_cast<uint16_t>(part | (touches ? EdgeBit : 0));
    }
    return parts;
}

int BisectLargeLabels(int32_t* labels, int W, int H, int D, int largest, double xySpacing, double zSpacing,
                      BisectionLimits limits)
{
    if (largest < 1)
        return 0;
    const std::vector<ObjectBox> boxes = ObjectBoxes(labels, W, H, D, largest);
    const std::vector<int64_t> size = LabelVoxelCounts(labels, D, H, W, largest);
    std::vector<int64_t> sizes;
    for (size_t l = 1; l < size.size(); ++l)
        if (size[l] > 0)
            sizes.push_back(size[l]);
    if (sizes.empty())
        return 0;
    limits.MinimumVoxels = BisectionSize(std::move(sizes));
    std::vector<int32_t> candidates;
    for (size_t l = 1; l < size.size(); ++l)
        if (static_cast<double>(size[l]) > limits.MinimumVoxels)
            candidates.push_back(static_cast<int32_t>(l));

    // Candidates side by side. The halves of candidate c take the numbers
    // largest + 1 + c * MostLabelPieces ...: apart from every other label
    // and from each other, whatever the order; the labels are numbered
    // again afterwards anyway.
    constexpr int MostLabelPieces = 64;
    if (static_cast<int64_t>(candidates.size()) * MostLabelPieces >
        static_cast<int64_t>(std::numeric_limits<int32_t>::max()) - largest)
        return 0; // more candidates than label numbers: far beyond any real stack
    std::vector<int> cuts(candidates.size(), 0);
    cv::parallel_for_(cv::Range(0, static_cast<int>(candidates.size())), [&](const cv::Range& range) {
        std::vector<std::vector<size_t>> pieces;
        for (int c = range.start; c < range.end; ++c) {
            const int32_t label = candidates[static_cast<size_t>(c)];
            const ObjectView object{labels, W, H, D, label, boxes[static_cast<size_t>(label - 1)]};
            pieces.assign(1, {});
            pieces[0].reserve(static_cast<size_t>(size[static_cast<size_t>(label)]));
            for (int z = object.Box.Z0; z <= object.Box.Z1; ++z)
                for (int y = object.Box.Y0; y <= object.Box.Y1; ++y)
                    for (int x = object.Box.X0; x <= object.Box.X1; ++x) {
                        const size_t g = object.Index(z, y, x);
                        if (labels[g] == label)
                            pieces[0].push_back(g);
                    }
            cuts[static_cast<size_t>(c)] =
                BisectPieces(object, xySpacing, zSpacing, limits, pieces, MostLabelPieces - 1);
            for (size_t k = 1; k < pieces.size(); ++k)
                for (const size_t g : pieces[k])
                    labels[g] = largest + 1 + c * MostLabelPieces + static_cast<int>(k - 1);
        }
    });
    int total = 0;
    for (const int n : cuts)
        total += n;
    return total;
}

std::vector<ObjectBox> ObjectBoxes(const int32_t* labels, int W, int H, int D, int objects)
{
    // Groups of sections side by side, merged (minima and maxima, so in any
    // order).
    const ObjectBox empty{D, H, W, -1, -1, -1};
    const auto extend = [](ObjectBox& b, const ObjectBox& o) {
        b = {std::min(b.Z0, o.Z0), std::min(b.Y0, o.Y0), std::min(b.X0, o.X0),
             std::max(b.Z1, o.Z1), std::max(b.Y1, o.Y1), std::max(b.X1, o.X1)};
    };
    std::vector<ObjectBox> boxes(static_cast<size_t>(std::max(objects, 0)), empty);
    std::mutex merge;
    cv::parallel_for_(
        cv::Range(0, D),
        [&](const cv::Range& range) {
            std::vector<ObjectBox> own(boxes.size(), empty);
            for (int z = range.start; z < range.end; ++z)
                for (int y = 0; y < H; ++y) {
                    const int32_t* row =
                        labels + (static_cast<size_t>(z) * static_cast<size_t>(H) + static_cast<size_t>(y)) *
                                     static_cast<size_t>(W);
                    for (int x = 0; x < W;) {
                        x = SkipBackground(row, x, W);
                        if (x == W)
                            break;
                        if (row[x] <= objects)
                            extend(own[static_cast<size_t>(row[x] - 1)], ObjectBox{z, y, x, z, y, x});
                        ++x;
                    }
                }
            const std::lock_guard<std::mutex> lock(merge);
            for (size_t o = 0; o < own.size(); ++o)
                extend(boxes[o], own[o]);
        },
        std::max(cv::getNumThreads(), 1));
    return boxes;
}

ShapeSplitSizes ShapeSplitSizesFor(double d, double xySpacing, double zSpacing, double thickness)
{
    const double t = thickness;
    const double nucleus = t < d ? Pi * (d * d / 4.0 * t - t * t * t / 12.0) : (Pi / 6.0) * d * d * d;
    return {d / 6.0, static_cast<int32_t>(std::lround(d / 24.0 * DistanceSteps)),
            nucleus / 6.0 / (xySpacing * xySpacing * zSpacing)};
}

bool MarkerFunction(const ObjectView& object, const uint16_t* brightness, double xySpacing, double zSpacing,
                    double minimumVoxels, ObjectPatch& patch, std::vector<float>& distance)
{
    const ObjectBox& b = object.Box;
    patch.Reset(b.Z0, b.Y0, b.X0, b.Z1, b.Y1, b.X1);
    // Every object voxel's nearest outside voxel lies inside the patch (its
    // margin is outside the object). Margin voxels beyond the volume are not
    // measured to: the volume's border is no object border.
    distance.assign(patch.Value.size(), 0.0f);
    if (b.Z0 == 0 || b.Y0 == 0 || b.X0 == 0 || b.Z1 + 1 == object.D || b.Y1 + 1 == object.H || b.X1 + 1 == object.W)
        for (int z = 0; z < patch.D; ++z)
            for (int y = 0; y < patch.H; ++y)
                for (int x = 0; x < patch.W; ++x) {
                    const int vz = z + patch.Z0, vy = y + patch.Y0, vx = x + patch.X0;
                    if (vz < 0 || vy < 0 || vx < 0 || vz >= object.D || vy >= object.H || vx >= object.W)
                        distance[patch.Index(z, y, x)] = DistanceInfinity;
                }
    uint16_t brightest = 1;
    size_t count = 0;
    object.ForVoxels(patch, [&](size_t g, size_t i) {
        ++count;
        brightest = std::max(brightest, brightness[g]);
        distance[i] = DistanceInfinity;
        patch.Value[i] = 0;
    });
    if (static_cast<double>(count) < minimumVoxels)
        return false;
    SquaredDistanceTransform(distance, patch.D, patch.H, patch.W, zSpacing, xySpacing, xySpacing, false);
    object.ForVoxels(patch, [&](size_t g, size_t i) {
        const double relative = static_cast<double>(brightness[g]) / brightest;
        patch.Value[i] = static_cast<int32_t>(
            std::lround(std::sqrt(static_cast<double>(distance[i])) * DistanceSteps * std::sqrt(relative)));
    });
    return true;
}

int SplitIntoParts(const ObjectPatch& patch, int32_t minimumRise, double minimumPartVoxels,
                   std::vector<int32_t>& number, std::vector<uint8_t>& edge, std::vector<int32_t>& raised)
{
    // The h-maxima: the peaks that rise at least the minimum rise above the
    // way to a higher one.
    raised.resize(patch.Value.size());
    for (size_t i = 0; i < raised.size(); ++i)
        raised[i] = patch.Inside(i) ? std::max(patch.Value[i] - minimumRise, 0) : -1;
    ReconstructByDilation(patch, raised);
    int parts = NumberHMaxima(patch, raised, minimumRise, number);
    if (parts > 1) {
        PartBorders borders;
        FloodFromMarkers(patch, patch.Value, number, borders, edge);
        return JoinSmallParts(patch.Value, number, parts, borders, minimumPartVoxels);
    }
    for (size_t i = 0; i < number.size(); ++i)
        number[i] = patch.Inside(i) ? 1 : 0;
    edge.assign(number.size(), 0);
    return 1;
}

void MarkParts(const ObjectView& object, const ObjectPatch& patch, const std::vector<int32_t>& number,
               const std::vector<uint8_t>& edge, int parts, uint16_t* partOf)
{
    const bool whole = parts > MostMarkedParts;
    object.ForVoxels(patch, [&](size_t g, size_t i) {
        const int32_t part = number[i];
        if (part <= 0) {
            partOf[g] = 0;
            return;
        }
        // edge may also mark voxels whose neighbouring part was joined to
        // theirs since.
        bool touches = false;
        if (!whole && edge[i])
            patch.ForNeighbours(i, [&](size_t q) { touches = touches || number[q] != part; });
        partOf[g] = whole ? 1 : static_cast<uint16_t>(part | (touches ? EdgeBit : 0));
    });
}

} // namespace detail

bool MLSSegmenter::BisectGrownNuclei()
{
    // After the growth a nucleus's outline is its own: two nuclei that one
    // seed grew into show their waist more clearly than the detected object
    // did, so the limit on it is looser here.
    detail::BisectionLimits limits{0.0, FragmentVolume / (XYSpacing * XYSpacing * ZSpacing)};
    limits.MaximumWaist = detail::GrownNucleusWaist;
    if (detail::BisectLargeLabels(LabelVolume.data(), Width, Height, Depth, LargestLabel(), XYSpacing, ZSpacing,
                                  limits) == 0)
        return false;
    NumberComponents(true, std::max(CellVolume, FragmentVolume));
    return true;
}

std::vector<uint16_t> MLSSegmenter::SmoothedBrightness(double sigma, const std::vector<cv::Rect>& objects,
                                                       bool everyVoxel) const
{
    // Gaussian of sigma um: within each section by OpenCV, then along z at
    // the objects' voxels (or at all). Values in 1/16 grey levels.
    const size_t voxels = VoxelCount();
    std::vector<uint16_t> out(voxels);
    const double sxy = sigma / XYSpacing, sz = sigma / ZSpacing;
    const size_t w = static_cast<size_t>(Width), plane = w * static_cast<size_t>(Height);
    const int radius = std::min(Depth - 1, static_cast<int>(std::ceil(3.0 * sz)));
    // A section is smoothed only where the objects within the z kernel's
    // reach lie. The rectangle is a view into the whole section, so the
    // filter reads the pixels around it as it would over the whole section.
    std::vector<cv::Rect> needed(static_cast<size_t>(Depth));
    for (int z = 0; z < Depth; ++z)
        for (int k = -radius; k <= radius; ++k)
            needed[static_cast<size_t>(std::clamp(z + k, 0, Depth - 1))] |= objects[static_cast<size_t>(z)];
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        cv::Mat grey, blurred;
        for (int z = range.start; z < range.end; ++z) {
            const cv::Rect& r = needed[static_cast<size_t>(z)];
            if (r.empty())
                continue;
            Slices[static_cast<size_t>(z)].convertTo(grey, CV_32F);
            cv::GaussianBlur(grey(r), blurred, cv::Size(0, 0), sxy, sxy, cv::BORDER_REPLICATE);
            cv::Mat target(Height, Width, CV_16U, out.data() + static_cast<size_t>(z) * plane);
            cv::Mat into = target(r);
            blurred.convertTo(into, CV_16U, detail::BrightnessSteps);
        }
    });
    if (radius < 1)
        return out;
    std::vector<float> kernel(static_cast<size_t>(2 * radius + 1));
    float sum = 0.0f;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel[static_cast<size_t>(k + radius)] = static_cast<float>(std::exp(-0.5 * k * k / (sz * sz)));
    for (float& k : kernel)
        k /= sum;
    if (everyVoxel) {
        // Whole sections at a time: a weighted sum of the neighbouring
        // sections (replicated borders), vectorised by OpenCV.
        std::vector<uint16_t> along(voxels);
        cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
            // The sections within reach in float, each converted once: slot
            // s % (2 radius + 1) holds section s.
            const int slots = 2 * radius + 1;
            std::vector<cv::Mat> cached(static_cast<size_t>(slots));
            std::vector<int> holds(static_cast<size_t>(slots), -1);
            const auto section = [&](int s) -> const cv::Mat& {
                const size_t slot = static_cast<size_t>(s % slots);
                if (holds[slot] != s) {
                    cv::Mat(Height, Width, CV_16U, out.data() + static_cast<size_t>(s) * plane)
                        .convertTo(cached[slot], CV_32F);
                    holds[slot] = s;
                }
                return cached[slot];
            };
            cv::Mat sum;
            for (int z = range.start; z < range.end; ++z) {
                sum = cv::Mat::zeros(Height, Width, CV_32F);
                for (int k = -radius; k <= radius; ++k)
                    cv::scaleAdd(section(std::clamp(z + k, 0, Depth - 1)), kernel[static_cast<size_t>(k + radius)], sum,
                                 sum);
                sum.convertTo(cv::Mat(Height, Width, CV_16U, along.data() + static_cast<size_t>(z) * plane), CV_16U);
            }
        });
        return along;
    }
    // Along z one row of every section at a time (replicated borders).
    const size_t d = static_cast<size_t>(Depth);
    cv::parallel_for_(cv::Range(0, Height), [&](const cv::Range& range) {
        std::vector<float> rows(d * w);
        for (int y = range.start; y < range.end; ++y) {
            for (size_t z = 0; z < d; ++z) {
                const uint16_t* row = out.data() + z * plane + static_cast<size_t>(y) * w;
                std::copy(row, row + w, rows.begin() + static_cast<ptrdiff_t>(z * w));
            }
            for (int z = 0; z < Depth; ++z) {
                uint16_t* row = out.data() + static_cast<size_t>(z) * plane + static_cast<size_t>(y) * w;
                const int32_t* labels =
                    LabelVolume.data() + static_cast<size_t>(z) * plane + static_cast<size_t>(y) * w;
                for (size_t x = 0; x < w; ++x) {
                    if (labels[x] < 1)
                        continue; // only the objects' voxels are read
                    float v = 0.0f;
                    for (int k = -radius; k <= radius; ++k)
                        v += kernel[static_cast<size_t>(k + radius)] *
                             rows[static_cast<size_t>(std::clamp(z + k, 0, Depth - 1)) * w + x];
                    row[x] = static_cast<uint16_t>(std::min(v + 0.5f, 65535.0f));
                }
            }
        }
    });
    return out;
}

void MLSSegmenter::SplitObjectsByShape()
{
    const bool estimate = NucleusDiameter == AutoNucleusDiameter;
    const auto um = [](double v) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << v << " um";
        return text.str();
    };
    if (!(XYSpacing > 0.0 && ZSpacing > 0.0))
        throw std::invalid_argument("shape seeds need the voxel size in x/y and in z (here x/y " + um(XYSpacing) +
                                    ", z " + um(ZSpacing) + ")");
    if (!(estimate || NucleusDiameter > 0.0))
        throw std::invalid_argument("shape seeds need a positive nucleus diameter, or the estimated one (here " +
                                    um(NucleusDiameter) + ")");
    EstimatedNucleusDiameter = 0.0;
    double d = NucleusDiameter;
    if (estimate) {
        // Without objects nothing is split and the diameter is never used.
        d = SegmentationParameters{}.NucleusDiameter;
        if (LabelCount > 1) {
            EstimatedNucleusDiameter =
                EstimateNucleusDiameter(LabelVolume.data(), Width, Height, Depth, LabelCount, XYSpacing, ZSpacing)
                    .Diameter;
            d = EstimatedNucleusDiameter;
        }
    }
    SplitDiameter = d;
    const detail::ShapeSplitSizes sizes = detail::ShapeSplitSizesFor(d, XYSpacing, ZSpacing, Depth * ZSpacing);

    // Per voxel of an object, once its object is split: its part, marked
    // where it touches another (detail::MarkParts).
    const size_t voxels = VoxelCount();
    const size_t plane = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    std::vector<uint16_t> partOf(voxels, 0);
    const int objects = std::max(LabelCount - 1, 0);
    const std::vector<detail::ObjectBox> boxes = detail::ObjectBoxes(LabelVolume.data(), Width, Height, Depth, objects);
    std::vector<cv::Rect> objectsIn(static_cast<size_t>(Depth));
    for (const detail::ObjectBox& b : boxes)
        for (int z = b.Z0; z <= b.Z1; ++z) // none for an empty box
            objectsIn[static_cast<size_t>(z)] |= cv::Rect(b.X0, b.Y0, b.X1 - b.X0 + 1, b.Y1 - b.Y0 + 1);
    const std::vector<uint16_t> brightness = SmoothedBrightness(sizes.BrightnessSigma, objectsIn);

    // Objects are split side by side: each reads the labels (unchanged
    // here) and writes only the entries of its own voxels in partOf. Parts
    // well above the median part's size may be two nuclei side by side; once
    // all are known those are bisected where their shape says so.
    const double maximumSpread = detail::BisectionLimits{}.MaximumSpread;
    std::vector<std::vector<detail::PartShape>> partShapes(static_cast<size_t>(objects));
    cv::parallel_for_(cv::Range(0, objects), [&](const cv::Range& range) {
        detail::ObjectPatch patch;
        std::vector<float> distance;
        std::vector<int32_t> raised, number;
        std::vector<uint8_t> edge;
        for (int o = range.start; o < range.end; ++o) {
            const detail::ObjectView object{LabelVolume.data(),           Width, Height, Depth, o + 1,
                                            boxes[static_cast<size_t>(o)]};
            if (object.Box.Empty())
                continue;
            if (!detail::MarkerFunction(object, brightness.data(), XYSpacing, ZSpacing, sizes.MinimumPartVoxels, patch,
                                        distance))
                continue; // too small for a nucleus: no seed
            const int parts =
                detail::SplitIntoParts(patch, sizes.MinimumRise, sizes.MinimumPartVoxels, number, edge, raised);
            detail::MarkParts(object, patch, number, edge, parts, partOf.data());
            partShapes[static_cast<size_t>(o)] =
                detail::PartShapes(patch, number, parts, XYSpacing, ZSpacing, maximumSpread);
        }
    });
    std::vector<int64_t> allSizes;
    for (const std::vector<detail::PartShape>& shapes : partShapes)
        for (const detail::PartShape& shape : shapes)
            allSizes.push_back(shape.Voxels);
    if (!allSizes.empty()) {
        const detail::BisectionLimits limits{detail::BisectionSize(std::move(allSizes)), sizes.MinimumPartVoxels};
        cv::parallel_for_(cv::Range(0, objects), [&](const cv::Range& range) {
            for (int o = range.start; o < range.end; ++o) {
                const detail::ObjectView object{LabelVolume.data(),           Width, Height, Depth, o + 1,
                                                boxes[static_cast<size_t>(o)]};
                detail::BisectLargeParts(object, partShapes[static_cast<size_t>(o)], XYSpacing, ZSpacing, limits,
                                         partOf.data());
            }
        });
    }
    // Part numbers repeat between objects, whose voxels never touch; the
    // numbering that follows makes every seed's label unique.
    cv::parallel_for_(cv::Range(0, Depth), [&](const cv::Range& range) {
        for (size_t i = static_cast<size_t>(range.start) * plane; i < static_cast<size_t>(range.end) * plane; ++i)
            LabelVolume[i] = LabelVolume[i] > 0 && detail::SeedOf(partOf[i]) > 0 ? detail::SeedOf(partOf[i]) : -2;
    });

    // Pieces that the growth leaves smaller than the smallest part are no
    // nuclei either: post-processing removes them with the small objects.
    // The seeds include dim nuclei, whose voxels may lie below the
    // region-growing threshold of all objects together: as a floor it would
    // shrink them away. Their own thresholds decide; the floor drops to
    // three background deviations above the background.
    RegionGrowingThreshold = std::min(RegionGrowingThreshold, BackgroundMean + 3.0 * BackgroundStdDev);
    FragmentVolume = sizes.MinimumPartVoxels * XYSpacing * XYSpacing * ZSpacing;
}

} // namespace caryndel
