#include "caryndel/views/IsosurfacerenderingofLabeledCellNuclei.h"

#include "caryndel/views/BackgroundBuild.h"
#include "caryndel/views/OpenGLCheck.h"
#include "caryndel/views/Scenes.h"

#include <QGridLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkRenderer.h>

#include <stdexcept>

namespace caryndel {

IsosurfacerenderingofLabeledCellNuclei::IsosurfacerenderingofLabeledCellNuclei(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("IsosurfacerenderingofLabeledCellNucleiClass"));
    resize(552, 550);
    setModal(false);
    setWindowTitle(tr("Iso-Surface Labeling of labelled Cell Nuclei"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(11, 11, 11, 11);
}

QString IsosurfacerenderingofLabeledCellNuclei::BuildView(const views::StackView& stack, const LabelVolumeRef& result,
                                                          views::ColourSequence& colours)
{
    if (surfaceqvtkWidget)
        return tr("The iso-surfaces have already been built.");
    // Checked first: building the surfaces draws colours, which a view that
    // cannot be shown should not use up.
    const QString problem = views::OpenGLProblem();
    if (!problem.isEmpty())
        return tr("The iso-surfaces cannot be shown: %1").arg(problem);
    // The draws count only for a scene that is shown.
    views::ColourSequence draws = colours;
    vtkSmartPointer<vtkRenderer> renderer;
    try {
        views::RunInBackground(parentWidget(), tr("Building the iso-surfaces..."), [&](views::BuildProgress& progress) {
            renderer = views::BuildIsoSurfaceScene(stack, result, draws, &progress);
        });
    } catch (const views::BuildCancelled&) {
        cancelled_ = true;
        return tr("The iso-surfaces were not built: cancelled.");
    } catch (const std::exception& e) {
        return tr("The iso-surfaces cannot be built: %1").arg(QString::fromStdString(e.what()));
    }
    colours = draws;
    renderer_ = renderer;
    surfaceqvtkWidget = views::MakeVtkWidget(this, QStringLiteral("surfaceqvtkWidget"), renderer_);
    gridLayout->addWidget(surfaceqvtkWidget, 0, 0, 1, 1);
    surfaceqvtkWidget->update();
    return {};
}

} // namespace caryndel
