// Composition of the displayed section: tinting, the channel table, outlines
// from a label volume, the QImage conversion, projections and the file-name
// suffix.
#include "SliceComposition.h"

#include <QtTest>

#include <opencv2/core.hpp>

#include <cstring>
#include <limits>

using namespace caryndel;

// Checks the picture pipeline on tiny hand-built images whose expected pixels can be worked out on
// paper. Helpers build flat images and compare whole results; table-driven slots feed rows of
// inputs and expected colours or outlines, while the other slots build one case each. The checks
// run from tinting and combining channels, through outlines and display ranges, to conversion for
// Qt and the projection. No state is shared between slots, so each can be run alone.
Q_DECLARE_METATYPE(QColor)

namespace {

// Takes width before height, while the cv::Mat constructor wants rows first, hence the swap
// inside. Each call allocates its own pixels, so a test can write into one result without changing
// another.
cv::Mat Filled(int value, int width = 5, int height = 3)
{
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(value));
}

// Arguments come in red, green, blue order like QColor, and the result is stored blue first, as
// OpenCV keeps colour pixels.
cv::Vec3b Bgr(int r, int g, int b)
{
    return cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
}

// Every pixel of a composite must be the given colour.
void ExpectAll(const cv::Mat& image, const cv::Vec3b& bgr)
{
    // The type is checked first because at<cv::Vec3b> reads three bytes per pixel and would
    // misread another format. A failing QCOMPARE returns from this helper only; the calling slot
    // carries on.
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
            // An outline image may hold just 0 and 255. Any other value becomes '?', which no
            // expected picture contains, so it fails the comparison.
            row += v == 255 ? '#' : v == 0 ? '.' : '?';
        }
        rows << row;
    }
    return rows;
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// _data. That slot fills the table first, then the test runs once per row, so the two names must
// stay in step.
class SliceCompositionTest : public QObject {
    Q_OBJECT

private slots:
    void tint_data()
    {
        // Column names and types must match the QFETCH calls in tint(), since the lookup is by
        // name at run time.
        QTest::addColumn<int>("grey");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("green on 77") << 77 << QColor(0, 255, 0) << QColor(0, 77, 0);
        QTest::newRow("(128,64,200) on 255") << 255 << QColor(128, 64, 200) << QColor(128, 64, 200);
        // Shows that tinting is a bitwise AND, not a multiplication: 100 is 01100100, so with 128
        // it gives 0, with 64 it gives 64 and with 200 (11001000) it gives 64. Scaling would give
        // about 50, 25 and 78.
        QTest::newRow("(128,64,200) on 100") << 100 << QColor(128, 64, 200) << QColor(0, 64, 64);
        // 255 has all bits set, so the AND leaves the grey value as it is in all three components.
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
        // With a single channel the switches have no effect: this row and the one with both
        // switches off expect the same colour.
        QTest::newRow("1 channel, on") << 1 << true << true << QColor(0x0F, 0x0F, 0);
        QTest::newRow("2 channels, first") << 2 << true << false << QColor(0x0F, 0x0F, 0);
        QTest::newRow("2 channels, second") << 2 << false << true << QColor(0, 0xF0, 0xF0);
        // Red comes from channel 1 alone (0x0F) and blue from channel 2 alone (0xF0). Green is in
        // both colours, so it becomes 0x0F | 0xF0 = 0xFF.
        QTest::newRow("2 channels, both OR-ed") << 2 << true << true << QColor(0x0F, 0xFF, 0xF0);
        QTest::newRow("2 channels, none") << 2 << false << false << QColor(0, 0, 0);
        // A channel count other than 1 or 2 is expected to give black even with both switches on.
        QTest::newRow("3 channels") << 3 << true << true << QColor(0, 0, 0);
    }
    void composition()
    {
        QFETCH(int, channels);
        QFETCH(bool, on1);
        QFETCH(bool, on2);
        QFETCH(QColor, expected);
        // 6 x 4 rather than a square, so that a mix-up of width and height shows in the size check
        // below.
        const cv::Mat first = Filled(0x0F, 6, 4);
        const cv::Mat second = Filled(0xF0, 6, 4);
        SliceComposition in;
        in.ChannelCount = channels;
        // The composition holds plain pointers, so both images have to outlive the ComposeSlice
        // call.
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
        // OpenCV addresses pixels as (row, column), the reverse of the (x, y) order used for
        // sizes.
        slice.at<uchar>(2, 5) = 200; // column 5, row 2
        SliceComposition in;
        in.ChannelCount = 1;
        in.Channel1 = &slice;
        in.Channel1Color = QColor(0, 255, 0);
        const cv::Mat composite = ComposeSlice(in, 7, 3);
        QCOMPARE(composite.at<cv::Vec3b>(2, 5), Bgr(0, 200, 0));
        // countNonZero accepts single-channel images only, so reshape(1) views the three
        // components as separate columns. One non-zero byte is left: the green of the marked
        // pixel.
        QCOMPARE(cv::countNonZero(composite.reshape(1)), 1);
    }

