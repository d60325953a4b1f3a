// Draws the README's pictures of the interactive program from a real stack:
// opens STACK (time point 1) in the main window, shows SECTION, runs the
// expert-mode segmentation with the default parameters and saves
//   OUTDIR/main-window.png         the window after the run (fitted, automatic contrast)
//   OUTDIR/iso-surfaces.png        Visualization > Iso-Surface (Segmented Cell Nuclei)
//   OUTDIR/visualization-tool.png  Visualization > Volume/Iso-surface Rendering, slider at -40
//   OUTDIR/mip-contours.png        Visualization > Shiloutte Contours
// Needs an X display with OpenGL 3.2: run it under xvfb-run -a (see
// tools/screenshots/make_screenshots.sh).
//   caryndel-readme-screenshots STACK OUTDIR [SECTION]
#include "Caryndel.h"
#include "TimePointSelection.h"

#include "caryndel/views/OpenGLCheck.h"
#include "caryndel/views/VisualizationTool.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Lets the window system and the views settle, then draws the VTK widget
// (if any) and grabs the whole widget into path.
bool Grab(QWidget* widget, QVTKOpenGLNativeWidget* vtk, const QString& path)
{
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    if (vtk != nullptr)
        vtk->renderWindow()->Render();
    QCoreApplication::processEvents();
    const bool saved = widget->grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    caryndel::views::SetDefaultSurfaceFormat();
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s STACK OUTDIR [SECTION]\n", argv[0]);
        return 2;
    }
    const QString stack = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!out.exists()) {
        std::fprintf(stderr, "%s: no such directory\n", argv[2]);
        return 2;
    }
    if (const QString problem = caryndel::views::OpenGLProblem(); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }

    caryndel::Caryndel window;
    caryndel::CaryndelDialogs dialogs = caryndel::CaryndelDialogs::Native();
    dialogs.ChooseTimePoint = [](caryndel::TimePointSelection&) { return false; };
    bool failed = false;
    dialogs.ShowError = [&failed](QWidget*, const QString&, const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        failed = true;
    };
    window.SetDialogs(dialogs);
    window.show();
    if (!window.LoadIcsStack(stack))
        return 1;
    const int section = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : window.Info().Depth / 2;
    window.findChild<QSlider*>("SliceverticalSlider")->setValue(section);

    QEventLoop run;
    QObject::connect(&window, &caryndel::Caryndel::RunFinished, &run, &QEventLoop::quit);
    window.findChild<QAction*>("action3DCellNucleiSegmentation")->trigger();
    window.findChild<QPushButton*>("SegmentationpushButton")->click();
    run.exec();
    if (!window.ResultAvailable()) {
        std::fprintf(stderr, "%s: the segmentation gave no result\n", qPrintable(stack));
        return 1;
    }
    std::fprintf(stderr, "%d nuclei\n", window.LabelCount() - 1);

    bool saved = Grab(&window, nullptr, out.filePath("main-window.png"));

    window.findChild<QAction*>("actionIsoSurfaceSegmentedCellNuclei")->trigger();
    if (failed || window.IsosurfaceDialog() == nullptr)
        return 1;
    saved = Grab(window.IsosurfaceDialog(), window.IsosurfaceDialog()->VtkWidget(), out.filePath("iso-surfaces.png")) &&
            saved;
    window.IsosurfaceDialog()->close();

    window.findChild<QAction*>("actionMIPContours")->trigger();
    if (failed || window.MipContoursDialog() == nullptr)
        return 1;
    saved = Grab(window.MipContoursDialog(), nullptr, out.filePath("mip-contours.png")) && saved;
    window.MipContoursDialog()->close();

    // The tool builds its scene and then runs modally: wait until it shows.
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* tool = qobject_cast<caryndel::VisualizationTool*>(QApplication::activeModalWidget());
        if (tool == nullptr || !tool->isVisible() || tool->VtkWidget() == nullptr)
            return;
        poll.stop();
        tool->findChild<QSlider*>("verticalSliderTransparency")->setValue(-40);
        QEventLoop rest; // past the tool's settling delay: the full picture
        QTimer::singleShot(1000, &rest, &QEventLoop::quit);
        rest.exec();
        saved = Grab(tool, tool->VtkWidget(), out.filePath("visualization-tool.png")) && saved;
        tool->close();
    });
    poll.start();
    // Never hang a script: give up after ten minutes.
    QTimer::singleShot(600000, [] {
        std::fprintf(stderr, "the visualization tool did not show in time\n");
        std::exit(1);
    });
    window.findChild<QAction*>("actionVisualization_Tool")->trigger();
    return saved && !failed ? 0 : 1;
}
