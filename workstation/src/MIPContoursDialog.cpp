/*
 * Creates a bare dialog with just a parent and object name.
 */
#include "MIPContoursDialog.h"

namespace caryndel {

MIPContoursDialog::MIPContoursDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("MIPContoursDialogClass"));
}

} // namespace caryndel
