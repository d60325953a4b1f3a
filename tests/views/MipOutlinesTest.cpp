// The MIP contour view's picture: outlines of the projected object pieces
// and the coloured projection under them.
#include "caryndel/views/MipOutlines.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace caryndel::views {
namespace {

std::vector<std::string> Rows(const cv::Mat& image)
{
    std::vector<std::string> rows;
    for (int y = 0; y < image.rows; ++y) {
        std::string row;
        for (int x = 0; x < image.cols; ++x)
            row += image.at<uint8_t>(y, x) == 255 ? 'X' : image.at<uint8_t>(y, x) == 0 ? '.' : '?';
        rows.push_back(row);
    }
    return rows;
}

TEST(MipOutlines, BoundaryPixelsOfEveryPieceEdgesOfTheImageNotBackground)
{
    // 8 x 6 x 2, LabelCount 3. Label 1 fills x 1..4, y 0..2 of z 0 (on the
    // top edge) and (5, 1) of z 1, a diagonal neighbour: one piece whose
    // projection spans both sections. Label 2 has two pieces on the bottom
    // edge, one also on the left edge. Label 7 is no object of this result;
    // -3 is background.
    const char* z0[] = {".1111...", ".1111...", ".1111..7", "........", "222...22", "222...22"};
    const char* z1[] = {"........", ".....1..", "........", "......--", "........", "........"};
    std::vector<int32_t> labels;
    for (const char** section : {z0, z1})
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const char c = section[y][x];
                labels.push_back(c == '.' ? -2 : c == '-' ? -3 : c - '0');
            }
    const cv::Mat outlines = ComputeMipOutlines(LabelVolumeRef(labels, 8, 6, 2, 3));
    ASSERT_EQ(outlines.type(), CV_8UC1);
    const std::vector<std::string> expected = {
        ".X..X...", // the top edge is not background: (2, 0), (3, 0) stay inside
        ".X..XX..", //
        ".XXXX...", //
        "........", //
        "XXX...XX", //
        "..X...X.", // left, bottom and right edges are not background
    };
    EXPECT_EQ(Rows(outlines), expected);
}

TEST(MipOutlines, EmptyResultGivesNoOutlines)
{
    std::vector<int32_t> labels(5 * 4 * 3, -2);
    EXPECT_EQ(cv::countNonZero(ComputeMipOutlines(LabelVolumeRef(labels, 5, 4, 3, 1))), 0);
}

TEST(MipPicture, ChannelOneGreenChannelTwoRedOutlinesWhite)
{
    const cv::Mat mip = (cv::Mat_<uint8_t>(1, 3) << 10, 200, 0);
    const cv::Mat outlines = (cv::Mat_<uint8_t>(1, 3) << 0, 0, 255);
    const cv::Mat green = ComposeMipPicture(mip, 1, outlines);
    ASSERT_EQ(green.type(), CV_8UC3);
    EXPECT_EQ(green.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 10, 0));
    EXPECT_EQ(green.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 200, 0));
    EXPECT_EQ(green.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));
    const cv::Mat red = ComposeMipPicture(mip, 2, cv::Mat());
    EXPECT_EQ(red.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 200));
    EXPECT_EQ(red.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 0));

    const QImage image = BgrToQImage(green);
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 200, 0));
    EXPECT_EQ(image.pixel(2, 0), qRgb(255, 255, 255));

    EXPECT_THROW(ComposeMipPicture(mip, 1, cv::Mat(2, 3, CV_8UC1)), std::invalid_argument);
    EXPECT_THROW(ComposeMipPicture(cv::Mat(), 1, cv::Mat()), std::invalid_argument);
}

} // namespace
} // namespace caryndel::views
