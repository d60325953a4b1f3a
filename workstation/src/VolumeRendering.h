#pragma once

#include <QDialog>

namespace caryndel {

// Ray-cast volume rendering of the opened stack, one volume per channel.
// One exists per opened stack, owned by the main window; the view itself is
// built by its Visualization command.
class VolumeRendering : public QDialog {
    Q_OBJECT

public:
    explicit VolumeRendering(QWidget* parent = nullptr);
};

} // namespace caryndel
