/*
 * A dialog whose constructor just builds the widgets of its form.
 */
#include "ToolHelp.h"

namespace caryndel {

ToolHelp::ToolHelp(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
}

} // namespace caryndel
