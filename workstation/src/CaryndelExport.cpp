// The File menu's export commands: each asks for a file name and hands
// the window's copy of the last result to one writer.
#include "Caryndel.h"

#include "caryndel/AtomicFile.h"
#include "caryndel/MeasureTable.h"
#include "caryndel/ResultSet.h"
#include "caryndel/ResultWriters.h"
#include "caryndel/StackError.h"
#include "caryndel/StackReader.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStatusBar>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <new>

namespace caryndel {

namespace {

// Timed messages disappear from the status bar after two seconds, so whatever must stay readable
// is also written to the log with AppendLog.
constexpr int kStatusMilliseconds = 2000;

} // namespace

// The label numbers come from the last successful run, but the dimensions come from info_. The
// result is only meaningful while info_ still describes the stack that run worked on.
LabelVolumeRef Caryndel::ResultVolume() const
{
    return LabelVolumeRef(buffers_.LabelVolume, info_.Width, info_.Height, info_.Depth, labelCount_);
}

// Gathers the last result with the settings it was made with, for the preview picture and for the
// export of all results. Call it only when state_.HasResult is set, as both callers do.
ResultSet Caryndel::ShownResultSet() const
{
    ResultSet set;
    set.Volume = ResultVolume();
    // Uses the channel the nuclei were segmented in, not the one the viewer now selects. Anything
    // but 2 takes the first channel's sections. Both branches name members of buffers_, so the
    // reference binds to the member itself and the pointer stored next stays valid after this
    // method returns.
    const SliceStack& sections = resultChannel_ == 2 ? buffers_.Channel2Slices : buffers_.Channel1Slices;
    set.Intensities = &sections;
    const ChannelRange& range = buffers_.Range(resultChannel_);
    set.Min = range.IntensityMin;
    set.Max = range.IntensityMax;
    // The standard mode's fixed seed settings included; the voxel size as the
    // other exports take it.
    set.Parameters = runParameters_;
    set.Parameters.XYSpacing = info_.XYSpacing;
    set.Parameters.ZSpacing = info_.ZSpacing;
    // StartRun resets the estimate to 0 and only RunNucleusDiameterEstimated fills it, so a value
    // above 0 belongs to the last run. It replaces the request for an automatic diameter with the
    // number found, and the flag records that it was not typed in.
    if (estimatedDiameter_ > 0.0) {
        set.Parameters.NucleusDiameter = estimatedDiameter_;
        set.NucleusDiameterEstimated = true;
    }
    set.Variant = ProgramVariant::Interactive;
    set.SourceFile = info_.Path;
    set.TimePoint = timePoint_;
    return set;
}

namespace {

// name with the first extension filter names ("Csv Files (*.csv);;..."
// gives .csv) added when it has none; empty stays empty.
QString WithExtension(const QString& name, const QString& filter)
{
    // Whatever follows the last dot counts as a suffix, so "cells.txt" is kept under a csv filter,
    // and "cells.v2" also gets nothing added.
    if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty())
        return name;
    // Takes the first pattern with a letter or digit after the dot: "(*.tif *.tiff)" gives .tif,
    // so "cells" becomes "cells.tif". A bare "(*)" does not match and leaves the name as it is.
    const QRegularExpressionMatch extension = QRegularExpression(QStringLiteral("\\*(\\.[A-Za-z0-9]+)")).match(filter);
    return extension.hasMatch() ? name + extension.captured(1) : name;
}

} // namespace

