#pragma once

#include "ui_TimePointSelection.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace caryndel {

// Asks which time point of a series to load. The caller sets the file name
// and the number of time points and reads the choice from the spin box.
class TimePointSelection : public QDialog {
    Q_OBJECT

public:
    explicit TimePointSelection(QWidget* parent = nullptr);

    void SetFile(const QString& fileName, int timePoints);
    int ChosenTimePoint() const { return ui.tpspinBox->value(); }
    // "Cancel" was pressed: the open is given up (closing the dialog
    // otherwise reads the first time point).
    bool Cancelled() const { return cancelled_; }
    QLabel* RangeLabel() const { return rangeLabel_; }
    QPushButton* CancelButton() const { return cancelButton_; }

    Ui::TimePointSelectionClass ui;

private slots:
    void timepointchanged(int value);

private:
    int timePoint_ = 1;
    bool cancelled_ = false;
    QLabel* rangeLabel_ = nullptr; // beside the spin box
    QPushButton* cancelButton_ = nullptr; // beside OK
};

} // namespace caryndel
