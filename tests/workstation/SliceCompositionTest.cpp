// Composition of the displayed section: tinting, the channel table, outlines
// from a label volume, the QImage conversion, projections and the file-name
// suffix.
#include "SliceComposition.h"

#include <QtTest>

#include <opencv2/core.hpp>

using namespace caryndel;

Q_DECLARE_METATYPE(QColor)

namespace {

cv::Mat Filled(int value, int width = 5, int height = 3)
{
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(value));
}

cv::Vec3b Bgr(int r, int g, int b)
{
    return cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
}

// Every pixel of a composite must be the given colour.
void ExpectAll(const cv::Mat& image, const cv::Vec3b& bgr)
{
    QCOMPARE(image.type(), CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            QCOMPARE(image.at<cv::Vec3b>(y, x), bgr);
}

// Renders a label section as text, '#' for an outline pixel, for readable
// comparisons.
QStringList Picture(const cv::Mat& contours)
{
    QStringList rows;
    for (int y = 0; y < contours.rows; ++y) {
        QString row;
        for (int x = 0; x < contours.cols; ++x) {
            const uchar v = contours.at<uchar>(y, x);
            row += v == 255 ? '#' : v == 0 ? '.' : '?';
        }
        rows << row;
    }
    return rows;
}

} // namespace

class SliceCompositionTest : public QObject {
    Q_OBJECT

private slots:
    void tint_data()
    {
        QTest::addColumn<int>("grey");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("green on 77") << 77 << QColor(0, 255, 0) << QColor(0, 77, 0);
        QTest::newRow("(128,64,200) on 255") << 255 << QColor(128, 64, 200) << QColor(128, 64, 200);
        QTest::newRow("(128,64,200) on 100") << 100 << QColor(128, 64, 200) << QColor(0, 64, 64);
        QTest::newRow("white keeps grey") << 173 << QColor(255, 255, 255) << QColor(173, 173, 173);
        QTest::newRow("black is black") << 173 << QColor(0, 0, 0) << QColor(0, 0, 0);
        QTest::newRow("red on 0") << 0 << QColor(255, 0, 0) << QColor(0, 0, 0);
    }
    void tint()
    {
        QFETCH(int, grey);
        QFETCH(QColor, color);
        QFETCH(QColor, expected);
        ExpectAll(TintSlice(Filled(grey), color), Bgr(expected.red(), expected.green(), expected.blue()));
    }

