/*
 * Turns a label volume into a flat outline mask and lays that mask over a projection as a colour
 * picture. ComputeMipOutlines flattens one piece at a time along z and marks its border pixels,
 * ComposeMipPicture tints the projection and whitens the marked pixels, and BgrToQImage converts
 * the result for Qt.
 */
#include "caryndel/views/MipOutlines.h"

#include "caryndel/views/ObjectPieces.h"

#include <stdexcept>

namespace caryndel::views {

cv::Mat ComputeMipOutlines(const LabelVolumeRef& volume)
{
    volume.Require("MIP contours");
    const int W = volume.Width, H = volume.Height;
    cv::Mat contours(H, W, CV_8UC1, cv::Scalar(0));
    // Zero outside the current piece's box: every piece clears its box after use.
    cv::Mat projection(H, W, CV_8UC1, cv::Scalar(0));
    ForEachPieceBox(volume, [&](int label, const PieceBox& b) {
        for (int y = b.MinY; y <= b.MaxY; ++y)
            for (int x = b.MinX; x <= b.MaxX; ++x)
                for (int z = b.MinZ; z <= b.MaxZ; ++z)
                    if (volume.At(z, y, x) == label) {
                        // One voxel of the label anywhere in the column is enough, so the search
                        // through z stops at the first hit.
                        projection.at<uint8_t>(y, x) = 255;
                        break;
                    }
        for (int y = b.MinY; y <= b.MaxY; ++y)
            for (int x = b.MinX; x <= b.MaxX; ++x) {
                if (projection.at<uint8_t>(y, x) != 255)
                    continue;
                // A pixel is outline when one of its neighbours, diagonals included, is not part
                // of the piece: a 5 x 5 square marks its 16 rim pixels and leaves the inner 9.
                // Neighbours beyond the image are skipped, so the image's edge alone draws no
                // line.
                bool outline = false;
                for (int dy = -1; dy <= 1 && !outline; ++dy)
                    for (int dx = -1; dx <= 1 && !outline; ++dx) {
                        const int ny = y + dy, nx = x + dx;
                        if (ny < 0 || ny >= H || nx < 0 || nx >= W)
                            continue;
                        outline = projection.at<uint8_t>(ny, nx) != 255;
                    }
                if (outline)
                    contours.at<uint8_t>(y, x) = 255;
            }
        // Clearing just the box keeps the cost tied to the piece's size, not the image's.
        projection(cv::Rect(b.MinX, b.MinY, b.MaxX - b.MinX + 1, b.MaxY - b.MinY + 1)).setTo(0);
    });
    return contours;
}

cv::Mat ComposeMipPicture(const cv::Mat& mip, int channel, const cv::Mat& outlines)
{
    if (mip.empty() || mip.type() != CV_8UC1)
        throw std::invalid_argument("MIP contours: the projection is not an 8-bit image");
    if (!outlines.empty() && (outlines.type() != CV_8UC1 || outlines.size() != mip.size()))
        throw std::invalid_argument("MIP contours: the outlines do not match the projection");
    const cv::Mat zero(mip.size(), CV_8UC1, cv::Scalar(0));
    // The planes are in OpenCV's blue, green, red order: channel 2 is drawn in red, other values
    // in green.
    cv::Mat planes[3] = {zero, channel == 2 ? zero : mip, channel == 2 ? mip : zero};
    cv::Mat picture;
    cv::merge(planes, 3, picture);
    if (!outlines.empty()) {
        cv::Mat white;
        const cv::Mat edges[3] = {outlines, outlines, outlines};
        cv::merge(edges, 3, white);
        // OR with 255 gives white, and OR with 0 leaves the picture as it was.
        cv::bitwise_or(picture, white, picture);
    }
    return picture;
}

QImage BgrToQImage(const cv::Mat& image)
{
    if (image.type() != CV_8UC3)
        throw std::invalid_argument("MIP contours: the picture is not a colour image");
    QImage out(image.cols, image.rows, QImage::Format_RGB32);
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < image.cols; ++x)
            line[x] = qRgb(row[x][2], row[x][1], row[x][0]);
    }
    return out;
}

} // namespace caryndel::views
