// Zoom and display contrast of the slice view and the MIP contour view: fit
// to the pane, 1:1, wheel and key steps about the cursor with whole pixel
// blocks and the outlines on their pixels; contrast per channel, changing
// the picture and nothing else.
#include "Caryndel.h"
#include "DisplayContrastDialog.h"
#include "TestSupport.h"

#include "caryndel/views/MIPContoursDialog.h"
#include "caryndel/views/PixelZoom.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <set>

using namespace caryndel;
using namespace caryndel::test;

namespace {

QScrollArea* SliceArea(const Caryndel& window)
{
    return Child<QScrollArea>(window, "scrollAreaa");
}

void Wheel(QWidget* viewport, QPoint at, int delta)
{
    QWheelEvent event(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

QPoint PixelUnder(const PixelZoom& zoom, QPoint at)
{
    const QPointF p = zoom.PicturePointAt(at);
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

// Every picture pixel must be drawn as a factor x factor block of its colour.
void ExpectBlocks(const QImage& drawn, const QImage& picture, int factor)
{
    QCOMPARE(drawn.size(), picture.size() * factor);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawn.pixel(x, y) != picture.pixel(x / factor, y / factor))
                QFAIL(qPrintable(QString("screen pixel (%1, %2) is not picture pixel (%3, %4)")
                                     .arg(x)
                                     .arg(y)
                                     .arg(x / factor)
                                     .arg(y / factor)));
}

// A label volume of two touching boxes and a single voxel in every section.
std::vector<int32_t> Boxes(int width, int height, int depth)
{
    std::vector<int32_t> labels(static_cast<size_t>(width * height * depth), 0);
    for (int z = 0; z < depth; ++z)
        for (int y = 4; y < 14; ++y)
            for (int x = 3; x < 20; ++x)
                labels[static_cast<size_t>((z * height + y) * width + x)] = x < 11 ? 1 : 2;
    for (int z = 0; z < depth; ++z)
        labels[static_cast<size_t>((z * height + 20) * width + 30)] = 3;
    return labels;
}

} // namespace

class SliceViewTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString small_;
    QString wide_;
    QString medium_;
    QString large_;
    QString deep_; // 16-bit samples 1000 ... 4000
    std::vector<uint16_t> deepSamples_;
    QString twoChannels_; // 8-bit, two channels

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        small_ = WriteVolume(dir_, "small", {40, 32, 3}, {"x", "y", "z"}, {1, 1, 1});
        wide_ = WriteVolume(dir_, "wide", {1200, 20, 2}, {"x", "y", "z"}, {1, 1, 1});
        medium_ = WriteVolume(dir_, "medium", {200, 180, 2}, {"x", "y", "z"}, {1, 1, 1});
        large_ = WriteVolume(dir_, "large", {1100, 1000, 2}, {"x", "y", "z"}, {1, 1, 1});
        {
            const ScopedCLocale plainLocale;
            deepSamples_.resize(40 * 32 * 2);
            for (size_t i = 0; i < deepSamples_.size(); ++i)
                deepSamples_[i] = static_cast<uint16_t>(1000 + i * 37 % 3001);
            deep_ = dir_.filePath("deep.ics");
            synth::WriteIcsVolume(Local(deep_), synth::SampleFormat::UInt16, {40, 32, 2}, {"x", "y", "z"}, {1, 1, 1},
                                  deepSamples_.data(), deepSamples_.size() * 2);
            std::vector<uint8_t> two(40 * 32 * 3 * 2);
            for (size_t i = 0; i < two.size(); ++i)
                two[i] = static_cast<uint8_t>(i < two.size() / 2 ? i * 7 % 251 : 250 - i * 3 % 241);
            twoChannels_ = dir_.filePath("two.ics");
            synth::WriteIcsVolume(Local(twoChannels_), synth::SampleFormat::UInt8, {40, 32, 3, 2},
                                  {"x", "y", "z", "ch"}, {1, 1, 1, 1}, two.data(), two.size());
        }
    }

