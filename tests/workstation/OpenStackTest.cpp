// Opening ICS and TIFF stacks in the main window: sidebar, time-point choice, voxel
// sizes, log, slider geometry, pictures, channel controls, outlines of a
// result, and refusal of bad input with the previous stack kept.
#include "Caryndel.h"
#include "TestSupport.h"

#include "SliceComposition.h"
#include "caryndel/IcsReader.h"
#include "TestTiff.h"

#include <cmath>
#include <libics.h>

#include <clocale>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

using namespace caryndel;
using namespace caryndel::test;

namespace {

// Reads a sidebar label by its object name, so the tests compare the text a user sees and not the
// window's internal state.
QString Text(const Caryndel& window, const char* label)
{
    return Child<QLabel>(window, label)->text();
}

// Copies the log list from top to bottom, one string for each row. Comparing the whole list also
// catches extra, missing or reordered lines.
QStringList Log(const Caryndel& window)
{
    QStringList lines;
    const auto* log = Child<QListWidget>(window, "listWidgetLog");
    for (int i = 0; i < log->count(); ++i)
        lines << log->item(i)->text();
    return lines;
}

// Compares two stacks voxel by voxel. The number of sections and the size of each section are
// checked first, because the elementwise != of OpenCV throws when the sizes differ. Two empty
// stacks count as equal, so a caller that needs content must check for it separately.
bool SameStack(const SliceStack& a, const SliceStack& b)
{
    if (a.size() != b.size())
        return false;
    // The || stops at a size mismatch, so the pixel comparison runs on sections of the same size.
    // != yields a mask with 255 where pixels differ, and a count of 0 means the sections are
    // identical.
    for (size_t z = 0; z < a.size(); ++z)
        if (a[z].size() != b[z].size() || cv::countNonZero(a[z] != b[z]) != 0)
            return false;
    return true;
}

// The shown picture must be the section tinted with colour, pixel by pixel.
void ExpectPicture(const QImage& shown, const cv::Mat& section, const QColor& color)
{
    // QCOMPARE and QFAIL return from this helper and not from the test that called it. A mismatch
    // marks the running test as failed, but its following lines still run. The size check comes
    // first so that the loop reads no pixel outside the shown image.
    QCOMPARE(shown.size(), QSize(section.cols, section.rows));
    for (int y = 0; y < section.rows; ++y)
        for (int x = 0; x < section.cols; ++x) {
            // at<uchar> demands an 8-bit, single-channel section; another type would be read
            // wrongly.
            const int v = section.at<uchar>(y, x);
            // The tint is a bitwise AND, not a multiplication. 255 keeps the grey value and 0
            // clears it, but values in between select bits: v = 100 with colour (128, 64, 200)
            // gives (0, 64, 64). Scaling the colour instead would give different pictures for such
            // colours.
            const QRgb expected = qRgba(v & color.red(), v & color.green(), v & color.blue(), 255);
            if (shown.pixel(x, y) != expected)
                QFAIL(qPrintable(QString("pixel (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(shown.pixel(x, y), 8, 16)
                                     .arg(expected, 8, 16)));
        }
}

// Options for the small synthetic stacks. Width and height differ, so swapped axes show up in the
// labels and pictures. The tests have the resulting numbers written out, such as slider maximum 5,
// middle section 3 and depth 1.5 um, so a change here must be followed there.
synth::SynthOptions Small(int channels, int timePoints)
{
    synth::SynthOptions o;
    o.Width = 40;
    o.Height = 32;
    o.Depth = 6;
    o.Channels = channels;
    o.TimePoints = timePoints;
    o.Nuclei = 4;
    // Has more decimals than the XY spin box shows, on purpose: it becomes 0.06 there, which the
    // voxel size tests rely on.
    o.XYSpacing = 0.0645;
    o.ZSpacing = 0.5;
    return o;
}

// An 8 x 4 single-section file of 32-bit integers, a type the reader refuses.
QString WriteInt32File(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("int32.ics");
    // 32 values fill the 8 x 4 pixels exactly; the byte count handed to IcsSetData below is taken
    // from this vector.
    std::vector<int32_t> data(32, 5);
    const size_t sizes[2] = {8, 4};
    // Must stay alive for all libics calls below, since the library formats and parses header
    // numbers through the C locale. The former locale comes back at the end of the function.
    const ScopedCLocale plainLocale;
    ICS* ics = nullptr;
    // The calls need this order, and || stops at the first failure. libics keeps the pointer given
    // to IcsSetData and writes the samples in IcsClose, so data has to outlive the close. "w1"
    // asks for the version 1 layout, a .ics header with a separate .ids data file. A failure ends
    // the whole test program, because a missing input would make the refusal test meaningless.
    if (IcsOpen(&ics, Local(path).c_str(), "w1") != IcsErr_Ok || IcsSetLayout(ics, Ics_sint32, 2, sizes) != IcsErr_Ok ||
        IcsSetData(ics, data.data(), data.size() * sizeof(int32_t)) != IcsErr_Ok || IcsClose(ics) != IcsErr_Ok)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

// Each private slot is a test that Qt Test runs in order of declaration; a slot named with _data
// supplies the rows for the test of the same name. The tests create their own window, so they
// share just the input files and the reference series written by initTestCase.
class OpenStackTest : public QObject {
    Q_OBJECT

private:
    // Holds the generated files for the whole run and deletes them with the fixture. Tests add
    // their own files here under different names, so that they don't overwrite the shared ones.
    QTemporaryDir dir_;
    QString two_; // 2 channels, 3 time points, 16-bit
    QString one_; // 1 channel, 1 time point, 8-bit
    // The samples behind two_, kept in memory as the reference for what the window has read from
    // disk.
    synth::SynthSeries twoSeries_;

private slots:
    // Qt Test calls this once before the first test. If a check fails here, none of the tests run,
    // so they can take two_ and one_ as written.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        two_ = WriteSynth(dir_, "two", Small(2, 3), &twoSeries_);
        synth::SynthOptions o = Small(1, 1);
        // The second file differs from the first in sample type, channel count, time points and
        // voxel size, so anything left over from the first one is noticed. 0.0612 also rounds to
        // 0.06, the same as 0.0645, and voxelSizeRoundingAcrossOpens depends on that.
        o.Format = synth::SampleFormat::UInt8;
        o.XYSpacing = 0.0612;
        o.ZSpacing = 1.25;
        one_ = WriteSynth(dir_, "one", o);
    }

    // Follows one open from the menu action to the picture, then works the channel buttons, the
    // slider and a voxel size in turn. Later checks build on the state left by earlier ones:
    // section 5 is still chosen when channel 1 comes back.
    void twoChannelSeries()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Path = two_;
        // Time points count from 1, so 3 is the last one of this file. Taking a point other than
        // the first shows that the choice really reaches the reader.
        dialogs.TimePoint = 3;
        // Has to come before trigger(), which runs the open synchronously and asks its questions
        // through the installed dialogs. For the same reason the results can be checked right
        // after the trigger.
        dialogs.Install(window);
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        QVERIFY2(dialogs.Errors.isEmpty(), qPrintable(dialogs.Errors.join('\n')));

        // Before the first open there is no last directory, so the dialog starts in the working
        // directory.
        QCOMPARE(dialogs.OpenDirectory, QDir::currentPath());
        QCOMPARE(dialogs.TimePointMaximum, 3);
        QCOMPARE(dialogs.TimePointFile, QString("two.ics"));
        QCOMPARE(dialogs.TimePointRange, QString("(1 to 3)"));
        QCOMPARE(Text(window, "openfilenameLabel"), QString("two.ics -(T003)"));
        QCOMPARE(Text(window, "widthLabel"), QString("40"));
        QCOMPARE(Text(window, "heightLabel"), QString("32"));
        QCOMPARE(Text(window, "zsectionsLabel"), QString("6"));
        QCOMPARE(Text(window, "timepointLabel"), QString("3"));
        QCOMPARE(Text(window, "channelLabel"), QString("2"));
        QCOMPARE(Text(window, "tspaceLabel"), QString("1 sec"));
        // The sample type the file gives, not the fixed table's "16-bit (integer signed)".
        QCOMPARE(Text(window, "datatypeLabel"), QString("16-bit unsigned integer"));
        // The XY spin box shows two decimals and its slot stores what it shows.
        QCOMPARE(Child<QDoubleSpinBox>(window, "SpinBoxxyspacelabel")->value(), 0.06);
        // The file says 0.0645, but filling the spin box makes its slot write the rounded 0.06
        // back into the stack information.
        QCOMPARE(window.Info().XYSpacing, 0.06);
        QCOMPARE(Child<QDoubleSpinBox>(window, "SpinBoxzspacing")->value(), 0.5);
        QCOMPARE(window.Info().ZSpacing, 0.5);

        QCOMPARE(Log(window), (QStringList{"<0> Image Stack Open", two_}));
        QCOMPARE(window.statusBar()->currentMessage(), QString("File opening completed.."));
        // The progress bar and the wait cursor belong to the reading phase and must be gone by the
        // time the open returns.
        QVERIFY(window.findChildren<QProgressBar*>().isEmpty());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // Opening a stack isn't a run, so the counter stays at 0 and the log line above carries
        // the prefix <0>.
        QCOMPARE(window.RunCounter(), 0);
        QVERIFY(window.StackLoaded() && window.BuffersAllocated());
        QVERIFY(!window.ResultAvailable() && !window.ContourOverlayOn());
        QCOMPARE(window.LastOpenDirectory(), dir_.path());
        QCOMPARE(window.LastSaveDirectory(), dir_.path());

        // The chosen time point of both channels, and their projections.
        QVERIFY(SameStack(window.Buffers().Channel1Slices, synth::ToSliceStack(twoSeries_, 3, 1)));
        QVERIFY(SameStack(window.Buffers().Channel2Slices, synth::ToSliceStack(twoSeries_, 3, 2)));
        // Proves that time points 1 and 3 differ in the test data. Without this, the two
        // comparisons above would also pass for a reader that ignores the chosen time point.
        QVERIFY(!SameStack(window.Buffers().Channel1Slices, synth::ToSliceStack(twoSeries_, 1, 1)));
        QCOMPARE(cv::countNonZero(window.Buffers().Channel1Mip != ComputeMip(window.Buffers().Channel1Slices, 40, 32)),
                 0);
        QCOMPARE(cv::countNonZero(window.Buffers().Channel2Mip != ComputeMip(window.Buffers().Channel2Slices, 40, 32)),
                 0);
        // One label for each voxel, 40 * 32 * 6 = 7680. The volume already has its full size after
        // the open, although no result is available yet.
        QCOMPARE(window.Buffers().LabelVolume.size(), size_t(40 * 32 * 6));

        auto* slider = Child<QSlider>(window, "SliceverticalSlider");
        QCOMPARE(slider->minimum(), 0);
        // The slider counts sections from 0, so six sections end at 5.
        QCOMPARE(slider->maximum(), 5);
        // The stack opens at its middle section.
        QCOMPARE(slider->value(), 3);
        QCOMPARE(window.CurrentZ(), 3);
        // The label counts from 1 while the slider counts from 0: position 3 reads "4/6". The
        // depth is position times Z spacing, 3 * 0.5 = 1.5 um.
        QCOMPARE(Text(window, "zslabel"), QString("4/6"));
        QCOMPARE(Text(window, "zvaluelabel"), QString("1.5 um"));
        // A section smaller than the pane is fitted to it in whole pixel blocks.
        const double factor = window.SliceZoom()->Factor();
        QCOMPARE(window.SliceZoom()->CurrentMode(), PixelZoom::Mode::Fit);
        // Whole factors above 1 turn each voxel into a square block of equal size; a fractional
        // factor would make some blocks wider than others.
        QVERIFY(factor > 1.0 && factor == std::floor(factor));
        QCOMPARE(Child<QLabel>(window, "ImageFrame")->size(), QSize(40, 32) * factor);
        // The first picture uses each channel's automatic display range.
        // (in sample units: the sections' percentiles in the range they were stretched from)
        QCOMPARE(window.ChannelDisplayRange(1),
                 SampleUnitsOf(AutoDisplayRange(window.Buffers().Channel1Slices), window.Buffers().Range(1)));
        QCOMPARE(window.ChannelDisplayRange(2),
                 SampleUnitsOf(AutoDisplayRange(window.Buffers().Channel2Slices), window.Buffers().Range(2)));
        QVERIFY(window.ChannelDisplayRange(1).Automatic);

        // Channel 1 on in green, channel 2 off and red.
        QVERIFY(Child<QRadioButton>(window, "radioButtonCh1")->isChecked());
        QVERIFY(!Child<QRadioButton>(window, "radioButtonCh2")->isChecked());
        QVERIFY(window.Channel1On() && !window.Channel2On());
        QCOMPARE(window.Channel1Color(), QColor(0, 255, 0));
        QCOMPARE(window.Channel2Color(), QColor(255, 0, 0));
        QCOMPARE(Child<QLabel>(window, "labelChannel2")->palette().color(QPalette::Window), QColor(255, 0, 0));
        QVERIFY(Child<QLabel>(window, "labelChannel2")->autoFillBackground());
        // The picture is compared with the section after the display range was applied, not with
        // the raw buffer, because the range changes the grey values before the tint.
        ExpectPicture(Shown(window), Displayed(window, 1, 3), QColor(0, 255, 0));

        // The view dialogs of this stack exist as children of the window.
        QVERIFY(window.VolumeRenderingDialog() && window.IsosurfaceDialog() && window.MipContoursDialog());
        // As children of the window, the view dialogs are destroyed along with it.
        QCOMPARE(window.VolumeRenderingDialog()->parentWidget(), &window);

        // Switching to channel 2 shows it alone, in red.
        Child<QRadioButton>(window, "radioButtonCh2")->click();
        QVERIFY(!window.Channel1On() && window.Channel2On());
        ExpectPicture(Shown(window), Displayed(window, 2, 3), QColor(255, 0, 0));

        // The slider moves through the sections.
        slider->setValue(5);
        QCOMPARE(window.CurrentZ(), 5);
        QCOMPARE(Text(window, "zslabel"), QString("6/6"));
        QCOMPARE(Text(window, "zvaluelabel"), QString("2.5 um"));
        ExpectPicture(Shown(window), Displayed(window, 2, 5), QColor(255, 0, 0));

        // Back to channel 1 at the same section.
        Child<QRadioButton>(window, "radioButtonCh1")->click();
        QVERIFY(window.Channel1On() && !window.Channel2On());
        ExpectPicture(Shown(window), Displayed(window, 1, 5), QColor(0, 255, 0));

        // A changed voxel size reaches the stack information and nothing else.
        Child<QDoubleSpinBox>(window, "SpinBoxzspacing")->setValue(2.0);
        QCOMPARE(window.Info().ZSpacing, 2.0);
        // Still the depth from the old spacing; with the new one, section 5 would read 10.0 um.
        QCOMPARE(Text(window, "zvaluelabel"), QString("2.5 um"));
    }

    // An ImageJ hyperstack opens through the same dialog: the chosen time
    // point of both channels, the file's sizes, voxel size and interval.
    void tiffHyperstack()
    {
        // Page k (channel fastest, then z, then frame) holds k at (2, 0),
        // with 0 and 255 beside it, so each section shows its page.
        std::vector<TiffPage> pages;
        // 2 channels * 3 slices * 2 frames make 12 pages, as the description below declares.
        for (int k = 0; k < 12; ++k) {
            std::vector<uint8_t> v(5 * 4, 0);
            // With both 0 and 255 in the page, stretching to the 8-bit range changes nothing, and
            // the page number in v[2] can be read back from the buffers unaltered.
            v[1] = 255;
            v[2] = static_cast<uint8_t>(k);
            pages.push_back(MakePage(5, 4, v));
        }
        TiffOptions o;
        // ImageJ keeps the stack layout in this text. The checks below follow its entries: spacing
        // becomes the Z voxel size 1.5 and finterval the time step "20 sec".
        o.Description = "ImageJ=1.11a\nimages=12\nchannels=2\nslices=3\nframes=2\nhyperstack=true\nunit=micron\n"
                        "spacing=1.5\nfinterval=20\n";
        // A resolution counts pixels per unit, so the voxel size is its inverse: 1 / 4.0 = 0.25
        // um.
        o.XResolution = 4.0;
        const QString path = dir_.filePath("hyper.tif");
        WriteTiff(Local(path), pages, o);

        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Path = path;
        dialogs.TimePoint = 2;
        dialogs.Install(window);
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        QVERIFY2(dialogs.Errors.isEmpty(), qPrintable(dialogs.Errors.join('\n')));
        QCOMPARE(dialogs.OpenFilter, QString("Image stacks (*.ics *.tif *.tiff);;All Files (*)"));
        QCOMPARE(dialogs.TimePointMaximum, 2);
        QCOMPARE(Text(window, "openfilenameLabel"), QString("hyper.tif -(T002)"));
        QCOMPARE(Text(window, "widthLabel"), QString("5"));
        QCOMPARE(Text(window, "heightLabel"), QString("4"));
        QCOMPARE(Text(window, "zsectionsLabel"), QString("3"));
        QCOMPARE(Text(window, "timepointLabel"), QString("2"));
        QCOMPARE(Text(window, "channelLabel"), QString("2"));
        QCOMPARE(Text(window, "tspaceLabel"), QString("20 sec"));
        QCOMPARE(Text(window, "datatypeLabel"), QString("8-bit unsigned integer, ImageJ TIFF"));
        QCOMPARE(window.Info().XYSpacing, 0.25);
        QCOMPARE(window.Info().ZSpacing, 1.5);
        QCOMPARE(Log(window), (QStringList{"<0> Image Stack Open", path}));
        for (int z = 0; z < 3; ++z) {
            // The page number is channel + 2 * (z + 3 * frame), all counted from 0. Time point 2
            // is frame 1, so section 0 must show page 6 in channel 1 and page 7 in channel 2, and
            // section 2 pages 10 and 11. at() takes the row first, so (0, 2) is x = 2, y = 0.
            QCOMPARE(int(window.Buffers().Channel1Slices[z].at<uchar>(0, 2)), 0 + 2 * (z + 3));
            QCOMPARE(int(window.Buffers().Channel2Slices[z].at<uchar>(0, 2)), 1 + 2 * (z + 3));
        }
    }

    // A TIFF without a voxel size opens with 1 um, and the log says so.
    void tiffWithoutVoxelSize()
    {
        const QString path = dir_.filePath("plain.tif");
        WriteTiff(Local(path),
                  {MakePage(6, 5, std::vector<uint16_t>(30, 7)), MakePage(6, 5, std::vector<uint16_t>(30, 9))});
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        // LoadIcsStack takes the path directly, so the scripted file dialog isn't involved; its
        // return value tells whether the stack was opened.
        QVERIFY(window.LoadIcsStack(path));
        QCOMPARE(window.Info().XYSpacing, 1.0);
        QCOMPARE(window.Info().ZSpacing, 1.0);
        QCOMPARE(Child<QDoubleSpinBox>(window, "SpinBoxxyspacelabel")->value(), 1.0);
        QCOMPARE(Log(window), (QStringList{"<0> Image Stack Open", path,
                                           "plain.tif gives no x/y or z voxel size; 1 um is assumed (set the voxel "
                                           "size in the sidebar)"}));

        // A colour TIFF is refused by name, the open stack kept.
        const QString rgbPath = dir_.filePath("rgb.tif");
        // 24 bytes are 4 * 2 pixels of 3 samples. The page is declared as colour by the next line,
        // so the data length has to allow for all three samples.
        TiffPage rgb = MakePage(4, 2, std::vector<uint8_t>(24, 3));
        rgb.SamplesPerPixel = 3;
        WriteTiff(Local(rgbPath), {rgb});
        QVERIFY(!window.LoadIcsStack(rgbPath));
        QCOMPARE(dialogs.Errors.size(), 1);
        // The message starts with the path and names the page, so a user can tell which file was
        // refused and where.
        QVERIFY2(dialogs.Errors[0].startsWith(rgbPath + ": page 1 has 3 samples per pixel"),
                 qPrintable(dialogs.Errors[0]));
        // The refused file must not have touched the stack information: plain.tif with its two
        // sections is still open.
        QCOMPARE(window.Info().FileName, std::string("plain.tif"));
        QCOMPARE(Text(window, "zsectionsLabel"), QString("2"));
    }

    void oneChannelWithoutTimeDimension()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Path = one_;
        dialogs.Install(window);
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        QVERIFY2(dialogs.Errors.isEmpty(), qPrintable(dialogs.Errors.join('\n')));
        QCOMPARE(dialogs.TimePointMaximum, -1); // one time point: nothing to ask
        QCOMPARE(Text(window, "openfilenameLabel"), QString("one.ics -(T001)"));
        QCOMPARE(Text(window, "timepointLabel"), QString("1"));
        QCOMPARE(Text(window, "channelLabel"), QString("1"));
        // Without a time dimension there is no interval, and the sidebar shows 0.
        QCOMPARE(Text(window, "tspaceLabel"), QString("0 sec"));
        QCOMPARE(Text(window, "datatypeLabel"), QString("8-bit unsigned integer"));
        // A missing second channel is an empty slice list, not a list of black sections. The
        // channel 2 controls are disabled to match, so that the user can't switch to it.
        QVERIFY(window.Buffers().Channel2Slices.empty());
        QVERIFY(Child<QRadioButton>(window, "radioButtonCh1")->isChecked());
        QVERIFY(!Child<QRadioButton>(window, "radioButtonCh2")->isEnabled());
        QVERIFY(!Child<QPushButton>(window, "ChannelpushButton2")->isEnabled());
        QVERIFY(!Child<QLabel>(window, "labelChannel2")->isEnabled());
        QVERIFY(Child<QPushButton>(window, "ChannelpushButton1")->isEnabled());
        ExpectPicture(Shown(window), Displayed(window, 1, window.CurrentZ()), QColor(0, 255, 0));
    }

