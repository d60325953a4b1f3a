#include "TimePointSelection.h"

#include <algorithm>

namespace caryndel {

TimePointSelection::TimePointSelection(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    // "File Name:" keeps the width its text needs in the font in use.
    ui.label->setMinimumWidth(std::max(ui.label->minimumWidth(), ui.label->sizeHint().width()));
}

void TimePointSelection::SetFile(const QString& fileName, int timePoints)
{
    ui.tpspinBox->setMaximum(timePoints);
    ui.filenameLabel->setText(fileName);
}

void TimePointSelection::timepointchanged(int value)
{
    timePoint_ = value;
}

} // namespace caryndel
