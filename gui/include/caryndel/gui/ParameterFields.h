#pragma once

#include "caryndel/RunRecord.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace caryndel::gui {

// What SetParameterFields did, for the program's log.
struct FieldsSet {
    QStringList Set; // "Key value" for every field set
    QStringList Inexact; // "Key value (set to shown)" where a field's range or decimals changed the value
    bool VoxelSizeIgnored = false; // the file gives a voxel size, which no parameter field takes
};

// Sets the segmentation parameter fields below root to the values the file
// names; the others keep theirs. The fields are found by the object names
// both windows give them (deltakCDSpinBox, iterCDSpinBox, ...,
// seedMethodComboBox listing Erosion then Shape); each field's own signal
// carries the value on into the window's parameters.
FieldsSet SetParameterFields(QWidget& root, const ParameterFile& file);

// The log lines that tell it: "Parameters from PATH: ...", then what was not
// taken exactly and that the voxel size was not used.
QStringList ParameterFieldsLog(const QString& path, const FieldsSet& set);

} // namespace caryndel::gui
