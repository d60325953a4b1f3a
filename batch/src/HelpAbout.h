#pragma once

#include "ui_HelpAbout.h"

#include <QDialog>

namespace caryndel::batch {

// The batch program's about box: product title, version, ownership and
// contact lines, with the about picture.
class HelpAbout : public QDialog {
    Q_OBJECT

public:
    explicit HelpAbout(QWidget* parent = nullptr);

    Ui::HelpAboutClass ui;
};

} // namespace caryndel::batch
