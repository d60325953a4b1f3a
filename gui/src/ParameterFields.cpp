/*
 * Copies the parameters a file gives into the matching fields of a window and words the outcome
 * for a log. SetParameterFields finds the fields by object name and collects what was set and what
 * a field altered. ParameterFieldsLog turns that record into lines.
 */
#include "caryndel/gui/ParameterFields.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QWidget>

#include <cmath>
#include <string>

namespace caryndel::gui {

FieldsSet SetParameterFields(QWidget& root, const ParameterFile& file)
{
    FieldsSet done;
    const SegmentationParameters& v = file.Values;
    const auto given = [&](const char* key) { return file.Given.count(key) > 0; };
    const auto put = [&](const char* key, const char* field, double value) {
        if (!given(key))
            return;
        double shown = value;
        if (auto* box = root.findChild<QDoubleSpinBox*>(field)) {
            box->setValue(value);
            // Read back because the box may clamp or round the value, or a connected handler such
            // as SetUpDiameterBox's may move it: 0.5 ends as the automatic value or as 1.
            shown = box->value();
        } else if (auto* whole = root.findChild<QSpinBox*>(field)) {
            // The cast drops a fraction, so 2.7 is set as 2 and, once read back, is listed as
            // inexact.
            whole->setValue(static_cast<int>(value));
            shown = whole->value();
        } else {
            return; // a window without this field
        }
        const bool automatic = std::string(key) == "NucleusDiameter" && value == AutoNucleusDiameter;
        done.Set << (automatic ? QString("%1 auto").arg(key) : QString("%1 %2").arg(key).arg(value));
        // The tolerance keeps binary rounding noise from being listed as a change.
        if (std::abs(shown - value) > 1e-9)
            done.Inexact << QString("%1 %2 (set to %3)").arg(key).arg(value).arg(shown);
    };
    put("DeltakCD", "deltakCDSpinBox", v.DeltakCD);
    put("MaxIterCD", "iterCDSpinBox", v.MaxIterCD);
    put("MarkerK", "objectmarkerscaleSpinBox", v.MarkerK);
    put("MaxErosionIter", "itermarkerSpinBox", v.MaxErosionIter);
    put("MarkerVolume", "markervolumeFilterSpinBox", v.MarkerVolume);
    if (given("Seeds"))
        if (auto* method = root.findChild<QComboBox*>("seedMethodComboBox")) {
            // setCurrentIndex does not emit activated, so SetUpDiameterBox's handler for that
            // signal does not reset the diameter when a file selects Shape.
            method->setCurrentIndex(v.Seeds == SeedMethod::Shape ? 1 : 0);
            done.Set << QString("Seeds %1").arg(SeedMethodName(v.Seeds));
        }
    put("NucleusDiameter", "nucleusDiameterDoubleSpinBox", v.NucleusDiameter);
    put("DeltakRG", "levelsetsRGSpinBox", v.DeltakRG);
    put("MaxIterRG", "iterRGSpinBox", v.MaxIterRG);
    put("CellVolume", "volumeFilterSpinBox", v.CellVolume);
    done.VoxelSizeIgnored = given("XYSpacing") || given("ZSpacing");
    return done;
}

QStringList ParameterFieldsLog(const QString& path, const FieldsSet& set)
{
    QStringList lines;
    lines << QString("Parameters from %1: %2").arg(path, set.Set.isEmpty() ? QString("none") : set.Set.join(", "));
    if (!set.Inexact.isEmpty())
        lines << QString("Not taken exactly (the field's range or decimals): %1").arg(set.Inexact.join(", "));
    if (set.VoxelSizeIgnored)
        lines << QString("The voxel size in the file is not used: the stack's decides it");
    return lines;
}

} // namespace caryndel::gui