    // 0.0645 is shown as 0.06 and stored as such; a second file with 0.0612
    // leaves the shown 0.06 unchanged, so no slot runs and 0.0612 stays.
    void voxelSizeRoundingAcrossOpens()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(two_));
        QCOMPARE(window.Info().XYSpacing, 0.06);
        QVERIFY(window.LoadIcsStack(one_));
        // QDoubleSpinBox emits valueChanged just when the rounded value changes. Here 0.06 follows
        // 0.06, so the stack information keeps the file's exact number.
        QCOMPARE(Child<QDoubleSpinBox>(window, "SpinBoxxyspacelabel")->value(), 0.06);
        QCOMPARE(window.Info().XYSpacing, 0.0612);
        // The Z box does change, from 0.5 to 1.25, and its slot runs. Two decimals hold 1.25
        // exactly, so nothing is lost.
        QCOMPARE(Child<QDoubleSpinBox>(window, "SpinBoxzspacing")->value(), 1.25);
        QCOMPARE(window.Info().ZSpacing, 1.25);
    }

    void timePointSuffix_data()
    {
        // timePoint is what the scripted dialog holds, accept whether it is confirmed, suffix the
        // expected label text padded to three digits, and read the time point whose samples must
        // end up in the buffers.
        QTest::addColumn<int>("timePoint");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("read");
        QTest::newRow("3") << 3 << true << "-(T003)" << 3;
        QTest::newRow("12") << 12 << true << "-(T012)" << 12;
        QTest::newRow("123") << 123 << true << "-(T123)" << 123;
        // Closing the dialog without confirming drops the entered 77 and reads the first time
        // point. This differs from "Cancel", which gives up the open altogether and is tested in
        // timePointCancelKeepsTheStack.
        QTest::newRow("dialog closed reads 1") << 77 << false << "-(T001)" << 1;
    }
    void timePointSuffix()
    {
        QFETCH(int, timePoint);
        QFETCH(bool, accept);
        QFETCH(QString, suffix);
        QFETCH(int, read);
        // 123 time points allow suffixes with one, two and three digits; the small 5 x 3 x 2
        // sections keep the file short.
        const QString path = WriteVolume(dir_, "series123", {5, 3, 2, 123}, {"x", "y", "z", "t"}, {1, 1, 1, 0.25});
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Path = path;
        dialogs.TimePoint = timePoint;
        dialogs.AcceptTimePoint = accept;
        dialogs.Install(window);
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        QVERIFY2(dialogs.Errors.isEmpty(), qPrintable(dialogs.Errors.join('\n')));
        QCOMPARE(dialogs.TimePointMaximum, 123);
        QCOMPARE(Text(window, "openfilenameLabel"), "series123.ics " + suffix);
        QCOMPARE(Text(window, "tspaceLabel"), QString("0.25 sec"));
        StackInfo info;
        // The reader fills a stack that the caller has already sized, so the dimensions here must
        // match those of the file written above.
        SliceStack expected = AllocateSliceStack(5, 3, 2);
        {
            // Calling the reader directly means setting the plain locale here, and ending it
            // before the comparison below. The header comes first, since the read of a time point
            // uses the information it fills in.
            const ScopedCLocale plainLocale;
            ReadIcsHeader(Local(path), info);
            ReadIcsTimePoint(info, Local(path), read, 1, expected);
        }
        QVERIFY(SameStack(window.Buffers().Channel1Slices, expected));
    }

    // "Cancel" in the time-point dialog gives the open up: the stack shown
    // stays, with its log, and nothing is reported as an error.
    void timePointCancelKeepsTheStack()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Path = one_;
        dialogs.Install(window);
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        // Taken after the first open, to show that the cancelled second one adds and removes no
        // line.
        const QStringList log = Log(window);
        dialogs.Path = two_;
        dialogs.CancelTimePoint = true;
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        // Shows that the open got as far as asking for a time point of two_, so the cancel really
        // came from that dialog and not from an earlier step.
        QCOMPARE(dialogs.TimePointMaximum, 3);
        QVERIFY(dialogs.Errors.isEmpty());
        QCOMPARE(window.Info().Path, Local(one_));
        QCOMPARE(Text(window, "openfilenameLabel"), QString("one.ics -(T001)"));
        QCOMPARE(Log(window), log);
        // A cancel is reported in the status bar alone; the log and the error dialog are left for
        // real failures.
        QCOMPARE(window.statusBar()->currentMessage(), QString("Opening two.ics cancelled"));
    }

    // The real modal time-point dialog, answered like a user would.
    void timePointDialogDrivenByUser()
    {
        Caryndel window;
        // Starts from the real dialogs and replaces two of them: the file choice, which can't be
        // answered from here, and the error box, which would block the test. The time-point dialog
        // stays real.
        CaryndelDialogs native = CaryndelDialogs::Native();
        native.OpenFileName = [this](QWidget*, const QString&, const QString&, const QString&) { return two_; };
        QStringList errors;
        native.ShowError = [&](QWidget*, const QString&, const QString& text) { errors << text; };
        window.SetDialogs(native);
        bool answered = false;
        // Has to be queued before the trigger. The trigger doesn't return until the modal dialog
        // is closed, and the timer fires inside the dialog's own event loop, where it can find the
        // dialog and answer it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TimePointSelection*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->objectName(), QString("TimePointSelectionClass"));
            QCOMPARE(dialog->windowTitle(), QString("TimePointSelection"));
            QCOMPARE(dialog->ui.filenameLabel->text(), QString("two.ics"));
            QCOMPARE(dialog->ui.tpspinBox->minimum(), 1);
            QCOMPARE(dialog->ui.tpspinBox->maximum(), 3);
            dialog->ui.tpspinBox->setValue(2);
            QTest::mouseClick(dialog->ui.pushButton, Qt::LeftButton);
            answered = true;
        });
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        // Set as the last step of the callback, so it proves that the dialog appeared and that the
        // checks inside passed. A failed QVERIFY in the callback returns from the callback alone.
        QVERIFY(answered);
        QVERIFY(errors.isEmpty());
        QCOMPARE(Text(window, "openfilenameLabel"), QString("two.ics -(T002)"));
        QVERIFY(SameStack(window.Buffers().Channel1Slices, synth::ToSliceStack(twoSeries_, 2, 1)));
        // The dialog must not stay behind as a hidden child of the window after it was answered.
        QVERIFY(window.findChild<TimePointSelection*>() == nullptr);
    }

    void depthLabels()
    {
        // 40 sections of 0.5 um give a middle section and depths that are easy to work out: 40 / 2
        // = 20, shown as "21/40" and 20 * 0.5 = 10.0 um.
        const QString deep = WriteVolume(dir_, "deep", {4, 3, 40}, {"x", "y", "z"}, {0.1, 0.1, 0.5});
        const QString flat = WriteVolume(dir_, "flat", {4, 3}, {"x", "y"}, {0.1, 0.1});
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(deep));
        auto* slider = Child<QSlider>(window, "SliceverticalSlider");
        QCOMPARE(slider->value(), 20);
        QCOMPARE(Text(window, "zslabel"), QString("21/40"));
        QCOMPARE(Text(window, "zvaluelabel"), QString("10.0 um"));
        QCOMPARE(slider->maximum(), 39);
        slider->setValue(39);
        QCOMPARE(Text(window, "zslabel"), QString("40/40"));
        QCOMPARE(Text(window, "zvaluelabel"), QString("19.5 um"));
        // Moved away from the middle to reach the lower end, where the depth is 0.0 um and the
        // section label still counts from 1.
        slider->setValue(0);
        QCOMPARE(Text(window, "zvaluelabel"), QString("0.0 um"));
        QCOMPARE(Text(window, "zslabel"), QString("1/40"));
        // A file without "z" has one section; the slider is reset to it.
        QVERIFY(window.LoadIcsStack(flat));
        QCOMPARE(slider->maximum(), 0);
        QCOMPARE(slider->value(), 0);
        QCOMPARE(window.CurrentZ(), 0);
        QCOMPARE(Text(window, "zslabel"), QString("1/1"));
        // Without a "z" dimension the spacing is 0, unlike a TIFF without a voxel size, where 1 um
        // is assumed.
        QCOMPARE(window.Info().ZSpacing, 0.0);
        QCOMPARE(Child<QDoubleSpinBox>(window, "SpinBoxzspacing")->value(), 0.0);
    }

    void secondOpenReplacesTheStack()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(two_));
        // Calls the slot by name through Qt's meta-object system, which works whatever the slot's
        // access is. The return value tells that the slot was found and called, not how its work
        // ended.
        QVERIFY(QMetaObject::invokeMethod(&window, "on_action3DCellNucleiSegmentation_triggered"));
        // A QPointer turns null when its object is destroyed. The check after the second open
        // therefore shows that the old dialog is gone and not merely hidden.
        QPointer<QDialog> oldView = window.VolumeRenderingDialog();
        QVERIFY(window.LoadIcsStack(one_));
        QVERIFY(oldView.isNull());
        QVERIFY(window.VolumeRenderingDialog() != nullptr);
        // Exactly one dialog: the open must replace the old view and not add a second one next to
        // it.
        QCOMPARE(window.findChildren<VolumeRendering*>().size(), 1);
        // The run's release of the view dialogs leaves the stack itself alone.
        QVERIFY(QMetaObject::invokeMethod(&window, "ForceReleaseMemory"));
        QVERIFY(window.VolumeRenderingDialog() == nullptr && window.IsosurfaceDialog() == nullptr &&
                window.MipContoursDialog() == nullptr);
        QVERIFY(window.findChildren<QDialog*>().isEmpty());
        QVERIFY(window.BuffersAllocated());
        // Lines from the first stack must be gone, since a successful open starts the log anew. A
        // refused open appends to it instead, as badInput checks.
        QCOMPARE(Log(window), (QStringList{"<0> Image Stack Open", one_}));
        // Both files have 6 sections, so the empty channel 2 on the next line is the clearer sign
        // that the buffers were replaced.
        QCOMPARE(window.Buffers().Channel1Slices.size(), size_t(6));
        QVERIFY(window.Buffers().Channel2Slices.empty());
        QCOMPARE(window.Info().ChannelCount, 1);
        QCOMPARE(dialogs.OpenDirectory, QString()); // LoadIcsStack asks no dialog
        // The open dialog now starts in the directory of the last file.
        dialogs.Path.clear();
        // The cleared path makes the scripted file dialog act as cancelled, but it still records
        // the directory it was offered.
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        QCOMPARE(dialogs.OpenDirectory, dir_.path());
    }

    void cancelledOpenKeepsEverything()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(two_));
        // Keeps the address of the pixels. Finding the same address afterwards shows that the
        // buffers were neither freed and allocated again nor swapped, which comparing values
        // wouldn't tell.
        const uchar* pixels = window.Buffers().Channel1Slices[0].data;
        const QImage before = Shown(window);
        dialogs.Path.clear();
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        QVERIFY(dialogs.Errors.isEmpty());
        QCOMPARE(window.Buffers().Channel1Slices[0].data, pixels);
        QCOMPARE(Shown(window), before);
        QVERIFY(window.StackLoaded() && window.BuffersAllocated());
        QVERIFY(Child<QAction>(window, "actionVolumeRendering")->isEnabled());
        QVERIFY(Child<QAction>(window, "action3DCellNucleiSegmentation")->isEnabled());
        QCOMPARE(Text(window, "openfilenameLabel"), QString("two.ics -(T001)"));
    }

    void badInput_data()
    {
        // kind selects the file that badInput prepares, and reason is a piece of text that the
        // error message has to contain.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << "missing"
                                      << "cannot open";
        QTest::newRow("not an ICS file") << "text"
                                         << "cannot open";
        QTest::newRow("no x dimension") << "nox"
                                        << "no \"x\"";
        QTest::newRow("no y dimension") << "noy"
                                        << "no \"y\"";
        QTest::newRow("three channels") << "3ch"
                                        << "3 channels";
        QTest::newRow("32-bit integers") << "int32"
                                         << "unsupported sample type";
        // The expected text is just the file name, so the wording of the error for cut data is
        // left open.
        QTest::newRow("data block ends early") << "truncated"
                                               << "two_cut.ics";
    }
    void badInput()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString path;
        if (kind == "missing") {
            path = dir_.filePath("nothing.ics");
        } else if (kind == "text") {
            path = dir_.filePath("text.ics");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("hello, this is not an image\n");
        } else if (kind == "nox") {
            path = WriteVolume(dir_, "nox", {4, 3, 2}, {"a", "y", "z"}, {1, 1, 1});
        } else if (kind == "noy") {
            // Dimension names are case-sensitive: "Y" isn't accepted as "y".
            path = WriteVolume(dir_, "noy", {4, 3}, {"x", "Y"}, {1, 1});
        } else if (kind == "3ch") {
            path = WriteVolume(dir_, "three", {4, 3, 2, 3}, {"x", "y", "z", "ch"}, {1, 1, 1, 1});
        } else if (kind == "int32") {
            path = WriteInt32File(dir_);
        } else {
            synth::SynthSeries series;
            path = WriteSynth(dir_, "two_cut", Small(2, 3));
            const QString ids = dir_.filePath("two_cut.ids");
            QFile f(ids);
            // Halves the sample data and leaves the header whole. The header still describes the
            // full stack, so the open gets past the header checks and the time-point question and
            // fails while reading samples. QFile can resize by name without the file being open.
            QVERIFY(f.resize(f.size() / 2));
        }

        Caryndel window;
        ScriptedDialogs dialogs;
        // A good stack is opened first, at time point 2. The bad file is then asked for point 3,
        // so a sidebar that was updated too early would show T003 instead of T002.
        dialogs.Path = two_;
        dialogs.TimePoint = 2;
        dialogs.Install(window);
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        QVERIFY(dialogs.Errors.isEmpty());
        const StackInfo info = window.Info();
        // The snapshot covers stack information, pixel address, picture and log, so a partial
        // replacement by the failed open is noticed whichever part it hits.
        const uchar* pixels = window.Buffers().Channel1Slices[0].data;
        const QImage picture = Shown(window);
        const QStringList log = Log(window);

        dialogs.Path = path;
        dialogs.TimePoint = 3;
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        // One failure gives one error dialog, and the same message goes to the status bar and the
        // log.
        QCOMPARE(dialogs.Errors.size(), 1);
        const QString message = dialogs.Errors.first();
        QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
        QCOMPARE(window.statusBar()->currentMessage(), message);
        // The message is appended and the earlier lines stay, since the stack they describe is
        // still open.
        QCOMPARE(Log(window), log + QStringList{message});
        // The reading feedback is gone again.
        QVERIFY(window.findChildren<QProgressBar*>().isEmpty());
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // The previous stack is still the one shown and used.
        QCOMPARE(window.Info().Path, info.Path);
        QCOMPARE(window.Info().Width, info.Width);
        QCOMPARE(window.Info().XYSpacing, info.XYSpacing);
        QCOMPARE(window.Info().DataTypeText, info.DataTypeText);
        // The same address means that the failed open didn't read into the buffers in use or
        // replace them.
        QCOMPARE(window.Buffers().Channel1Slices[0].data, pixels);
        QCOMPARE(Shown(window), picture);
        QCOMPARE(Text(window, "openfilenameLabel"), QString("two.ics -(T002)"));
        QCOMPARE(Text(window, "channelLabel"), QString("2"));
        QVERIFY(window.StackLoaded() && window.BuffersAllocated());
        QVERIFY(Child<QAction>(window, "actionVolumeRendering")->isEnabled());
        QVERIFY(window.VolumeRenderingDialog() != nullptr);

        // ... and the window keeps working.
        Child<QSlider>(window, "SliceverticalSlider")->setValue(4);
        ExpectPicture(Shown(window), Displayed(window, 1, 4), QColor(0, 255, 0));
        dialogs.Path = one_;
        Child<QAction>(window, "actionOpenICSFile")->trigger();
        // The count is still 1, so opening a good file after the refusal reports nothing further.
        QCOMPARE(dialogs.Errors.size(), 1);
        QCOMPARE(Text(window, "openfilenameLabel"), QString("one.ics -(T001)"));
    }

    // Files written by other software.
    void foreignFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error"); // empty: opens
        QTest::addColumn<QString>("sidebar"); // width/height/depth/channels, XY and Z spin boxes
        // 2.325 is stored just below the half, so the spin box shows 2.32.
        QTest::newRow("confocal uint8") << "convallaria_uint8_xyzp.ics"
                                        << ""
                                        << "512/512/8/1 2.32 6.75";
        // The number format drops trailing zeros, so the spin box values appear as 3.6 and 10.
        QTest::newRow("float") << "huygens_float_xyzp.ics"
                               << ""
                               << "64/64/5/1 3.6 10";
        QTest::newRow("float64 refused") << "v2_gzip_float64.ics"
                                         << "unsupported sample type"
                                         << "";
        QTest::newRow("3 channels refused") << "header_only_3ch.ics"
                                            << "3 channels"
                                            << "";
        // The header is accepted and the samples are missing, so the refusal comes from the
        // reading step; the message has to name the file.
        QTest::newRow("2 channels without data") << "header_only_2ch.ics"
                                                 << "header_only_2ch.ics"
                                                 << "";
    }
    void foreignFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QFETCH(QString, sidebar);
        const QString path = QString(CARYNDEL_DATA_DIR) + "/ics/" + file;
        // The sample files may be absent from a checkout; the row is then skipped and not failed.
        if (!QFile::exists(path))
            QSKIP("sample file not available");
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        const bool opened = window.LoadIcsStack(path);
        if (error.isEmpty()) {
            QVERIFY2(opened && dialogs.Errors.isEmpty(), qPrintable(dialogs.Errors.join('\n')));
            // The four labels go in with a single arg() call and the two numbers afterwards, which
            // fills the lowest remaining placeholders %5 and %6. A number is written in its short
            // form.
            const QString shown = QString("%1/%2/%3/%4 %5 %6")
                                      .arg(Text(window, "widthLabel"), Text(window, "heightLabel"),
                                           Text(window, "zsectionsLabel"), Text(window, "channelLabel"))
                                      .arg(Child<QDoubleSpinBox>(window, "SpinBoxxyspacelabel")->value())
                                      .arg(Child<QDoubleSpinBox>(window, "SpinBoxzspacing")->value());
            QCOMPARE(shown, sidebar);
            // The stretch maps the channel onto the full 8-bit range.
            double lo = 0, hi = 0;
            // The maximum of the projection is the maximum of the whole channel, so it must reach
            // 255. The minimum isn't compared, because the darkest voxel can be hidden behind
            // brighter ones in the projection.
            cv::minMaxLoc(window.Buffers().Channel1Mip, &lo, &hi);
            QCOMPARE(hi, 255.0);
        } else {
            QVERIFY(!opened);
            QCOMPARE(dialogs.Errors.size(), 1);
            QVERIFY2(dialogs.Errors.first().contains(error), qPrintable(dialogs.Errors.first()));
            // This window had no earlier stack to fall back on, so after the refusal there are no
            // buffers and no picture, and segmentation stays disabled.
            QVERIFY(!window.BuffersAllocated());
            QVERIFY(Shown(window).isNull());
            QVERIFY(!Child<QAction>(window, "action3DCellNucleiSegmentation")->isEnabled());
        }
    }

    // libics runs under the plain C locale; the application's locale (Qt's
    // mixed one with LC_CTYPE=C.UTF-8) is back afterwards.
    void localeAroundReading()
    {
        // With nullptr, setlocale reports the locale without changing it. The result is copied
        // into a string because later calls may overwrite the buffer it points to.
        const std::string before = std::setlocale(LC_ALL, nullptr);
        {
            const ScopedCLocale plain;
            QCOMPARE(std::string(std::setlocale(LC_ALL, nullptr)), std::string("C"));
        }
        QCOMPARE(std::string(std::setlocale(LC_ALL, nullptr)), before);
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(two_));
        // The open itself must restore the locale as well, not just the guard class tested above.
        QCOMPARE(std::string(std::setlocale(LC_ALL, nullptr)), before);
    }

    void channelColours()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(two_));
        // The section before tinting. It doesn't depend on the colour, so it serves as the
        // reference for all pictures of channel 1 in this test.
        const cv::Mat first = Displayed(window, 1, window.CurrentZ());

        dialogs.Color = QColor(128, 64, 200);
        QTest::mouseClick(Child<QPushButton>(window, "ChannelpushButton1"), Qt::LeftButton);
        // The colour dialog is offered the channel's current colour, which is still the default
        // green.
        QCOMPARE(dialogs.ColorInitial, QColor(Qt::green));
        QCOMPARE(window.Channel1Color(), QColor(128, 64, 200));
        QCOMPARE(Child<QLabel>(window, "labelChannel1")->palette().color(QPalette::Window), QColor(128, 64, 200));
        ExpectPicture(Shown(window), first, QColor(128, 64, 200));

        // Cancelled: colour, swatch and picture stay.
        dialogs.Color = QColor();
        // The invalid QColor set above stands for a cancelled colour dialog; it must not be taken
        // for black.
        const QImage before = Shown(window);
        QTest::mouseClick(Child<QPushButton>(window, "ChannelpushButton1"), Qt::LeftButton);
        QCOMPARE(window.Channel1Color(), QColor(128, 64, 200));
        QCOMPARE(Child<QLabel>(window, "labelChannel1")->palette().color(QPalette::Window), QColor(128, 64, 200));
        QCOMPARE(Shown(window), before);

        // White shows the grey values; the colour of an hidden channel
        // changes nothing on screen.
        dialogs.Color = QColor(255, 255, 255);
        QTest::mouseClick(Child<QPushButton>(window, "ChannelpushButton1"), Qt::LeftButton);
        ExpectPicture(Shown(window), first, QColor(255, 255, 255));
        dialogs.Color = QColor(0, 0, 255);
        // Channel 1 is the one shown here, so the new colour of channel 2 is stored and appears
        // after the switch below.
        QTest::mouseClick(Child<QPushButton>(window, "ChannelpushButton2"), Qt::LeftButton);
        QCOMPARE(dialogs.ColorInitial, QColor(Qt::red));
        QCOMPARE(window.Channel2Color(), QColor(0, 0, 255));
        ExpectPicture(Shown(window), first, QColor(255, 255, 255));
        Child<QRadioButton>(window, "radioButtonCh2")->click();
        ExpectPicture(Shown(window), Displayed(window, 2, window.CurrentZ()), QColor(0, 0, 255));
        // Black shows a black picture.
        dialogs.Color = QColor(0, 0, 0);
        QTest::mouseClick(Child<QPushButton>(window, "ChannelpushButton2"), Qt::LeftButton);
        // A black picture is still opaque: alpha stays 255 although the tint clears all three
        // colour parts.
        QCOMPARE(Shown(window).pixel(3, 3), qRgba(0, 0, 0, 255));
        ExpectPicture(Shown(window), Displayed(window, 2, window.CurrentZ()), QColor(0, 0, 0));
    }

    void outlinesOfAResult()
    {
        const QString path = WriteVolume(dir_, "dark", {7, 5, 2}, {"x", "y", "z"}, {1, 1, 1});
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(path));
        // Section 1: a single-voxel object at (5, 1), a border object in the
        // lower-left corner, background -2 elsewhere.
        std::vector<int32_t> labels(7 * 5 * 2, -2);
        // Voxels are stored with x fastest, then y, then z, in sections of 7 x 5. For z = 1, y =
        // 1, x = 5 the index is (1 * 5 + 1) * 7 + 5 = 47 of 70.
        auto at = [&](int z, int y, int x) -> int32_t& { return labels[size_t((z * 5 + y) * 7 + x)]; };
        at(1, 1, 5) = 1;
        // A 3 x 3 block in rows 2 to 4 and columns 0 to 2, so it touches both the left and the
        // bottom edge of the section.
        for (int y = 2; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                at(1, y, x) = 2;
        at(0, 2, 2) = 3;
        // The count of 4 is one above the highest label used here, 3. Adopting the volume switches
        // the overlay on without a separate step.
        window.AdoptLabelVolume(labels, 4);
        QVERIFY(window.ContourOverlayOn());
        QCOMPARE(window.LabelCount(), 4);
        QCOMPARE(window.CurrentZ(), 1); // the middle section
        // Starts with section 0 to show that the outlines follow the slider: it has the lone voxel
        // of label 3 and nothing of labels 1 and 2.
        Child<QSlider>(window, "SliceverticalSlider")->setValue(0);

        // Turns a picture into text rows with '#' for pure white. The channel is green or blue in
        // this test, and such a tint has no red, so a white pixel can only come from an outline.
        auto white = [&](const QImage& shown) {
            QStringList rows;
            for (int y = 0; y < shown.height(); ++y) {
                QString row;
                for (int x = 0; x < shown.width(); ++x)
                    row += shown.pixel(x, y) == qRgba(255, 255, 255, 255) ? '#' : '.';
                rows << row;
            }
            return rows;
        };
        QCOMPARE(white(Shown(window)), (QStringList{".......", ".......", "..#....", ".......", "......."}));
        Child<QSlider>(window, "SliceverticalSlider")->setValue(1);
        // The block shows its top row and right column, where it meets the background. Its left
        // and bottom sides lie on the image edge, which doesn't count as a boundary. The single
        // voxel at (5, 1) is its own outline.
        QCOMPARE(white(Shown(window)), (QStringList{".......", ".....#.", "###....", "..#....", "..#...."}));
        // Colour changes keep the outlines.
        dialogs.Color = QColor(0, 0, 255);
        QTest::mouseClick(Child<QPushButton>(window, "ChannelpushButton1"), Qt::LeftButton);
        QCOMPARE(white(Shown(window)), (QStringList{".......", ".....#.", "###....", "..#....", "..#...."}));

        // A label volume of another size is refused.
        QVERIFY_EXCEPTION_THROWN(window.AdoptLabelVolume(std::vector<int32_t>(3, 1), 2), std::invalid_argument);
        // A new open clears the overlay.
        QVERIFY(window.LoadIcsStack(path));
        // Outlines of the old result must go even though the same file is opened again, since the
        // labels belonged to the previous open.
        QVERIFY(!window.ContourOverlayOn());
        QCOMPARE(white(Shown(window)), (QStringList{".......", ".......", ".......", ".......", "......."}));
    }
};

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is defined
// in this source file, so the generated .moc has to be included below it for the program to link.
QTEST_MAIN(OpenStackTest)
#include "OpenStackTest.moc"
