#include "caryndel/PreviewPicture.h"

#include "caryndel/AtomicFile.h"
#include "caryndel/StackError.h"

#include "CFormat.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/core/utility.hpp>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace caryndel {
namespace {

constexpr int Margin = 10;
constexpr int Gap = 10;
// Small stacks are enlarged by a whole factor (at most MaxEnlargement)
// towards this width, so that the label numbers have room.
constexpr int EnlargeTowards = 1000;
constexpr int MaxEnlargement = 4;
// Captions are legible from this width on, whatever the stack's size.
constexpr int MinContentWidth = 600;

constexpr int CaptionFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double CaptionScale = 0.5;
constexpr int CaptionLineHeight = 20;
constexpr int SectionCaptionHeight = 18;
constexpr int LabelFont = cv::FONT_HERSHEY_PLAIN;
constexpr double LabelScale = 0.8;

const cv::Scalar BackgroundColour(40, 40, 40);
const cv::Scalar TextColour(235, 235, 235);

// The percentiles the display range is taken from, in thousandths.
constexpr int64_t LowPermille = 1;
constexpr int64_t HighPermille = 999;

void CheckInput(const PreviewInput& in)
{
    in.Volume.Require("preview picture");
    const LabelVolumeRef& v = in.Volume;
    if (!in.Sections || in.Sections->size() != static_cast<size_t>(v.Depth))
        throw std::invalid_argument("preview picture: " + std::to_string(in.Sections ? in.Sections->size() : 0) +
                                    " sections for a volume of depth " + std::to_string(v.Depth));
    for (const cv::Mat& s : *in.Sections)
        if (s.type() != CV_8UC1 || s.cols != v.Width || s.rows != v.Height)
            throw std::invalid_argument("preview picture: sections must be 8-bit " + std::to_string(v.Width) + " x " +
                                        std::to_string(v.Height));
}

// Pixels per voxel of the projection: a whole enlargement for small stacks,
// else at most 1 and within PreviewMaxSide less the margins.
double ProjectionScaleFor(int width, int height)
{
    const int side = std::max(width, height);
    const int enlarge = std::min(MaxEnlargement, EnlargeTowards / side);
    if (enlarge >= 2 && side * enlarge <= PreviewMaxSide - 2 * Margin)
        return enlarge;
    return std::min(1.0, static_cast<double>(PreviewMaxSide - 2 * Margin) / side);
}

int PanelSide(int voxels, double scale)
{
    return std::max(1, static_cast<int>(std::floor(voxels * scale)));
}

// The voxel a panel pixel shows: the one under the pixel's centre.
inline int SourceOf(int pixel, int voxels, int panel)
{
    return static_cast<int>((2 * static_cast<int64_t>(pixel) + 1) * voxels / (2 * static_cast<int64_t>(panel)));
}

std::string Printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c < 32 || c > 126)
            c = '?';
    return out;
}

int TextWidth(const std::string& text)
{
    int baseline = 0;
    return cv::getTextSize(text, CaptionFont, CaptionScale, 1, &baseline).width;
}