// Shared course of the single-file exports: check, ask for the name, write, report. The write
// function runs inside this call, after a name was chosen, and signals failure by throwing;
// returning normally counts as success.
void Caryndel::Export(const ExportCommand& command, const QString& suffix,
                      const std::function<void(const std::string& path)>& write)
{
    if (!state_.HasResult || run_->Running())
        return;
    // The suffix gets its time point first, then both parts go in together: base name "cells",
    // suffix "_t%1.csv" and number text "3" give "Lcells_t3.csv". Because one arg call fills %1
    // and %2, a percent sign in the base name is not taken for a placeholder.
    const QString suggested =
        QStringLiteral("L%1%2").arg(QString::fromLocal8Bit(StackBaseName(info_.Path).c_str()),
                                    suffix.arg(QString::fromStdString(TimePointNumberText(timePoint_))));
    // Until something has been saved there is no remembered folder, and the dialog gets the bare
    // file name.
    const QString start = lastSaveDirectory_.isEmpty() ? suggested : QDir(lastSaveDirectory_).filePath(suggested);
    const QString name =
        WithExtension(dialogs_.SaveFileName(this, command.Caption, start, command.Filter), command.Filter);
    // An empty name means the dialog was cancelled. Nothing has been changed or logged by then.
    if (name.isEmpty())
        return;
    statusBar()->showMessage(command.StatusBefore, kStatusMilliseconds);
    // Remembered before writing, so after a failed write the next dialog still opens in the folder
    // just chosen.
    lastSaveDirectory_ = QFileInfo(name).absolutePath();

    // The writers name the file in their messages; completion is reported
    // only once the file is in place.
    QString failure;
    // The order of the handlers matters: bad_alloc derives from std::exception and would otherwise
    // be caught by the general one, whose text would not name the file. The failure string stays
    // empty when the write returns normally.
    try {
        write(name.toLocal8Bit().toStdString());
    } catch (const std::bad_alloc&) {
        failure = tr("%1: not enough memory to write this file").arg(name);
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    if (!failure.isEmpty()) {
        statusBar()->showMessage(failure, kStatusMilliseconds);
        AppendLog(failure);
        dialogs_.ShowError(this, command.Caption, failure);
        return;
    }
    statusBar()->showMessage(command.StatusAfter, kStatusMilliseconds);
    AppendLog(command.LogLine);
    AppendLog(name);
    // Detail is filled by the two csv commands, to say which channels the numbers come from; the
    // other commands leave it empty.
    if (!command.Detail.isEmpty())
        AppendLog(command.Detail);
}

void Caryndel::on_actionSaveAll3DObjectscsv_triggered()
{
    // The statistics are measured on the raw sections of the channel the
    // viewer selects, mapped back onto that channel's intensity range; that
    // need not be the channel the nuclei were found in, so the log says both.
    const int channel = ChosenChannel() == 2 ? 2 : 1;
    const ExportCommand command{
        tr("Save all 3D objects Statistics as"),
        tr("Csv Files (*.csv);;All Files (*)"),
        tr("Save 3D object statistics as..*.csv "),
        tr("Save the 3D object statistics ..completed "),
        QStringLiteral("<1> Save objects statistics "),
        tr("Intensities of channel %1, nuclei segmented in channel %2").arg(channel).arg(resultChannel_)};
    // The channel is captured by value, so the measurement uses the same channel as the log text
    // built above. The sections and the intensity range must both come from it, since the range
    // maps the stored samples back to intensities.
    Export(command, QStringLiteral("_t%1.csv"), [this, channel](const std::string& path) {
        SegmentationParameters p = parameters_;
        p.XYSpacing = info_.XYSpacing;
        p.ZSpacing = info_.ZSpacing;
        const ChannelRange& range = buffers_.Range(channel);
        const ObjectStatisticsInput in =
            StatisticsInputOf(ResultVolume(), channel == 2 ? buffers_.Channel2Slices : buffers_.Channel1Slices,
                              range.IntensityMin, range.IntensityMax, p);
        SaveObjectStatisticsCsv(path, in, ProgramVariant::Interactive);
    });
}

void Caryndel::on_actionSaveNucleusMeasurementscsv_triggered()
{
    // Measured as caryndel-table does: on the samples of every channel of the
    // time point as the file holds them, read again (the window keeps 8-bit
    // copies only).
    const int channels = std::min(info_.ChannelCount, 2);
    // The channel count in the log text is capped at two, the same limit the reading loop below
    // uses, so the text matches the columns measured.
    const ExportCommand command{tr("Save Nucleus Measurements as"),
                                tr("Csv Files (*.csv);;All Files (*)"),
                                tr("Saving the nucleus measurements as..*.csv "),
                                tr("Saving the nucleus measurements ..completed "),
                                QStringLiteral("<1> Save nucleus measurements "),
                                tr("Intensities of %1 channel(s) of time point %2, nuclei segmented in channel %3")
                                    .arg(channels)
                                    .arg(timePoint_)
                                    .arg(resultChannel_)};
    Export(command, QStringLiteral("_t%1_measurements.csv"), [this, channels](const std::string& path) {
        std::vector<std::vector<cv::Mat>> samples;
        // Channel numbers start at 1 while the vector starts at 0: samples[0] holds channel 1 and
        // samples[1] channel 2.
        for (int c = 1; c <= channels; ++c)
            samples.push_back(ReadStackSampleSections(info_, info_.Path, timePoint_, c));
        std::vector<MeasuredNucleus> nuclei;
        try {
            nuclei = MeasureLabels(LabelSections(ResultVolume()), {info_.XYSpacing, info_.ZSpacing}, samples);
        } catch (const std::invalid_argument& e) {
            // MeasureLabels is not given the path, so its own message cannot name the target.
            // Rethrowing with the path lets the user see which export was refused.
            throw StackError(path, e.what());
        }
        // The file is touched only after reading and measuring have succeeded, so an error in
        // either leaves an existing file of that name as it was.
        WriteFileAtomically(path, [&nuclei](std::ostream& out) { WriteNucleusMeasurementsCsv(out, nuclei); });
    });
}

void Caryndel::on_actionSaveAllLabeled3DCellNucleiIcs_triggered()
{
    const ExportCommand command{tr("Save all 3D labeled Cell Nuclei as"), tr("ics Files v.1.0 (*.ics);;All Files (*)"),
                                tr("Saving all 3D labeled Cell Nuclei as..*.ics "),
                                tr("Saving all 3D labeled Cell Nuclei ..completed "),
                                QStringLiteral("<1> Save labels of 3D Objects ")};
    Export(command, QStringLiteral("_t%1.ics"), [this](const std::string& path) {
        // The voxel size is read from info_ at the time of writing, not from the parameters stored
        // for the run. The TIFF export does the same, so both label files carry equal spacings.
        SaveLabeledObjectsIcs(path, ResultVolume(), info_.XYSpacing, info_.ZSpacing);
    });
}

void Caryndel::on_actionSaveLabeledNucleiTiff_triggered()
{
    const ExportCommand command{tr("Save Labeled Nuclei as TIFF"), tr("TIFF Files (*.tif *.tiff);;All Files (*)"),
                                tr("Saving the labeled nuclei as..*.tif "),
                                tr("Saving the labeled nuclei as TIFF ..completed "),
                                QStringLiteral("<1> Save labels of 3D Objects as TIFF")};
    Export(command, QStringLiteral("_t%1.tif"), [this](const std::string& path) {
        SaveLabeledObjectsTiff(path, ResultVolume(), info_.XYSpacing, info_.ZSpacing);
    });
}

void Caryndel::on_actionSavePreviewPicture_triggered()
{
    const ExportCommand command{tr("Save Preview Picture"),
                                tr("PNG Pictures (*.png);;All Files (*)"),
                                tr("Saving the preview picture as..*.png "),
                                tr("Saving the preview picture ..completed "),
                                QStringLiteral("<1> Save preview picture of 3D Objects"),
                                QString()};
    // Goes through ShownResultSet, so the picture uses the channel and settings of the run. The
    // statistics export instead follows the channel selected in the viewer.
    Export(command, QStringLiteral("_t%1_preview.png"),
           [this](const std::string& path) { SavePreviewPicture(path, PreviewInputOf(ShownResultSet())); });
}

void Caryndel::on_actionSaveROIContourscont_triggered()
{
    const ExportCommand command{tr("Save all 3D labeled Cell Nuclei as"),
                                tr("ROI Contour Files (*.cont);; All Files (*)"),
                                tr("Saving the ROI Contours as..*.cont "), tr("Saving the ROI Contours ..completed "),
                                QStringLiteral("<1> Save 2D ROI contours of  3D Objects")};
    // Both contour exports end in .cont, so the suffix has to tell them apart: for time point text
    // "3" the suggestions end in _ROIt3.cont and _MIPt3.cont.
    Export(command, QStringLiteral("_ROIt%1.cont"),
           [this](const std::string& path) { SaveROIContours(path, ResultVolume()); });
}

void Caryndel::on_actionSaveMIPContourscont_triggered()
{
    const ExportCommand command{tr("Save all 3D labeled Cell Nuclei as"),
                                tr("MIP Contour Files (*.cont);; All Files (*)"),
                                tr("Saving the MIP Contours as..*.cont "), tr("Saving the MIP Contours ..completed "),
                                QStringLiteral("<1> Save MIP contours of 3D Objects")};
    Export(command, QStringLiteral("_MIPt%1.cont"),
           [this](const std::string& path) { SaveMIPContours(path, ResultVolume()); });
}

namespace {

// Every file of a result set, as caryndel-segment writes them with the
// labelled TIFF and the preview chosen.
OutputFiles EveryResultFile()
{
    OutputFiles files;
    files.LabeledTiff = true;
    files.Preview = true;
    return files;
}

// The existing files among those the set would write.
QStringList ExistingTargets(const TimePointFileNames& names)
{
    QStringList existing;
    // Lists all seven names without looking at the flags in EveryResultFile. That fits while both
    // optional files are switched on there; switching one off means removing it here too, or the
    // user is asked about a file that will not be written.
    for (const std::string* path : {&names.ObjectStatistics, &names.MipContours, &names.LabeledIcs, &names.RoiContours,
                                    &names.Project, &names.LabeledTiff, &names.Preview})
        if (QFileInfo::exists(QString::fromLocal8Bit(path->c_str())))
            existing << QFileInfo(QString::fromLocal8Bit(path->c_str())).fileName();
    return existing;
}

} // namespace

// Does not use Export, because it asks for a folder instead of a file and several files can fail
// separately. The guard on result and running engine is therefore repeated here.
void Caryndel::on_actionExportAllResults_triggered()
{
    if (!state_.HasResult || run_->Running())
        return;
    const QString caption = tr("Export All Results");
    const QString folder = dialogs_.ExistingDirectory(this, caption, lastSaveDirectory_);
    if (folder.isEmpty())
        return;
    const QString base = QStringLiteral("L") + QString::fromLocal8Bit(StackBaseName(info_.Path).c_str());
    // The base carries only the folder and the "L" name; OutputFileNames adds the time point and
    // the endings. The same names serve the check for existing files and the writing, so the two
    // cannot disagree.
    const TimePointFileNames names =
        OutputFileNames(QDir(folder).filePath(base).toLocal8Bit().toStdString(), timePoint_);
    const QStringList existing = ExistingTargets(names);
    // Choosing a folder says nothing about the files inside, so the question is asked here, once
    // for all of them. Declining leaves before anything is written or remembered.
    if (!existing.isEmpty() &&
        !dialogs_.Confirm(this, caption, tr("%1 already holds %2. Replace them?").arg(folder, existing.join(", "))))
        return;
    statusBar()->showMessage(tr("Exporting all results into %1 ...").arg(folder), kStatusMilliseconds);
    // The folder itself is wanted, hence absoluteFilePath; absolutePath, which Export uses on a
    // file name, would give the parent here.
    lastSaveDirectory_ = QFileInfo(folder).absoluteFilePath();

    WriteReport report;
    // Errors of single files come back in the report. If memory runs out, the assignment never
    // happens, so the report is still empty and receives this one entry for the whole folder.
    try {
        report = WriteResultSet(ShownResultSet(), names, EveryResultFile());
    } catch (const std::bad_alloc&) {
        report.Errors.push_back({folder.toLocal8Bit().toStdString(), "not enough memory to write the results"});
    }
    // One error is enough to skip the completion message and the list of written files. The status
    // bar has room for the first error only; the log and the dialog get them all.
    if (!report.Errors.empty()) {
        QStringList lines;
        for (const FileError& error : report.Errors)
            lines << QString::fromLocal8Bit(error.Text().c_str());
        statusBar()->showMessage(lines.front(), kStatusMilliseconds);
        for (const QString& line : lines)
            AppendLog(line);
        dialogs_.ShowError(this, caption, lines.join("\n"));
        return;
    }
    statusBar()->showMessage(tr("Exporting all results ..completed "), kStatusMilliseconds);
    AppendLog(QStringLiteral("<1> Export all results of time point %1").arg(timePoint_));
    for (const std::string& path : report.Written)
        AppendLog(QString::fromLocal8Bit(path.c_str()));
}

} // namespace caryndel
