// Renders the 3D views of a synthetic stack and its ground-truth nuclei into
// PNG files (for the README); needs an X display (xvfb-run -a):
//   caryndel-views-screenshots OUTDIR
// writes OUTDIR/volume-rendering.png, iso-surfaces.png and
// visualization-tool.png.
#include "ViewFixtures.h"

#include "caryndel/views/IsosurfacerenderingofLabeledCellNuclei.h"
#include "caryndel/views/OpenGLCheck.h"
#include "caryndel/views/VisualizationTool.h"
#include "caryndel/views/VolumeRendering.h"

#include <QApplication>
#include <QDir>
#include <QSlider>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>

#include <cstdio>

namespace {

// Returns false when the window is not exposed within Qt's default wait or when the PNG cannot be
// written. The dialog is shown first because the grab needs a window that is laid out and on
// screen.
bool Save(QDialog& dialog, QVTKOpenGLNativeWidget* widget, const QString& path)
{
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return false;
    // Renders once more explicitly, then lets Qt handle the pending paint events, so that grab()
    // finds the finished scene.
    widget->renderWindow()->Render();
    QCoreApplication::processEvents();
    return dialog.grab().save(path);
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the QApplication, as Qt expects a default surface format to be set before
    // OpenGL contexts are created from it.
    caryndel::views::SetDefaultSurfaceFormat();
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: caryndel-views-screenshots OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists()) {
        std::fprintf(stderr, "%s: no such directory\n", argv[1]);
        return 1;
    }
    const caryndel::test::ViewStack s = caryndel::test::MakeSynthStack(1);
    const caryndel::LabelVolumeRef labels = s.Volume();

    caryndel::VolumeRendering volume;
    caryndel::IsosurfacerenderingofLabeledCellNuclei iso;
    caryndel::VisualizationTool tool;
    // An empty string means success; the first view that reports a problem keeps the later ones
    // from being built.
    QString problem = volume.BuildView(s.View());
    if (problem.isEmpty())
        problem = iso.BuildView(s.View(), labels);
    if (problem.isEmpty())
        problem = tool.BuildScene(s.View(), &labels);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
        return 1;
    }
    // Moves the first slider found in the tool before its picture is taken.
    tool.findChild<QSlider*>()->setValue(-40);
    // The && chain stops at the first failure, so pictures saved before it stay in OUTDIR.
    const bool saved = Save(volume, volume.VtkWidget(), out.filePath("volume-rendering.png")) &&
                       Save(iso, iso.VtkWidget(), out.filePath("iso-surfaces.png")) &&
                       Save(tool, tool.VtkWidget(), out.filePath("visualization-tool.png"));
    if (!saved) {
        std::fprintf(stderr, "%s: the pictures could not be written\n", argv[1]);
        return 1;
    }
    return 0;
}
