/*
 * Sets up an empty dialog that carries only its parent and an object name.
 */
#include "IsosurfacerenderingofLabeledCellNuclei.h"

namespace caryndel {

IsosurfacerenderingofLabeledCellNuclei::IsosurfacerenderingofLabeledCellNuclei(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("IsosurfacerenderingofLabeledCellNucleiClass"));
}

} // namespace caryndel