// Greedy wrap at spaces; a word wider than the line stands alone.
std::vector<std::string> WrapCaption(const std::string& text, int width)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(Printable(text));
    std::string word;
    while (words >> word) {
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && TextWidth(longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The counts of every 8-bit value of one section.
std::array<int64_t, 256> Histogram(const cv::Mat& s)
{
    // Four counts per value, so that neighbouring equal pixels do not wait
    // for each other.
    std::array<std::array<uint32_t, 256>, 4> counts{};
    for (int y = 0; y < s.rows; ++y) {
        const uint8_t* row = s.ptr<uint8_t>(y);
        int x = 0;
        for (; x + 4 <= s.cols; x += 4) {
            ++counts[0][row[x]];
            ++counts[1][row[x + 1]];
            ++counts[2][row[x + 2]];
            ++counts[3][row[x + 3]];
        }
        for (; x < s.cols; ++x)
            ++counts[0][row[x]];
    }
    std::array<int64_t, 256> histogram{};
    for (int v = 0; v < 256; ++v)
        histogram[v] = int64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
    return histogram;
}

// The lowest 8-bit values at or above which fall the low and high
// percentiles of all sections; high > low.
std::array<int, 2> DisplayRange(const SliceStack& sections)
{
    std::vector<std::array<int64_t, 256>> perSection(sections.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(sections.size())), [&](const cv::Range& range) {
        for (int z = range.start; z < range.end; ++z)
            perSection[static_cast<size_t>(z)] = Histogram(sections[static_cast<size_t>(z)]);
    });
    std::array<int64_t, 256> histogram{};
    int64_t total = 0;
    for (size_t z = 0; z < sections.size(); ++z) {
        for (int v = 0; v < 256; ++v)
            histogram[v] += perSection[z][v];
        total += static_cast<int64_t>(sections[z].rows) * sections[z].cols;
    }
    const auto level = [&](int64_t permille) {
        int64_t below = 0;
        for (int v = 0; v < 256; ++v) {
            below += histogram[v];
            if (below * 1000 >= permille * total)
                return v;
        }
        return 255;
    };
    int low = level(LowPermille);
    int high = level(HighPermille);
    if (high <= low) {
        low = std::min(low, 254);
        high = low + 1;
    }
    return {low, high};
}

cv::Mat ContrastTable(int low, int high)
{
    cv::Mat table(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) {
        const int stretched = ((v - low) * 510 + (high - low)) / (2 * (high - low)); // rounded
        table.at<uint8_t>(v) = static_cast<uint8_t>(std::clamp(v <= low ? 0 : stretched, 0, 255));
    }
    return table;
}

// image (8-bit grey, voxels) contrast-stretched, scaled to the panel and
// copied into it as grey BGR: area averaging when smaller, whole pixels
// repeated when larger.
void PaintIntensities(const cv::Mat& image, const cv::Mat& table, cv::Mat panel)
{
    cv::Mat stretched, scaled, colour;
    cv::LUT(image, table, stretched);
    if (panel.cols == image.cols && panel.rows == image.rows)
        scaled = stretched;
    else
        cv::resize(stretched, scaled, panel.size(), 0, 0, panel.cols < image.cols ? cv::INTER_AREA : cv::INTER_NEAREST);
    cv::cvtColor(scaled, colour, cv::COLOR_GRAY2BGR);
    colour.copyTo(panel);
}

struct Box {
    int MinX, MinY, MaxX, MaxY;
    bool Found = false;
    int Width() const { return MaxX - MinX + 1; }
    int Height() const { return MaxY - MinY + 1; }
};

// Rows are shared out among threads in bands of y: whatever a band
// computes belongs to its rows alone, so the results do not depend on the
// number of threads.
constexpr int RowBands = 8;

// Calls onRun(band, label, y, x0, x1) for every run x0 ... x1 of one object
// label along a row, the rows of a band in z, y order, the bands side by
// side.
template <typename OnRun> void ForEachLabelRun(const LabelVolumeRef& v, OnRun onRun)
{
    const int bands = std::min(RowBands, v.Height);
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& range) {
            for (int band = range.start; band < range.end; ++band) {
                const int y0 = band * v.Height / bands, y1 = (band + 1) * v.Height / bands;
                for (int z = 0; z < v.Depth; ++z)
                    for (int y = y0; y < y1; ++y) {
                        const int32_t* row = v.Labels + v.Index(z, y, 0);
                        for (int x = 0; x < v.Width;) {
                            const int32_t l = row[x];
                            if (l <= 0 || l >= v.LabelCount) {
                                ++x;
                                continue;
                            }
                            int end = x + 1;
                            while (end < v.Width && row[end] == l)
                                ++end;
                            onRun(band, l, y, x, end - 1);
                            x = end;
                        }
                    }
            }
        },
        bands);
}

