#include "TimePointSelection.h"

namespace caryndel {

TimePointSelection::TimePointSelection(QWidget* parent)
    : QDialog(parent)
{
    ui.setupUi(this);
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
