/*
 * Modeless dialog that starts with an empty grid; BuildView later fills it with a VTK volume scene
 * made from a stack, reporting failure as translated text.
 */
#include "caryndel/views/VolumeRendering.h"

#include "caryndel/views/OpenGLCheck.h"
#include "caryndel/views/Scenes.h"

#include <QGridLayout>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkRenderer.h>

#include <stdexcept>

namespace caryndel {

VolumeRendering::VolumeRendering(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VolumeRenderingClass"));
    resize(560, 547);
    setSizeGripEnabled(true);
    setModal(false);
    setWindowTitle(tr("Volume Rendering"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(11, 11, 11, 11);
}

// An empty result means success; otherwise the text is the reason to show.
QString VolumeRendering::BuildView(const views::StackView& stack)
{
    // The widget pointer doubles as the built flag. It is set only after both checks below pass,
    // so a failed call can be retried.
    if (volumeqvtkWidget)
        return tr("The volume rendering has already been built.");
    vtkSmartPointer<vtkRenderer> renderer;
    try {
        // Held in a local so that an exception leaves renderer_ unchanged.
        renderer = views::BuildVolumeRenderingScene(stack);
    } catch (const std::exception& e) {
        return tr("The volume rendering cannot be built: %1").arg(QString::fromStdString(e.what()));
    }
    const QString problem = views::OpenGLProblem();
    if (!problem.isEmpty())
        return tr("The volume rendering cannot be shown: %1").arg(problem);
    renderer_ = renderer;
    volumeqvtkWidget = views::MakeVtkWidget(this, QStringLiteral("volumeqvtkWidget"), renderer_);
    gridLayout->addWidget(volumeqvtkWidget, 0, 0, 1, 1);
    volumeqvtkWidget->update();
    return {};
}

} // namespace caryndel