std::vector<Box> LabelBoxes(const LabelVolumeRef& v)
{
    std::vector<std::vector<Box>> perBand(static_cast<size_t>(RowBands));
    for (std::vector<Box>& boxes : perBand)
        boxes.resize(static_cast<size_t>(v.LabelCount));
    ForEachLabelRun(v, [&](int band, int32_t l, int y, int x0, int x1) {
        Box& b = perBand[static_cast<size_t>(band)][static_cast<size_t>(l)];
        if (!b.Found) {
            b = {x0, y, x1, y, true};
            return;
        }
        b.MinX = std::min(b.MinX, x0);
        b.MaxX = std::max(b.MaxX, x1);
        b.MinY = std::min(b.MinY, y);
        b.MaxY = std::max(b.MaxY, y);
    });
    std::vector<Box> boxes = std::move(perBand[0]);
    for (size_t band = 1; band < perBand.size(); ++band)
        for (size_t l = 0; l < boxes.size(); ++l) {
            const Box& p = perBand[band][l];
            Box& b = boxes[l];
            if (!p.Found)
                continue;
            if (!b.Found) {
                b = p;
                continue;
            }
            b = {std::min(b.MinX, p.MinX), std::min(b.MinY, p.MinY), std::max(b.MaxX, p.MaxX), std::max(b.MaxY, p.MaxY),
                 true};
        }
    return boxes;
}

// The projection along z of every label first ... last - 1 within its box
// (1 where the label is), made in one walk over the volume. A mask row
// belongs to one row band, so the bands never write the same bytes.
std::vector<cv::Mat> Projections(const LabelVolumeRef& v, const std::vector<Box>& boxes, int32_t first, int32_t last)
{
    std::vector<cv::Mat> masks(static_cast<size_t>(last - first));
    for (int32_t l = first; l < last; ++l) {
        const Box& b = boxes[static_cast<size_t>(l)];
        if (b.Found)
            masks[static_cast<size_t>(l - first)] = cv::Mat::zeros(b.Height(), b.Width(), CV_8U);
    }
    ForEachLabelRun(v, [&](int, int32_t l, int y, int x0, int x1) {
        if (l < first || l >= last)
            return;
        const Box& b = boxes[static_cast<size_t>(l)];
        std::fill_n(masks[static_cast<size_t>(l - first)].ptr<uint8_t>(y - b.MinY) + (x0 - b.MinX), x1 - x0 + 1,
                    uint8_t{1});
    });
    return masks;
}

void PutPixel(cv::Mat& panel, int u, int v, const cv::Vec3b& colour)
{
    if (u >= 0 && v >= 0 && u < panel.cols && v < panel.rows)
        panel.at<cv::Vec3b>(v, u) = colour;
}

// The panel pixel under the centre of a label's box.
cv::Point BoxCentre(const Box& b, const LabelVolumeRef& v, const cv::Mat& panel)
{
    const auto at = [](int low, int high, int voxels, int pixels) {
        return std::min(pixels - 1, static_cast<int>((static_cast<int64_t>(low) + high + 1) * pixels / (2 * voxels)));
    };
    return {at(b.MinX, b.MaxX, v.Width, panel.cols), at(b.MinY, b.MaxY, v.Height, panel.rows)};
}

// Marks the pixels of inside (1 = in, with a one-pixel frame of 0) that have
// a 4-neighbour outside, at panel pixel (u0 + i - 1, v0 + j - 1).
void DrawMaskOutline(const cv::Mat& inside, int u0, int v0, const cv::Vec3b& colour, cv::Mat& panel)
{
    for (int j = 1; j + 1 < inside.rows; ++j) {
        const uint8_t* above = inside.ptr<uint8_t>(j - 1);
        const uint8_t* row = inside.ptr<uint8_t>(j);
        const uint8_t* below = inside.ptr<uint8_t>(j + 1);
        for (int i = 1; i + 1 < inside.cols; ++i)
            if (row[i] && !(row[i - 1] && row[i + 1] && above[i] && below[i]))
                PutPixel(panel, u0 + i - 1, v0 + j - 1, colour);
    }
}

