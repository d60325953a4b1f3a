/*
 * Creates a bare dialog and gives it a fixed object name.
 */
#include "VolumeRendering.h"

namespace caryndel {

VolumeRendering::VolumeRendering(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("VolumeRenderingClass"));
}

} // namespace caryndel
