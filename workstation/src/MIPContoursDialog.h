#pragma once

#include <QDialog>

namespace caryndel {

// Projection of the stack along z with the outline of every segmented nucleus.
// One exists per opened stack, owned by the main window; the view itself is
// built by its Visualization command.
class MIPContoursDialog : public QDialog {
    Q_OBJECT

public:
    explicit MIPContoursDialog(QWidget* parent = nullptr);
};

} // namespace caryndel