// The outline of label's projection (mask, over its box b), drawn after
// scaling. A label whose projection covers no panel pixel's centre shows as
// the one pixel at its box's centre.
void DrawProjectedOutline(const LabelVolumeRef& v, int32_t label, const Box& b, const cv::Mat& mask, cv::Mat& panel)
{
    // The panel pixels around the box, with a frame of 0.
    const int u0 = std::max(0, static_cast<int>(static_cast<int64_t>(b.MinX) * panel.cols / v.Width) - 1);
    const int u1 = std::min(panel.cols, static_cast<int>(static_cast<int64_t>(b.MaxX + 1) * panel.cols / v.Width) + 2);
    const int v0 = std::max(0, static_cast<int>(static_cast<int64_t>(b.MinY) * panel.rows / v.Height) - 1);
    const int v1 = std::min(panel.rows, static_cast<int>(static_cast<int64_t>(b.MaxY + 1) * panel.rows / v.Height) + 2);
    cv::Mat inside = cv::Mat::zeros(v1 - v0 + 2, u1 - u0 + 2, CV_8U);
    bool any = false;
    for (int pv = v0; pv < v1; ++pv) {
        const int sy = SourceOf(pv, v.Height, panel.rows);
        if (sy < b.MinY || sy > b.MaxY)
            continue;
        const uint8_t* source = mask.ptr<uint8_t>(sy - b.MinY);
        uint8_t* out = inside.ptr<uint8_t>(pv - v0 + 1);
        for (int pu = u0; pu < u1; ++pu) {
            const int sx = SourceOf(pu, v.Width, panel.cols);
            if (sx >= b.MinX && sx <= b.MaxX && source[sx - b.MinX]) {
                out[pu - u0 + 1] = 1;
                any = true;
            }
        }
    }
    const cv::Vec3b colour = PreviewColour(label);
    if (any) {
        DrawMaskOutline(inside, u0, v0, colour, panel);
    } else {
        const cv::Point c = BoxCentre(b, v, panel);
        PutPixel(panel, c.x, c.y, colour);
    }
}

// Every label's projected outline, in label order. The projections are made
// for as many labels at a time as fit in ProjectionBudget bytes.
void DrawProjectedOutlines(const LabelVolumeRef& v, const std::vector<Box>& boxes, cv::Mat& panel)
{
    constexpr int64_t ProjectionBudget = int64_t{64} << 20;
    for (int32_t first = 1; first < v.LabelCount;) {
        int32_t last = first;
        int64_t bytes = 0;
        do {
            const Box& b = boxes[static_cast<size_t>(last)];
            if (b.Found)
                bytes += int64_t{b.Width()} * b.Height();
            ++last;
        } while (last < v.LabelCount && bytes < ProjectionBudget);
        const std::vector<cv::Mat> masks = Projections(v, boxes, first, last);
        for (int32_t l = first; l < last; ++l)
            if (boxes[static_cast<size_t>(l)].Found)
                DrawProjectedOutline(v, l, boxes[static_cast<size_t>(l)], masks[static_cast<size_t>(l - first)], panel);
        first = last;
    }
}

// The outlines of the nuclei cut by section z: the panel pixels whose label
// differs from a 4-neighbour's (or that touch the panel's edge).
void DrawSectionOutlines(const LabelVolumeRef& v, int z, cv::Mat& panel)
{
    cv::Mat labels(panel.rows + 2, panel.cols + 2, CV_32S, cv::Scalar(0));
    std::vector<int> sourceX(static_cast<size_t>(panel.cols));
    for (int u = 0; u < panel.cols; ++u)
        sourceX[static_cast<size_t>(u)] = SourceOf(u, v.Width, panel.cols);
    for (int pv = 0; pv < panel.rows; ++pv) {
        const int32_t* row = v.Labels + v.Index(z, SourceOf(pv, v.Height, panel.rows), 0);
        int32_t* out = labels.ptr<int32_t>(pv + 1) + 1;
        for (int u = 0; u < panel.cols; ++u) {
            const int32_t l = row[sourceX[static_cast<size_t>(u)]];
            out[u] = l > 0 && l < v.LabelCount ? l : 0;
        }
    }
    for (int j = 1; j <= panel.rows; ++j) {
        const int32_t* above = labels.ptr<int32_t>(j - 1);
        const int32_t* row = labels.ptr<int32_t>(j);
        const int32_t* below = labels.ptr<int32_t>(j + 1);
        for (int i = 1; i <= panel.cols; ++i) {
            const int32_t l = row[i];
            if (l != 0 && (row[i - 1] != l || row[i + 1] != l || above[i] != l || below[i] != l))
                panel.at<cv::Vec3b>(j - 1, i - 1) = PreviewColour(l);
        }
    }
}

