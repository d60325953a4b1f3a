#pragma once

#include "ui_ToolHelp.h"

#include <QDialog>

namespace caryndel {

// The step-by-step user guide of the interactive program.
class ToolHelp : public QDialog {
    Q_OBJECT

public:
    explicit ToolHelp(QWidget* parent = nullptr);

    Ui::ToolHelpClass ui;
};

} // namespace caryndel
