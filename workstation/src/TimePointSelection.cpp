#include "TimePointSelection.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace caryndel {

TimePointSelection::TimePointSelection(QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    // "File Name:" keeps the width its text needs in the font in use.
    ui.label->setMinimumWidth(std::max(ui.label->minimumWidth(), ui.label->sizeHint().width()));
    // The range and "Cancel" take the places of the spacers right of the
    // spin box and of OK.
    rangeLabel_ = new QLabel(this);
    rangeLabel_->setObjectName("rangeLabel");
    ui.gridLayout->removeItem(ui.horizontalSpacer);
    delete ui.horizontalSpacer;
    ui.gridLayout->addWidget(rangeLabel_, 1, 2);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName("cancelButton");
    ui.gridLayout->removeItem(ui.horizontalSpacer_3);
    delete ui.horizontalSpacer_3;
    ui.gridLayout->addWidget(cancelButton_, 2, 2);
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        reject();
    });
}

void TimePointSelection::SetFile(const QString& fileName, int timePoints)
{
    ui.tpspinBox->setMaximum(timePoints);
    ui.filenameLabel->setText(fileName);
    rangeLabel_->setText(tr("(1 to %1)").arg(timePoints));
}

void TimePointSelection::timepointchanged(int value)
{
    timePoint_ = value;
}

} // namespace caryndel