// Label numbers in white on a black rim, centred on their nuclei's boxes,
// clipped to the panel.
void DrawLabelNumbers(const LabelVolumeRef& v, const std::vector<Box>& boxes, cv::Mat& panel)
{
    for (const bool rim : {true, false})
        for (int32_t label = 1; label < v.LabelCount; ++label) {
            const Box& b = boxes[static_cast<size_t>(label)];
            if (!b.Found)
                continue;
            const std::string text = std::to_string(label);
            int baseline = 0;
            const cv::Size size = cv::getTextSize(text, LabelFont, LabelScale, 1, &baseline);
            const cv::Point centre = BoxCentre(b, v, panel);
            const cv::Point origin(centre.x - size.width / 2, centre.y + size.height / 2);
            if (rim)
                cv::putText(panel, text, origin, LabelFont, LabelScale, cv::Scalar(0, 0, 0), 3, cv::LINE_8);
            else
                cv::putText(panel, text, origin, LabelFont, LabelScale, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
        }
}

std::string RangeText(double min, double max, int low, int high)
{
    detail::CLocaleScope c;
    char text[128];
    std::snprintf(text, sizeof text, "display %.6g to %.6g (0.1 to 99.9 %%)", min + (max - min) * low / 255.0,
                  min + (max - min) * high / 255.0);
    return text;
}

} // namespace

PreviewLayout LayOutPreview(const PreviewInput& input)
{
    CheckInput(input);
    const LabelVolumeRef& v = input.Volume;
    PreviewLayout layout;
    const int limit = PreviewMaxSide - 2 * Margin;
    layout.ProjectionScale = ProjectionScaleFor(v.Width, v.Height);
    const int pw = PanelSide(v.Width, layout.ProjectionScale), ph = PanelSide(v.Height, layout.ProjectionScale);

    const int n = std::min(PreviewSections, v.Depth);
    for (int i = 0; i < n; ++i)
        layout.SectionZ.push_back((2 * i + 1) * v.Depth / (2 * n)); // the middle of n equal slabs
    double r = std::min(layout.ProjectionScale, static_cast<double>(limit - (n - 1) * Gap) / (n * v.Width));
    if (r >= 1.0)
        r = std::floor(r);
    layout.SectionScale = r;
    const int sw = PanelSide(v.Width, r), sh = PanelSide(v.Height, r);
    const int rowWidth = n * sw + (n - 1) * Gap;
    const int content = std::max({pw, rowWidth, MinContentWidth});

    std::string caption = input.Caption;
    const std::array<int, 2> range = DisplayRange(*input.Sections);
    layout.DisplayLow = range[0];
    layout.DisplayHigh = range[1];
    caption += (caption.empty() ? "" : "; ") + RangeText(input.Min, input.Max, range[0], range[1]);
    layout.CaptionLines = WrapCaption(caption, content);

    int y = Margin + static_cast<int>(layout.CaptionLines.size()) * CaptionLineHeight + Gap / 2;
    layout.Projection = cv::Rect(Margin, y, pw, ph);
    y += ph + Gap;
    for (int i = 0; i < n; ++i)
        layout.SectionPanels.emplace_back(Margin + i * (sw + Gap), y, sw, sh);
    y += sh + SectionCaptionHeight + Margin;
    layout.Picture = cv::Size(content + 2 * Margin, y);
    return layout;
}

cv::Vec3b PreviewColour(int32_t label)
{
    // Hues a golden angle apart; full value, high saturation, so that no
    // colour is grey.
    const double hue = std::fmod(static_cast<double>(label) * 0.6180339887498949, 1.0) * 6.0;
    const int sector = static_cast<int>(hue) % 6;
    const double f = hue - std::floor(hue);
    const double s = 0.85;
    const auto byte = [](double c) { return static_cast<uint8_t>(std::lround(c * 255.0)); };
    const uint8_t p = byte(1.0 - s), q = byte(1.0 - s * f), t = byte(1.0 - s * (1.0 - f)), full = 255;
    uint8_t r = 0, g = 0, b = 0;
    switch (sector) {
    case 0:
        r = full, g = t, b = p;
        break;
    case 1:
        r = q, g = full, b = p;
        break;
    case 2:
        r = p, g = full, b = t;
        break;
    case 3:
        r = p, g = q, b = full;
        break;
    case 4:
        r = t, g = p, b = full;
        break;
    default:
        r = full, g = p, b = q;
        break;
    }
    return cv::Vec3b(b, g, r);
}