    void composition_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("on1");
        QTest::addColumn<bool>("on2");
        QTest::addColumn<QColor>("expected");
        // Channel 1 holds 0x0F, channel 2 0xF0; colours (255,255,0) and (0,255,255).
        QTest::newRow("1 channel, switched off") << 1 << false << false << QColor(0x0F, 0x0F, 0);
        QTest::newRow("1 channel, on") << 1 << true << true << QColor(0x0F, 0x0F, 0);
        QTest::newRow("2 channels, first") << 2 << true << false << QColor(0x0F, 0x0F, 0);
        QTest::newRow("2 channels, second") << 2 << false << true << QColor(0, 0xF0, 0xF0);
        QTest::newRow("2 channels, both OR-ed") << 2 << true << true << QColor(0x0F, 0xFF, 0xF0);
        QTest::newRow("2 channels, none") << 2 << false << false << QColor(0, 0, 0);
        QTest::newRow("3 channels") << 3 << true << true << QColor(0, 0, 0);
    }
    void composition()
    {
        QFETCH(int, channels);
        QFETCH(bool, on1);
        QFETCH(bool, on2);
        QFETCH(QColor, expected);
        const cv::Mat first = Filled(0x0F, 6, 4);
        const cv::Mat second = Filled(0xF0, 6, 4);
        SliceComposition in;
        in.ChannelCount = channels;
        in.Channel1 = &first;
        in.Channel2 = &second;
        in.Channel1Color = QColor(255, 255, 0);
        in.Channel2Color = QColor(0, 255, 255);
        in.Channel1On = on1;
        in.Channel2On = on2;
        const cv::Mat composite = ComposeSlice(in, 6, 4);
        QCOMPARE(composite.size(), cv::Size(6, 4));
        ExpectAll(composite, Bgr(expected.red(), expected.green(), expected.blue()));
    }

    void compositionKeepsPixelPositions()
    {
        cv::Mat slice(3, 7, CV_8UC1, cv::Scalar(0));
        slice.at<uchar>(2, 5) = 200; // column 5, row 2
        SliceComposition in;
        in.ChannelCount = 1;
        in.Channel1 = &slice;
        in.Channel1Color = QColor(0, 255, 0);
        const cv::Mat composite = ComposeSlice(in, 7, 3);
        QCOMPARE(composite.at<cv::Vec3b>(2, 5), Bgr(0, 200, 0));
        QCOMPARE(cv::countNonZero(composite.reshape(1)), 1);
    }

    void contours_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("outline");
        // Labels as digits; '-' is background -2, '.' is 0.
        QTest::newRow("single voxel") << QStringList{"-----", "--1--", "-----"}
                                      << QStringList{".....", "..#..", "....."};
        QTest::newRow("filled block has a hollow outline")
            << QStringList{"......", ".1111.", ".1111.", ".1111.", ".1111.", "......"}
            << QStringList{"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"};
        QTest::newRow("border object: no outline along the border")
            << QStringList{"222..", "222..", "222..", "....."} << QStringList{"..#..", "..#..", "###..", "....."};
        QTest::newRow("touching objects both outlined")
            << QStringList{"113", "113", "113"} << QStringList{".##", ".##", ".##"};
        QTest::newRow("object filling the section has no outline")
            << QStringList{"444", "444"} << QStringList{"...", "..."};
        QTest::newRow("background only") << QStringList{"-.-", ".-."} << QStringList{"...", "..."};
    }
    void contours()
    {
        QFETCH(QStringList, labels);
        QFETCH(QStringList, outline);
        const int height = labels.size();
        const int width = labels[0].size();
        // Section 1 of a three-section volume; sections 0 and 2 full of label 9
        // must not leak into it.
        std::vector<int32_t> volume(static_cast<size_t>(3 * width * height), 9);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const QChar c = labels[y][x];
                volume[static_cast<size_t>((1 * height + y) * width + x)] = c == '-'   ? -2
                                                                            : c == '.' ? 0
                                                                                       : c.digitValue();
            }
        const cv::Mat contours = FindContoursIn2DZindex(volume, width, height, 1);
        QCOMPARE(contours.type(), CV_8UC1);
        QCOMPARE(Picture(contours), outline);
    }

    void contoursOfMissingSectionAreEmpty()
    {
        const std::vector<int32_t> volume(2 * 3 * 4, 1);
        QCOMPARE(cv::countNonZero(FindContoursIn2DZindex(volume, 4, 3, 2)), 0);
        QCOMPARE(cv::countNonZero(FindContoursIn2DZindex({}, 4, 3, 0)), 0);
    }

    void overlayMakesOutlinesWhite()
    {
        cv::Mat composite(2, 2, CV_8UC3, cv::Scalar(0, 90, 0));
        cv::Mat contours(2, 2, CV_8UC1, cv::Scalar(0));
        contours.at<uchar>(1, 0) = 255;
        OverlayContours(composite, contours);
        QCOMPARE(composite.at<cv::Vec3b>(1, 0), Bgr(255, 255, 255));
        QCOMPARE(composite.at<cv::Vec3b>(0, 0), Bgr(0, 90, 0));
    }

    // The automatic range: 0.1 and 99.9 percentiles of all voxels of the
    // stack, High at least Low + 1.
    void automaticRange_data()
    {
        QTest::addColumn<QVector<int>>("counts"); // pairs: value, how many voxels
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("empty-looking stack") << QVector<int>{0, 5000} << 0 << 1;
        QTest::newRow("outliers under 0.1 % ignored") << QVector<int>{0, 4, 50, 4096, 90, 4096, 250, 4} << 50 << 90;
        QTest::newRow("outliers over 0.1 % kept") << QVector<int>{0, 20, 50, 4080, 90, 4080, 250, 20} << 0 << 250;
        QTest::newRow("one value") << QVector<int>{200, 3000} << 200 << 201;
        QTest::newRow("saturated") << QVector<int>{255, 3000} << 254 << 255;
    }
    void automaticRange()
    {
        QFETCH(QVector<int>, counts);
        QFETCH(int, low);
        QFETCH(int, high);
        std::vector<uchar> values;
        for (int i = 0; i < counts.size(); i += 2)
            values.insert(values.end(), static_cast<size_t>(counts[i + 1]), static_cast<uchar>(counts[i]));
        // Spread over two sections of 100 columns.
        QCOMPARE(values.size() % 200, size_t(0));
        const int rows = static_cast<int>(values.size() / 200);
        const cv::Mat all(2 * rows, 100, CV_8UC1, values.data());
        const SliceStack stack{all.rowRange(0, rows).clone(), all.rowRange(rows, 2 * rows).clone()};
        const DisplayRange range = AutoDisplayRange(stack);
        QCOMPARE(range.Low, low);
        QCOMPARE(range.High, high);
        QVERIFY(range.Automatic);
        QVERIFY(AutoDisplayRange(SliceStack{}).IsIdentity());
    }

    // Values up to Low black, from High on full, linear and rounded between;
    // the identity range returns the section itself.
    void applyRange()
    {
        cv::Mat ramp(1, 256, CV_8UC1);
        for (int v = 0; v < 256; ++v)
            ramp.at<uchar>(0, v) = static_cast<uchar>(v);
        const cv::Mat shown = ApplyDisplayRange(ramp, ManualDisplayRange(10, 61));
        QCOMPARE(int(shown.at<uchar>(0, 0)), 0);
        QCOMPARE(int(shown.at<uchar>(0, 10)), 0);
        QCOMPARE(int(shown.at<uchar>(0, 11)), 5);
        QCOMPARE(int(shown.at<uchar>(0, 35)), 125);
        QCOMPARE(int(shown.at<uchar>(0, 61)), 255);
        QCOMPARE(int(shown.at<uchar>(0, 200)), 255);
        QCOMPARE(ramp.at<uchar>(0, 35), uchar(35)); // the section is untouched
        const cv::Mat same = ApplyDisplayRange(ramp, DisplayRange{});
        QCOMPARE(same.data, ramp.data);
        // Manual ranges are kept in order.
        QCOMPARE(ManualDisplayRange(80, 20).High, 81);
        QCOMPARE(ManualDisplayRange(300, 400).Low, 254);
        QCOMPARE(ManualDisplayRange(-5, 999).High, 255);
    }

    // Each channel of a composite goes through its own range.
    void compositionUsesEachChannelsRange()
    {
        const cv::Mat one = Filled(40);
        const cv::Mat two = Filled(40);
        const SliceComposition in{2,
                                  &one,
                                  &two,
                                  QColor(0, 255, 0),
                                  QColor(255, 0, 0),
                                  true,
                                  true,
                                  ManualDisplayRange(0, 80),
                                  ManualDisplayRange(30, 40)};
        ExpectAll(ComposeSlice(in, 5, 3), Bgr(255, 128, 0));
    }

    void toQImage_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("grey") << 1 << qRgba(10, 10, 10, 255);
        QTest::newRow("bgr") << 3 << qRgba(30, 20, 10, 255);
        QTest::newRow("bgra") << 4 << qRgba(30, 20, 10, 40);
    }
    void toQImage()
    {
        QFETCH(int, channels);
        QFETCH(QRgb, expected);
        // A 5 x 3 window of a wider image: rows are addressed by the stride,
        // not by the width.
        cv::Mat wide(3, 9, CV_8UC(channels), cv::Scalar(99, 99, 99, 99));
        cv::Mat view = wide(cv::Rect(2, 0, 5, 3));
        view.setTo(cv::Scalar(10, 20, 30, 40));
        view.at<uchar>(2, 4 * channels) = 250; // first byte of pixel (4, 2)
        const QImage image = SliceToQImage(view);
        QCOMPARE(image.format(), QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(5, 3));
        QCOMPARE(image.pixel(0, 0), expected);
        QCOMPARE(image.pixel(3, 1), expected);
        const QRgb corner = image.pixel(4, 2);
        if (channels == 1)
            QCOMPARE(corner, qRgba(250, 250, 250, 255));
        else
            QCOMPARE(qBlue(corner), 250);
    }

    void mip()
    {
        SliceStack stack{Filled(0, 3, 2), Filled(0, 3, 2), Filled(0, 3, 2)};
        stack[0].at<uchar>(0, 0) = 7;
        stack[1].at<uchar>(0, 0) = 3;
        stack[2].at<uchar>(1, 2) = 200;
        stack[1].at<uchar>(1, 2) = 100;
        const cv::Mat projection = ComputeMip(stack, 3, 2);
        QCOMPARE(projection.at<uchar>(0, 0), uchar(7));
        QCOMPARE(projection.at<uchar>(1, 2), uchar(200));
        QCOMPARE(cv::countNonZero(projection), 2);
        // The input is not changed.
        QCOMPARE(stack[0].at<uchar>(1, 2), uchar(0));
    }

    void suffix_data()
    {
        QTest::addColumn<int>("timePoint");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("1") << 1 << " -(T001)";
        QTest::newRow("3") << 3 << " -(T003)";
        QTest::newRow("12") << 12 << " -(T012)";
        QTest::newRow("123") << 123 << " -(T123)";
    }
    void suffix()
    {
        QFETCH(int, timePoint);
        QFETCH(QString, suffix);
        QCOMPARE(TimePointSuffix(timePoint), suffix);
    }
};

QTEST_MAIN(SliceCompositionTest)
#include "SliceCompositionTest.moc"