    void contours_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("outline");
        // Labels as digits; '-' is background -2, '.' is 0.
        QTest::newRow("single voxel") << QStringList{"-----", "--1--", "-----"}
                                      << QStringList{".....", "..#..", "....."};
        // A pixel is outlined when it borders on a different label, and the outline lies on the
        // object's own pixels. The 4 x 4 block therefore keeps a 2 x 2 hole.
        QTest::newRow("filled block has a hollow outline")
            << QStringList{"......", ".1111.", ".1111.", ".1111.", ".1111.", "......"}
            << QStringList{"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"};
        // The image border does not count as a different neighbour. Column 2 is outlined because
        // background lies to its right and row 2 because background lies below, while column 0
        // stays empty in the two upper rows.
        QTest::newRow("border object: no outline along the border")
            << QStringList{"222..", "222..", "222..", "....."} << QStringList{"..#..", "..#..", "###..", "....."};
        // Labels 1 and 3 meet between columns 1 and 2. Both sides are marked, which makes the line
        // two pixels wide.
        QTest::newRow("touching objects both outlined")
            << QStringList{"113", "113", "113"} << QStringList{".##", ".##", ".##"};
        QTest::newRow("object filling the section has no outline")
            << QStringList{"444", "444"} << QStringList{"...", "..."};
        // Both -2 and 0 count as background, so a change from one to the other draws nothing.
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
                // Voxels are stored with x running fastest, then y, then z. For a 5 x 3 section,
                // pixel (2, 1) of section 1 is element (3 + 1) * 5 + 2 = 22.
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
        // The volume has two sections of 4 x 3, numbered 0 and 1, so index 2 lies just past the
        // end and must not be read.
        QCOMPARE(cv::countNonZero(FindContoursIn2DZindex(volume, 4, 3, 2)), 0);
        // With no labels at all, even section 0 is missing and must give no outline.
        QCOMPARE(cv::countNonZero(FindContoursIn2DZindex({}, 4, 3, 0)), 0);
    }

    void overlayMakesOutlinesWhite()
    {
        cv::Mat composite(2, 2, CV_8UC3, cv::Scalar(0, 90, 0));
        cv::Mat contours(2, 2, CV_8UC1, cv::Scalar(0));
        contours.at<uchar>(1, 0) = 255;
        // Draws into the composite itself; there is no return value to pick up.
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
        // Both percentiles are 0, and High is raised to 1 so that the range never has zero width.
        QTest::newRow("empty-looking stack") << QVector<int>{0, 5000} << 0 << 1;
        // Of 8200 voxels, 0.1 % is 8.2. The 4 voxels at either end stay below that, so the range
        // closes in on 50 and 90.
        QTest::newRow("outliers under 0.1 % ignored") << QVector<int>{0, 4, 50, 4096, 90, 4096, 250, 4} << 50 << 90;
        // Here 20 voxels at either end exceed the 8.2 that may be ignored, so the outer values set
        // the range.
        QTest::newRow("outliers over 0.1 % kept") << QVector<int>{0, 20, 50, 4080, 90, 4080, 250, 20} << 0 << 250;
        QTest::newRow("one value") << QVector<int>{200, 3000} << 200 << 201;
        // High cannot go above 255, so Low gives way instead and drops to 254.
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
        // 8200 voxels give 41 rows in each of two sections. The values are laid down in ascending
        // order, so in the outlier rows the first section holds nothing above 50; the expected
        // High is reached only by counting the whole stack.
        const int rows = static_cast<int>(values.size() / 200);
        // This matrix only wraps the vector's memory without copying, so values must stay alive
        // and unresized while it is in use. The clones below then own their pixels.
        const cv::Mat all(2 * rows, 100, CV_8UC1, values.data());
        const SliceStack stack{all.rowRange(0, rows).clone(), all.rowRange(rows, 2 * rows).clone()};
        const DisplayRange range = AutoDisplayRange(stack);
        QCOMPARE(range.Low, double(low));
        QCOMPARE(range.High, double(high));
        QVERIFY(range.Automatic);
        // A stack without sections has no percentiles to take and falls back to the identity
        // range.
        QVERIFY(AutoDisplayRange(SliceStack{}).IsIdentity());
    }

    // Values up to Low black, from High on full, linear and rounded between;
    // the identity range returns the section itself.
    void applyRange()
    {
        cv::Mat ramp(1, 256, CV_8UC1);
        for (int v = 0; v < 256; ++v)
            ramp.at<uchar>(0, v) = static_cast<uchar>(v);
        // The range is 51 wide, so one step of input is 255 / 51 = 5 grey levels: 11 maps to 5 and
        // 35 to 25 * 5 = 125.
        const cv::Mat shown = ApplyDisplayRange(ramp, ManualDisplayRange(10, 61));
        QCOMPARE(int(shown.at<uchar>(0, 0)), 0);
        QCOMPARE(int(shown.at<uchar>(0, 10)), 0);
        QCOMPARE(int(shown.at<uchar>(0, 11)), 5);
        QCOMPARE(int(shown.at<uchar>(0, 35)), 125);
        QCOMPARE(int(shown.at<uchar>(0, 61)), 255);
        QCOMPARE(int(shown.at<uchar>(0, 200)), 255);
        QCOMPARE(ramp.at<uchar>(0, 35), uchar(35)); // the section is untouched
        const cv::Mat same = ApplyDisplayRange(ramp, DisplayRange{});
        // The same data pointer means that no copy was made. Writing into the result of an
        // identity range would therefore change the section.
        QCOMPARE(same.data, ramp.data);
        // Manual ranges are kept in order.
        QCOMPARE(ManualDisplayRange(80, 20).High, 81.0);
        // Both values lie above the scale. High is held at 255 and Low at 254, one step below it.
        QCOMPARE(ManualDisplayRange(300, 400).Low, 254.0);
        QCOMPARE(ManualDisplayRange(-5, 999).High, 255.0);
    }

    // The same mapping on samples of every type the readers give, in the
    // samples' own units: a 16-bit range of 2000 ... 4000 keeps 255 grey
    // levels between its ends, negative and float values map alike, and NaN
    // shows black.
    void applyRangeToSamples_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<QVector<int>>("shown");
        // One grey level is about 7.84 samples here: 2008 gives 1.02, shown as 1, and 3000 gives
        // 127.5, rounded up to 128.
        QTest::newRow("16-bit") << CV_16UC1 << QVector<double>{0, 2000, 2008, 3000, 3999, 4000, 65535} << 2000.0
                                << 4000.0 << QVector<int>{0, 0, 1, 128, 255, 255, 255};
        // 50 lies 150 above Low in a range 200 wide, so it gives 150 * 255 / 200 = 191.25, shown
        // as 191.
        QTest::newRow("signed 16-bit") << CV_16SC1 << QVector<double>{-32768, -100, 0, 50, 100, 32767} << -100.0
                                       << 100.0 << QVector<int>{0, 0, 128, 191, 255, 255};
        QTest::newRow("signed 8-bit") << CV_8SC1 << QVector<double>{-128, -10, 0, 10, 127} << -10.0 << 10.0
                                      << QVector<int>{0, 0, 128, 255, 255};
        // 0.25 gives 63.75 and 0.5 gives 127.5, which round to 64 and 128. Truncating would show
        // 63 and 127.
        QTest::newRow("float") << CV_32FC1 << QVector<double>{-1.0, 0.0, 0.25, 0.5, 1.0, 7.5} << 0.0 << 1.0
                               << QVector<int>{0, 0, 64, 128, 255, 255};
    }
    void applyRangeToSamples()
    {
        QFETCH(int, type);
        QFETCH(QVector<double>, values);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(QVector<int>, shown);
        cv::Mat samples(1, values.size(), CV_64FC1);
        for (int i = 0; i < values.size(); ++i)
            samples.at<double>(0, i) = values[i];
        // The values are written as doubles and then converted in place, so one table column
        // serves all sample types.
        samples.convertTo(samples, type);
        // The explicit scale is wide enough for the limits of every row. Without it the limits are
        // held to 0 ... 255, which would spoil -100 and 4000.
        const cv::Mat out = ApplyDisplayRange(samples, ManualDisplayRange(low, high, {-40000, 70000, 1, 0}));
        QCOMPARE(out.type(), CV_8UC1);
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(int(out.at<uchar>(0, i)), shown[i]);
    }
    void applyRangeShowsNaNBlack()
    {
        cv::Mat samples(1, 2, CV_32FC1);
        // NaN compares false with both ends of the range, so neither clipping test would catch it;
        // black has to be a deliberate result.
        samples.at<float>(0, 0) = std::numeric_limits<float>::quiet_NaN();
        samples.at<float>(0, 1) = 2.0f;
        const cv::Mat out = ApplyDisplayRange(samples, ManualDisplayRange(0.0, 1.0, {0, 10, 0.01, 2}));
        QCOMPARE(int(out.at<uchar>(0, 0)), 0);
        QCOMPARE(int(out.at<uchar>(0, 1)), 255);
    }

    // The boxes' values: the type's range for integer samples, the channel's
    // own range in about a thousand steps for float samples; manual ranges
    // stay inside it, in order.
    void sampleScales()
    {
        // Passed for the integer types to show that the channel's own range is ignored there: the
        // scale follows from the sample type alone.
        const ChannelRange some{100.0, 4000.0};
        QCOMPARE(SampleScaleOf(SampleType::UInt8, some).Max, 255.0);
        const SampleScale u16 = SampleScaleOf(SampleType::UInt16, some);
        QCOMPARE(u16.Min, 0.0);
        QCOMPARE(u16.Max, 65535.0);
        QCOMPARE(u16.Decimals, 0);
        const SampleScale s16 = SampleScaleOf(SampleType::Int16, some);
        QCOMPARE(s16.Min, -32768.0);
        QCOMPARE(s16.Max, 32767.0);
        QCOMPARE(SampleScaleOf(SampleType::Int8, some).Min, -128.0);
        const SampleScale f = SampleScaleOf(SampleType::Float32, {-0.5, 2.25});
        // The span of 2.75 in about a thousand steps leads to a step of 0.001, hence three
        // decimals.
        QCOMPARE(f.Decimals, 3);
        QCOMPARE(f.Min, -0.5);
        QCOMPARE(f.Max, 2.25);
        const SampleScale big = SampleScaleOf(SampleType::Float32, {0.0, 123456.0});
        // With a span of 123456 a thousandth is already above 1, so whole numbers are enough and
        // the step stays at 1.
        QCOMPARE(big.Decimals, 0);
        QCOMPARE(big.Step, 1.0);
        const SampleScale flat = SampleScaleOf(SampleType::Float32, {3.0, 3.0});
        // A channel holding one single value has no span, yet the scale must still leave room for
        // Low below High.
        QVERIFY(flat.Max > flat.Min);

        // 70000 is cut to the scale, but Low must stay one step under the maximum, which gives
        // 65534. The High of 10 is then lifted above it to 65535.
        QCOMPARE(ManualDisplayRange(70000, 10, u16).Low, 65534.0);
        QCOMPARE(ManualDisplayRange(70000, 10, u16).High, 65535.0);
        QCOMPARE(ManualDisplayRange(-5, 1000, u16).Low, 0.0);
        // Equal limits are pulled apart by one step of the scale, here 0.001 rather than 1.
        QCOMPARE(ManualDisplayRange(1.0, 1.0, f).High, 1.001);
        QCOMPARE(ManualDisplayRange(-9.0, 9.0, f).Low, -0.5);
        QCOMPARE(ManualDisplayRange(-9.0, 9.0, f).High, 2.25);
    }

    // A range on the sections' 0-255 scale in sample units: the sections
    // were stretched from the channel's range onto 0-255.
    void sampleUnitsOfLevels()
    {
        DisplayRange levels = ManualDisplayRange(51, 204);
        // Set by hand because a manual range starts without the flag; the last check wants it
        // carried through the conversion.
        levels.Automatic = true;
        const DisplayRange samples = SampleUnitsOf(levels, {1000.0, 6100.0});
        // One level stands for 5100 / 255 = 20 samples, so 51 becomes 1000 + 51 * 20 = 2020, and
        // 204 becomes 5080.
        QCOMPARE(samples.Low, 2020.0);
        QCOMPARE(samples.High, 5080.0);
        QVERIFY(samples.Automatic);
    }

    // The shown section: the automatic range through the 8-bit sections at
    // their levels (the picture as it always was), a manual range from the
    // samples themselves.
    void shownSection()
    {
        // Two sections of 3 x 1 16-bit samples, stretched from 1000 ... 3550
        // (10 units a grey level).
        const std::vector<uint16_t> values{1000, 1017, 3550, 1500, 2000, 2505};
        std::vector<uint8_t> raw(values.size() * 2);
        // The source takes samples as raw bytes, so the 16-bit values are copied over unchanged in
        // the machine's byte order.
        std::memcpy(raw.data(), values.data(), raw.size());
        SliceStack sections{cv::Mat(1, 3, CV_8UC1), cv::Mat(1, 3, CV_8UC1)};
        for (size_t i = 0; i < values.size(); ++i)
            sections[i / 3].at<uchar>(0, int(i % 3)) = static_cast<uchar>((values[i] - 1000) / 10);
        ChannelSource source;
        // Sections and samples are referred to by pointer; both locals must outlive the source.
        source.Sections = &sections;
        source.Samples = &raw;
        source.Type = SampleType::UInt16;
        source.Width = 3;
        source.Height = 1;
        source.AutomaticLevels = ManualDisplayRange(50, 150); // grey levels 50 ... 150
        // At 10 samples a level, levels 50 ... 150 become samples 1500 ... 2500.
        DisplayRange automatic = SampleUnitsOf(source.AutomaticLevels, {1000.0, 3550.0});
        automatic.Automatic = true;
        const cv::Mat a = ShownSection(source, 1, automatic);
        // Levels 50, 100, 150 of the second section: 0, 128, 255.
        QCOMPARE(int(a.at<uchar>(0, 0)), 0);
        // Level 100 is half way between 50 and 150, and 127.5 rounds up to 128.
        QCOMPARE(int(a.at<uchar>(0, 1)), 128);
        QCOMPARE(int(a.at<uchar>(0, 2)), 255);
        // 1000 ... 1034 in samples: 1017 lies half way, although the
        // sections hold it as grey level 1 next to 1000's 0.
        const cv::Mat m = ShownSection(source, 0, ManualDisplayRange(1000, 1034, {0, 65535, 1, 0}));
        QCOMPARE(int(m.at<uchar>(0, 0)), 0);
        // 17 of 34 samples is 127.5, shown as 128. The 8-bit sections could not place this value
        // so finely.
        QCOMPARE(int(m.at<uchar>(0, 1)), 128);
        QCOMPARE(int(m.at<uchar>(0, 2)), 255);
        // A section index past the end gives an empty image instead of an out-of-range read.
        QVERIFY(ShownSection(source, 2, ManualDisplayRange(0, 10)).empty()); // no such section

        // The projection: the samples' maximum along z through the range.
        const cv::Mat sectionsMip = ComputeMip(sections, 3, 1);
        // The maxima along z are 1500, 2000 and 3550. At 255 / 1020 = 0.25 grey levels a sample
        // the first two give 125 and 250, and the third is clipped.
        const cv::Mat p = ShownProjection(source, sectionsMip, ManualDisplayRange(1000, 2020, {0, 65535, 1, 0}));
        QCOMPARE(int(p.at<uchar>(0, 0)), 125); // 1500
        QCOMPARE(int(p.at<uchar>(0, 1)), 250); // 2000
        QCOMPARE(int(p.at<uchar>(0, 2)), 255); // 3550
        const cv::Mat pa = ShownProjection(source, sectionsMip, automatic);
        // With the automatic range the projection has to equal the 8-bit projection mapped through
        // the automatic levels.
        QCOMPARE(pa.at<uchar>(0, 0), ApplyDisplayRange(sectionsMip, source.AutomaticLevels).at<uchar>(0, 0));
    }

    // Both channels overlaid: each tinted as when shown alone, through its
    // own range, the two added and clipped at 255, whatever the switches.
    void overlayAddsTheTintedChannels()
    {
        // Created without a fill value, so the pixels are undefined until each of the three has
        // been set below.
        cv::Mat one(1, 3, CV_8UC1);
        cv::Mat two(1, 3, CV_8UC1);
        one.at<uchar>(0, 0) = 100;
        two.at<uchar>(0, 0) = 50;
        one.at<uchar>(0, 1) = 200;
        two.at<uchar>(0, 1) = 120;
        one.at<uchar>(0, 2) = 0;
        two.at<uchar>(0, 2) = 255;
        SliceComposition in;
        in.ChannelCount = 2;
        in.Channel1 = &one;
        in.Channel2 = &two;
        in.Channel1Color = QColor(255, 255, 0); // yellow
        in.Channel2Color = QColor(255, 0, 255); // magenta: red adds up
        in.Channel1On = false;
        in.Channel2On = true;
        const cv::Mat o = ComposeOverlay(in, 3, 1);
        QCOMPARE(o.type(), CV_8UC3);
        // Red is in both colours and adds up to 100 + 50 = 150. The OR used for the ordinary
        // composite would give 118.
        QCOMPARE(o.at<cv::Vec3b>(0, 0), Bgr(150, 100, 50));
        // Red would be 200 + 120 = 320 and is clipped to 255 instead of wrapping round to 64.
        QCOMPARE(o.at<cv::Vec3b>(0, 1), Bgr(255, 200, 120));
        QCOMPARE(o.at<cv::Vec3b>(0, 2), Bgr(255, 0, 255));
        // Each channel through its own range.
        in.Channel1Range = ManualDisplayRange(0, 100);
        in.Channel2Range = ManualDisplayRange(0, 255);
        // Channel 1's 100 is now the top of its range and becomes 255, while channel 2's 50 is
        // unchanged. Red is clipped again.
        QCOMPARE(ComposeOverlay(in, 3, 1).at<cv::Vec3b>(0, 0), Bgr(255, 255, 50));
        // Green and red, the window's colours, side by side.
        in.Channel1Range = DisplayRange{};
        in.Channel1Color = QColor(0, 255, 0);
        in.Channel2Color = QColor(255, 0, 0);
        QCOMPARE(ComposeOverlay(in, 3, 1).at<cv::Vec3b>(0, 1), Bgr(120, 200, 0));
        // A missing channel gives black.
        in.Channel2 = nullptr;
        // One missing image blackens the whole overlay, although channel 1 is still set.
        ExpectAll(ComposeOverlay(in, 3, 1), Bgr(0, 0, 0));
    }

    // Each channel of a composite goes through its own range.
    void compositionUsesEachChannelsRange()
    {
        const cv::Mat one = Filled(40);
        const cv::Mat two = Filled(40);
        // The values are matched to the members by position, so reordering the members of
        // SliceComposition would break this list.
        const SliceComposition in{2,
                                  &one,
                                  &two,
                                  QColor(0, 255, 0),
                                  QColor(255, 0, 0),
                                  true,
                                  true,
                                  ManualDisplayRange(0, 80),
                                  ManualDisplayRange(30, 40)};
        // The same grey 40 is half way through 0 ... 80 and becomes 128 in green, but is the top
        // of 30 ... 40 and becomes 255 in red.
        ExpectAll(ComposeSlice(in, 5, 3), Bgr(255, 128, 0));
    }

    void toQImage_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("grey") << 1 << qRgba(10, 10, 10, 255);
        QTest::newRow("bgr") << 3 << qRgba(30, 20, 10, 255);
        // Only the four-channel image brings its own alpha, 40 here; the other formats come out
        // opaque.
        QTest::newRow("bgra") << 4 << qRgba(30, 20, 10, 40);
    }
    void toQImage()
    {
        QFETCH(int, channels);
        QFETCH(QRgb, expected);
        // A 5 x 3 window of a wider image: rows are addressed by the stride,
        // not by the width.
        cv::Mat wide(3, 9, CV_8UC(channels), cv::Scalar(99, 99, 99, 99));
        // The view shares the wide image's memory, so its rows lie 9 pixels apart although it is 5
        // wide. Code that assumed packed rows would pick up the 99s.
        cv::Mat view = wide(cv::Rect(2, 0, 5, 3));
        view.setTo(cv::Scalar(10, 20, 30, 40));
        // Addressed in bytes, so the column is multiplied by the channel count. That first byte is
        // blue in a colour image and the whole pixel in a grey one.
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
        // Three separate calls are needed: copies of one cv::Mat share their pixels, and a write
        // to one section would show in all of them.
        SliceStack stack{Filled(0, 3, 2), Filled(0, 3, 2), Filled(0, 3, 2)};
        stack[0].at<uchar>(0, 0) = 7;
        stack[1].at<uchar>(0, 0) = 3;
        stack[2].at<uchar>(1, 2) = 200;
        stack[1].at<uchar>(1, 2) = 100;
        // The largest value sits in the first section for pixel (0, 0) and in the last for column
        // 2 of row 1, so the search has to cover the whole stack.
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
        // Time points are padded with zeros to three digits, which keeps file names in numerical
        // order when sorted as text.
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

// Supplies main() and runs the slots. The .moc include has to follow because the Q_OBJECT class is
// defined in a source file, not in a header.
QTEST_MAIN(SliceCompositionTest)
#include "SliceCompositionTest.moc"
