#pragma once

#include "ui_HelpAbout.h"

#include <QDialog>

namespace caryndel {

// The about box: product title, version, ownership and contact lines.
class HelpAbout : public QDialog {
    Q_OBJECT

public:
    explicit HelpAbout(QWidget* parent = nullptr);

    Ui::HelpAboutClass ui;
};

// Makes the program's compiled-in images (icons, logo) available; safe to
// call more than once.
void InitWorkstationResources();

} // namespace caryndel
