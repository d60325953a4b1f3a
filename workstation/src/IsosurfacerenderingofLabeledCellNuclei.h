#pragma once

#include <QDialog>

namespace caryndel {

// Smoothed iso-surfaces of the segmented nuclei, one colour per nucleus.
// One exists per opened stack, owned by the main window; the view itself is
// built by its Visualization command.
class IsosurfacerenderingofLabeledCellNuclei : public QDialog {
    Q_OBJECT

public:
    explicit IsosurfacerenderingofLabeledCellNuclei(QWidget* parent = nullptr);
};

} // namespace caryndel
