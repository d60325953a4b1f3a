// The Visualization menu's commands from the main window: the MIP contour
// view before and after a run, one dialog per view, and the OpenGL views
// either shown or refused with a message, never a crash.
#include "Caryndel.h"
#include "RunSupport.h"
#include "TestSupport.h"

#include "caryndel/views/MipOutlines.h"
#include "caryndel/views/OpenGLCheck.h"

#include <QApplication>
#include <QTimer>

using namespace caryndel;
using namespace caryndel::test;

namespace {

synth::SynthOptions Stack()
{
    synth::SynthOptions o;
    o.Width = 64;
    o.Height = 64;
    o.Depth = 8;
    o.Nuclei = 4;
    o.Seed = 11;
    o.XYSpacing = 0.5;
    o.ZSpacing = 1.0;
    return o;
}

int Count(const QImage& picture, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            n += picture.pixel(x, y) == colour ? 1 : 0;
    return n;
}

} // namespace

class ViewCommandsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString stack_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        stack_ = WriteSynth(dir_, "stack", Stack());
    }

    // Before a run the view shows the green projection alone; after it the
    // outlines of the result's pieces in white. Each command replaces the
    // dialog.
    void mipContoursBeforeAndAfterRun()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(stack_));
        QAction* mip = Action(window, "actionMIPContours");
        QVERIFY(mip->isEnabled());
        mip->trigger();
        QVERIFY(window.MipContoursDialog() != nullptr);
        QVERIFY(window.MipContoursDialog()->isVisible());
        const QImage before = window.MipContoursDialog()->ImageLabel()->pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(before.size(), QSize(64, 64));
        QCOMPARE(Count(before, qRgb(255, 255, 255)), 0);
        window.MipContoursDialog()->close();

        ChooseTools(window);
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        QVERIFY(mip->isEnabled());
        mip->trigger();
        mip->trigger(); // twice: still one dialog
        QCOMPARE(window.findChildren<MIPContoursDialog*>().size(), 1);
        const QImage after = window.MipContoursDialog()->ImageLabel()->pixmap(Qt::ReturnByValue).toImage();
        const StackInfo& info = window.Info();
        const cv::Mat outlines = views::ComputeMipOutlines(
            LabelVolumeRef(window.Buffers().LabelVolume, info.Width, info.Height, info.Depth, window.LabelCount()));
        QVERIFY(cv::countNonZero(outlines) > 0);
        for (int y = 0; y < outlines.rows; ++y)
            for (int x = 0; x < outlines.cols; ++x)
                if ((outlines.at<uchar>(y, x) != 0) != (after.pixel(x, y) == qRgb(255, 255, 255)))
                    QFAIL(qPrintable(QString("pixel (%1, %2) does not follow the outlines").arg(x).arg(y)));
        window.MipContoursDialog()->close();
        QVERIFY(dialogs.Errors.isEmpty());
    }

    // The OpenGL views: shown where OpenGL 3.2 is available, otherwise
    // refused with one message each; the window keeps its result.
    void openGLViews()
    {
        Caryndel window;
        ScriptedDialogs dialogs;
        dialogs.Install(window);
        QVERIFY(window.LoadIcsStack(stack_));
        ChooseTools(window);
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        const bool openGL = views::OpenGLProblem().isEmpty();

        // Volume rendering is off after a run until the next open.
        QVERIFY(!Action(window, "actionVolumeRendering")->isEnabled());
        QVERIFY(window.LoadIcsStack(stack_));
        QVERIFY(Action(window, "actionVolumeRendering")->isEnabled());
        Action(window, "actionVolumeRendering")->trigger();
        QVERIFY(window.VolumeRenderingDialog() != nullptr);
        QCOMPARE(window.VolumeRenderingDialog()->isVisible(), openGL);
        QCOMPARE(dialogs.Errors.size(), openGL ? 0 : 1);

        ChooseTools(window);
        QVERIFY(RunAndWait(window, "SegmentationpushButton"));
        QVERIFY(window.VolumeRenderingDialog() == nullptr); // released by the run
        Action(window, "actionIsoSurfaceSegmentedCellNuclei")->trigger();
        QVERIFY(window.IsosurfaceDialog() != nullptr);
        QCOMPARE(window.IsosurfaceDialog()->isVisible(), openGL);
        QCOMPARE(dialogs.Errors.size(), openGL ? 0 : 2);

        // The visualization tool is modal: close it as soon as it shows,
        // however long its scene takes to build.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&closer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->inherits("caryndel::VisualizationTool")) {
                modal->close();
                closer.stop();
            }
        });
        closer.start(50);
        Action(window, "actionVisualization_Tool")->trigger();
        closer.stop();
        QCOMPARE(dialogs.Errors.size(), openGL ? 0 : 3);
        for (const QString& error : dialogs.Errors)
            QVERIFY2(error.contains("OpenGL"), qPrintable(error));
        QVERIFY(window.ResultAvailable());
        QVERIFY(Action(window, "actionSaveAll3DObjectscsv")->isEnabled());
    }
};

int main(int argc, char** argv)
{
    // VTK's Qt widget wants its surface format before the application exists.
    views::SetDefaultSurfaceFormat();
    QApplication application(argc, argv);
    ViewCommandsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ViewCommandsTest.moc"