    // A section smaller than the pane is fitted in whole pixel blocks; a
    // larger one is reduced until it fits. The picture itself stays at full
    // resolution.
    void fitOrActualSizeAtOpen_data()
    {
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("fitted");
        QTest::newRow("40 x 32") << "small" << QSize(40, 32) << true;
        QTest::newRow("200 x 180") << "medium" << QSize(200, 180) << true;
        QTest::newRow("1200 x 20") << "wide" << QSize(1200, 20) << false;
        QTest::newRow("1100 x 1000") << "large" << QSize(1100, 1000) << false;
    }
    void fitOrActualSizeAtOpen()
    {
        QFETCH(QString, stack);
        QFETCH(QSize, picture);
        QFETCH(bool, fitted);
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.LoadIcsStack(stack == "small"   ? small_
                                    : stack == "wide"  ? wide_
                                    : stack == "large" ? large_
                                                       : medium_));
        QCOMPARE(Shown(window).size(), picture);
        const PixelZoom& zoom = *window.SliceZoom();
        auto* frame = Child<QLabel>(window, "ImageFrame");
        if (fitted) {
            QCOMPARE(zoom.CurrentMode(), PixelZoom::Mode::Fit);
            const double factor = zoom.Factor();
            QCOMPARE(factor, std::floor(factor));
            QCOMPARE(frame->size(), picture * factor);
            // Fitted: the whole picture is visible, one more step would not fit.
            const QSize viewport = SliceArea(window)->viewport()->size();
            const QPoint margin = frame->pos();
            QVERIFY(margin.x() + frame->width() <= viewport.width());
            QVERIFY(margin.y() + frame->height() <= viewport.height());
            QVERIFY(2 * margin.x() + picture.width() * (factor + 1) > viewport.width() ||
                    2 * margin.y() + picture.height() * (factor + 1) > viewport.height());
        } else {
            // Reduced: the whole picture is visible and fills the pane's
            // width or height.
            QCOMPARE(zoom.CurrentMode(), PixelZoom::Mode::Fit);
            QVERIFY(zoom.Factor() < 1.0);
            const QSize viewport = SliceArea(window)->viewport()->size();
            QVERIFY(frame->x() + frame->width() <= viewport.width());
            QVERIFY(frame->y() + frame->height() <= viewport.height());
            QVERIFY(2 * frame->x() + frame->width() >= viewport.width() - 2 ||
                    2 * frame->y() + frame->height() >= viewport.height() - 2);
        }
        // Keys: + steps in, 1 gives 1:1, 0 fits again.
        const double start = zoom.Factor();
        QTest::keyClick(SliceArea(window), Qt::Key_Plus);
        QVERIFY(zoom.Factor() > start);
        QTest::keyClick(SliceArea(window), Qt::Key_1);
        QCOMPARE(zoom.Factor(), 1.0);
        QCOMPARE(frame->size(), picture);
        QTest::keyClick(SliceArea(window), Qt::Key_0);
        QCOMPARE(zoom.CurrentMode(), PixelZoom::Mode::Fit);
        QCOMPARE(zoom.Factor(), start);
    }

    // Each wheel step keeps the picture pixel under the cursor under it: the
    // pixel the view reports and the colour drawn at the cursor both stay.
    void zoomKeepsThePixelUnderTheCursor_data()
    {
        QTest::addColumn<QPoint>("cursor");
        QTest::newRow("upper left") << QPoint(150, 130);
        QTest::newRow("middle") << QPoint(260, 240);
        QTest::newRow("lower right") << QPoint(371, 333);
    }
    void zoomKeepsThePixelUnderTheCursor()
    {
        QFETCH(QPoint, cursor);
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.LoadIcsStack(medium_));
        const QImage picture = Shown(window);
        QWidget* viewport = SliceArea(window)->viewport();
        PixelZoom& zoom = *window.SliceZoom();
        // Large enough that the pane can scroll to any of the cursor points.
        zoom.ZoomAbout(4.0, viewport->rect().center());
        const QPoint pixel = PixelUnder(zoom, cursor);
        QVERIFY(QRect(QPoint(0, 0), picture.size()).contains(pixel));
        QCOMPARE(viewport->grab().toImage().pixel(cursor), picture.pixel(pixel));

        double factor = zoom.Factor();
        for (int delta : {120, 120, 120, -120, 120, -120, -120}) {
            Wheel(viewport, cursor, delta);
            QVERIFY(delta > 0 ? zoom.Factor() > factor : zoom.Factor() < factor);
            factor = zoom.Factor();
            QCOMPARE(PixelUnder(zoom, cursor), pixel);
            QCOMPARE(viewport->grab().toImage().pixel(cursor), picture.pixel(pixel));
        }
    }

    // The status bar reads out the voxel under the cursor: its position in
    // voxels (counted from 1, as the slice slider does) and um, each
    // channel's sample as the file holds it, and after a run its nucleus.
    void readOutUnderTheCursor()
    {
        const int w = 30, h = 20, d = 5;
        std::vector<uint16_t> samples(static_cast<size_t>(w * h * d * 2));
        for (size_t i = 0; i < samples.size() / 2; ++i) {
            samples[i] = static_cast<uint16_t>(1000 + i);
            samples[samples.size() / 2 + i] = static_cast<uint16_t>(60000 - i);
        }
        const QString path = dir_.filePath("readout.ics");
        {
            const ScopedCLocale plainLocale;
            synth::WriteIcsVolume(Local(path), synth::SampleFormat::UInt16, {size_t(w), size_t(h), size_t(d), 2},
                                  {"x", "y", "z", "ch"}, {0.5, 0.5, 2.0, 1.0}, samples.data(), samples.size() * 2);
        }
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.LoadIcsStack(path));
        QCOMPARE(window.CurrentZ(), 2);
        auto* frame = Child<QLabel>(window, "ImageFrame");
        const double factor = window.SliceZoom()->Factor();
        const auto hover = [&](int x, int y) {
            QMouseEvent move(QEvent::MouseMove, QPointF((x + 0.5) * factor, (y + 0.5) * factor), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(frame, &move);
            return window.VoxelReadoutShown();
        };
        // Voxel (7, 4) of section 2: sample number 2 * 600 + 4 * 30 + 7.
        QCOMPARE(hover(7, 4), QString("x 8 y 5 z 3 | 3.50 2.00 4.00 um | ch1 2327 ch2 58673"));
        QCOMPARE(hover(0, 0), QString("x 1 y 1 z 3 | 0.00 0.00 4.00 um | ch1 2200 ch2 58800"));
        std::vector<int32_t> labels(static_cast<size_t>(w * h * d), -2);
        labels[static_cast<size_t>(2 * w * h + 4 * w + 7)] = 5;
        window.AdoptLabelVolume(labels, 6);
        QVERIFY(hover(7, 4).endsWith(" | nucleus 5"));
        QVERIFY(hover(8, 4).endsWith(" | background"));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(frame, &leave);
        QCOMPARE(window.VoxelReadoutShown(), QString());
    }

    // At 3x every voxel is a 3 x 3 block: the white outlines of the slice view
    // and of the MIP view stay on the pixels of their nuclei.
    void outlinesStayOnTheirPixelsAt3x()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.LoadIcsStack(small_));
        window.AdoptLabelVolume(Boxes(40, 32, 3), 4);
        const QImage picture = Shown(window);
        const int white = static_cast<int>(std::count(reinterpret_cast<const QRgb*>(picture.constBits()),
                                                      reinterpret_cast<const QRgb*>(picture.constBits()) + 40 * 32,
                                                      qRgb(255, 255, 255)));
        QVERIFY(white > 20);
        window.SliceZoom()->ZoomAbout(3.0, QPoint(0, 0));
        QCOMPARE(window.SliceZoom()->Factor(), 3.0);
        CHECK(ExpectBlocks(Child<QLabel>(window, "ImageFrame")->grab().toImage(), picture, 3));

        MIPContoursDialog mip;
        const cv::Mat projection(32, 40, CV_8UC1, cv::Scalar(90));
        const std::vector<int32_t> labels = Boxes(40, 32, 3);
        const LabelVolumeRef result(labels, 40, 32, 3, 4);
        QVERIFY(mip.BuildPicture(1, true, false, projection, projection, &result).isEmpty());
        QCOMPARE(mip.Zoom()->CurrentMode(), PixelZoom::Mode::Fit);
        QVERIFY(mip.Zoom()->Factor() > 3.0); // 40 x 32 in an 865 x 811 dialog
        const QImage mipPicture = mip.ImageLabel()->pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(mipPicture.size(), QSize(40, 32));
        mip.Zoom()->ZoomAbout(3.0, QPoint(0, 0));
        CHECK(ExpectBlocks(mip.ImageLabel()->grab().toImage(), mipPicture, 3));
    }

    // The contrast changes the picture of each channel and nothing else;
    // the dialog's changes show at once and Cancel takes them back.
    void contrastChangesThePictureOnly()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(medium_));
        const SliceStack read = window.Buffers().Channel1Slices;
        const QImage automatic = Shown(window);
        QCOMPARE(window.ChannelDisplayRange(1), window.AutomaticDisplayRange(1));

        window.SetChannelDisplayRange(1, ManualDisplayRange(20, 60));
        const QImage manual = Shown(window);
        QVERIFY(manual != automatic);
        // A manual range is in the file's sample units and drawn from the samples.
        const cv::Mat expected = ApplyDisplayRange(SamplesOf(window, 1, window.CurrentZ()), ManualDisplayRange(20, 60));
        for (int y = 0; y < expected.rows; y += 7)
            for (int x = 0; x < expected.cols; x += 3)
                QCOMPARE(manual.pixel(x, y), qRgb(0, expected.at<uchar>(y, x), 0));
        for (size_t z = 0; z < read.size(); ++z)
            QCOMPARE(cv::countNonZero(window.Buffers().Channel1Slices[z] != read[z]), 0);

        // Through the dialog: a new low value shows at once; Cancel restores.
        QImage during;
        auto editLow = [&](bool accept) {
            QTimer::singleShot(0, [&window, &during, accept] {
                auto* dialog = window.findChild<DisplayContrastDialog*>();
                QVERIFY(dialog != nullptr);
                QVERIFY(!dialog->AutomaticBox(2)->isEnabled()); // one channel only
                dialog->LowBox(1)->setValue(0);
                dialog->HighBox(1)->setValue(30);
                during = Shown(window);
                accept ? dialog->accept() : dialog->reject();
            });
            window.EditDisplayContrast();
        };
        editLow(false);
        QCOMPARE(during, [&] {
            window.SetChannelDisplayRange(1, ManualDisplayRange(0, 30));
            const QImage shown = Shown(window);
            window.SetChannelDisplayRange(1, ManualDisplayRange(20, 60));
            return shown;
        }());
        QCOMPARE(Shown(window), manual);
        QCOMPARE(window.ChannelDisplayRange(1), ManualDisplayRange(20, 60));
        editLow(true);
        QCOMPARE(window.ChannelDisplayRange(1), ManualDisplayRange(0, 30));
        QCOMPARE(Shown(window), during);

        // Automatic again through the dialog's box.
        QTimer::singleShot(0, [&window] {
            auto* dialog = window.findChild<DisplayContrastDialog*>();
            QVERIFY(dialog != nullptr);
            dialog->AutomaticBox(1)->setChecked(true);
            dialog->accept();
        });
        window.EditDisplayContrast();
        QCOMPARE(window.ChannelDisplayRange(1), window.AutomaticDisplayRange(1));
        QCOMPARE(Shown(window), automatic);
    }

    // A 16-bit stack's contrast is set in its own sample values over a
    // histogram of its samples: the boxes offer 0 ... 65535 and start at the
    // automatic range in samples, the histogram spans the samples present and
    // marks low and high, and the picture maps every sample through the
    // range, also samples that the 8-bit sections hold as one grey level.
    void contrastInSampleUnits()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(deep_));
        const QImage automatic = Shown(window);
        const DisplayRange start = window.ChannelDisplayRange(1);
        QVERIFY(start.Automatic);
        QVERIFY(start.Low >= 1000.0 && start.High <= 4000.0 && start.High - start.Low > 2500.0);

        bool checked = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = window.findChild<DisplayContrastDialog*>();
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->LowBox(1)->minimum(), 0.0);
            QCOMPARE(dialog->HighBox(1)->maximum(), 65535.0);
            QCOMPARE(dialog->LowBox(1)->value(), std::round(start.Low));
            QCOMPARE(dialog->HighBox(1)->value(), std::round(start.High));
            const SampleHistogram& histogram = dialog->Histogram(1)->Histogram();
            QCOMPARE(histogram.Min, 1000.0);
            QCOMPARE(histogram.Max, 4000.0);
            quint64 total = 0;
            for (uint64_t count : histogram.Counts)
                total += count;
            QCOMPARE(total, quint64(deepSamples_.size()));
            QCOMPARE(dialog->Histogram(1)->LowMark(), start.Low);
            dialog->LowBox(1)->setValue(2000);
            dialog->HighBox(1)->setValue(2100);
            QCOMPARE(dialog->Histogram(1)->LowMark(), 2000.0);
            QCOMPARE(dialog->Histogram(1)->HighMark(), 2100.0);
            QVERIFY(!dialog->AutomaticBox(1)->isChecked());
            checked = true;
            dialog->accept();
        });
        window.EditDisplayContrast();
        QVERIFY(checked);
        const DisplayRange manual = window.ChannelDisplayRange(1);
        QCOMPARE(manual.Low, 2000.0);
        QCOMPARE(manual.High, 2100.0);
        QVERIFY(!manual.Automatic);

        const QImage shown = Shown(window);
        const int z = window.CurrentZ();
        std::set<int> greys;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 40; ++x) {
                const double v = deepSamples_[size_t((z * 32 + y) * 40 + x)];
                const int grey = int(std::clamp(std::round((v - 2000.0) * 255.0 / 100.0), 0.0, 255.0));
                QCOMPARE(shown.pixel(x, y), qRgb(0, grey, 0));
                greys.insert(grey);
            }
        // 100 sample values between the ends are 8 grey levels of the sections.
        QVERIFY(greys.size() > 20);

        // Automatic again: the picture as it was.
        window.SetChannelDisplayRange(1, window.AutomaticDisplayRange(1));
        QCOMPARE(Shown(window), automatic);
    }

    // The overlay beside the two channel switches: both channels, each
    // through its own range in its own colour, added; the outlines over
    // them; one-channel stacks cannot choose it.
    void overlayShowsBothChannels()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(small_));
        auto* overlay = Child<QRadioButton>(window, "radioButtonOverlay");
        QVERIFY(overlay != nullptr);
        QVERIFY(!overlay->isEnabled());
        QVERIFY(window.LoadIcsStack(twoChannels_));
        QVERIFY(overlay->isEnabled() && !overlay->isChecked());
        QCOMPARE(overlay->parentWidget(), Child<QRadioButton>(window, "radioButtonCh1")->parentWidget());
        window.SetChannelDisplayRange(2, ManualDisplayRange(10, 200));

        overlay->click();
        QVERIFY(window.OverlayOn() && !window.Channel1On() && !window.Channel2On());
        auto expectOverlay = [&](const QImage& picture, const cv::Mat* outline) {
            const int z = window.CurrentZ();
            const cv::Mat one = Displayed(window, 1, z);
            const cv::Mat two = Displayed(window, 2, z);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 40; ++x) {
                    const bool edge = outline && outline->at<uchar>(y, x) == 255;
                    const QRgb expected =
                        edge ? qRgb(255, 255, 255) : qRgb(two.at<uchar>(y, x), one.at<uchar>(y, x), 0);
                    if (picture.pixel(x, y) != expected)
                        QFAIL(qPrintable(QString("pixel (%1, %2)").arg(x).arg(y)));
                }
        };
        CHECK(expectOverlay(Shown(window), nullptr));
        // Another section, still overlaid.
        Child<QSlider>(window, "SliceverticalSlider")->setValue(0);
        CHECK(expectOverlay(Shown(window), nullptr));

        // A result's outlines are drawn over the overlay.
        const std::vector<int32_t> labels = Boxes(40, 32, 3);
        window.AdoptLabelVolume(labels, 4);
        const cv::Mat outline = FindContoursIn2DZindex(labels, 40, 32, window.CurrentZ());
        QVERIFY(cv::countNonZero(outline) > 10);
        CHECK(expectOverlay(Shown(window), &outline));

        // Back to channel 1 alone; a new open starts on channel 1 again.
        Child<QRadioButton>(window, "radioButtonCh1")->click();
        QVERIFY(!window.OverlayOn() && window.Channel1On());
        overlay->click();
        QVERIFY(window.LoadIcsStack(twoChannels_));
        QVERIFY(!overlay->isChecked() && !window.OverlayOn() && window.Channel1On());
    }
};

QTEST_MAIN(SliceViewTest)
#include "SliceViewTest.moc"