cv::Mat DrawPreviewPicture(const PreviewInput& input)
{
    const PreviewLayout layout = LayOutPreview(input);
    const LabelVolumeRef& v = input.Volume;
    const SliceStack& sections = *input.Sections;
    cv::Mat picture(layout.Picture, CV_8UC3, BackgroundColour);

    for (size_t i = 0; i < layout.CaptionLines.size(); ++i)
        cv::putText(picture, layout.CaptionLines[i],
                    cv::Point(Margin, Margin + static_cast<int>(i) * CaptionLineHeight + 14), CaptionFont, CaptionScale,
                    TextColour, 1, cv::LINE_8);

    const cv::Mat table = ContrastTable(layout.DisplayLow, layout.DisplayHigh);
    cv::Mat mip = sections.front().clone();
    for (size_t z = 1; z < sections.size(); ++z)
        cv::max(mip, sections[z], mip);
    cv::Mat projection = picture(layout.Projection);
    PaintIntensities(mip, table, projection);
    const std::vector<Box> boxes = LabelBoxes(v);
    DrawLabelNumbers(v, boxes, projection);
    DrawProjectedOutlines(v, boxes, projection); // on top of the numbers

    for (size_t i = 0; i < layout.SectionZ.size(); ++i) {
        const int z = layout.SectionZ[i];
        cv::Mat panel = picture(layout.SectionPanels[i]);
        PaintIntensities(sections[static_cast<size_t>(z)], table, panel);
        DrawSectionOutlines(v, z, panel);
        const std::string text = "z " + std::to_string(z + 1) + " of " + std::to_string(v.Depth);
        cv::putText(picture, text, cv::Point(layout.SectionPanels[i].x, layout.SectionPanels[i].br().y + 14),
                    CaptionFont, CaptionScale, TextColour, 1, cv::LINE_8);
    }
    return picture;
}

namespace {

void AppendToBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void IgnoreFlush(png_structp) { }

[[noreturn]] void ThrowPngError(png_structp, png_const_charp message)
{
    throw std::runtime_error(std::string("PNG encoding: ") + message);
}

void IgnorePngWarning(png_structp, png_const_charp) { }

} // namespace

std::vector<uint8_t> EncodePng(const cv::Mat& image)
{
    if (image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 1) || image.empty())
        throw std::invalid_argument("PNG encoding: the image must be 8-bit grey or BGR and not empty");
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowPngError, IgnorePngWarning);
    if (!png)
        throw std::runtime_error("PNG encoding: cannot start the encoder");
    png_infop info = png_create_info_struct(png);
    const struct Release {
        png_structp& Png;
        png_infop& Info;
        ~Release() { png_destroy_write_struct(&Png, &Info); }
    } release{png, info};
    if (!info)
        throw std::runtime_error("PNG encoding: cannot start the encoder");
    png_set_write_fn(png, &bytes, AppendToBytes, IgnoreFlush);
    // The fastest compression with one fixed filter: a preview of a large
    // stack stays a small part of the run, and its bytes depend on nothing
    // but the picture.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), 8,
                 image.channels() == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    if (image.channels() == 3)
        png_set_bgr(png);
    for (int y = 0; y < image.rows; ++y)
        png_write_row(png, const_cast<png_bytep>(image.ptr<uint8_t>(y)));
    png_write_end(png, nullptr);
    return bytes;
}

void WritePreviewPicture(std::ostream& out, const PreviewInput& input)
{
    const std::vector<uint8_t> png = EncodePng(DrawPreviewPicture(input));
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

void SavePreviewPicture(const std::string& path, const PreviewInput& input)
{
    CheckInput(input);
    std::vector<uint8_t> png;
    try {
        png = EncodePng(DrawPreviewPicture(input));
    } catch (const std::runtime_error& e) {
        throw StackError(path, e.what());
    }
    WriteFileAtomically(path, [&](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    });
}

} // namespace caryndel
