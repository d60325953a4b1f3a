#pragma once

#include "ui_TimePointSelection.h"

#include <QDialog>

namespace caryndel {

// Asks which time point of a series to load. The caller sets the file name
// and the number of time points and reads the choice from the spin box.
class TimePointSelection : public QDialog {
    Q_OBJECT

public:
    explicit TimePointSelection(QWidget* parent = nullptr);

    void SetFile(const QString& fileName, int timePoints);
    int ChosenTimePoint() const { return ui.tpspinBox->value(); }

    Ui::TimePointSelectionClass ui;

private slots:
    void timepointchanged(int value);

private:
    int timePoint_ = 1;
};

} // namespace caryndel
