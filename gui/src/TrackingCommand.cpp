/*
 * Runs the tracking of a series for the GUI and shows the lineage picture it produces. TrackSeries
 * turns Qt paths and a progress callback into the tracking library's settings and hooks, and turns
 * its summary or its exception into log lines. The picture path in the outcome is what
 * ShowLineagePicture can then display.
 */
#include "caryndel/gui/TrackingCommand.h"

#include "caryndel/SeriesTracking.h"
#include "caryndel/TrackMeasureColumns.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <new>

namespace caryndel::gui {

TrackingOutcome TrackSeries(const QStringList& paths, const QString& output,
                            const std::function<void(const QString& line)>& progress)
{
    track::TrackingSettings settings;
    for (const QString& path : paths)
        settings.Paths.push_back(QFile::encodeName(path).toStdString());
    settings.Output = QFile::encodeName(output).toStdString();
    track::TrackingHooks hooks;
    // Without a callback these hooks stay unset. The lambdas hold progress by reference, which is
    // enough because hooks does not outlive this call.
    if (progress) {
        hooks.Linking = [&progress](int k, int count, int timePoint) {
            // k counts from 0, so it is shown as k + 1.
            progress(QObject::tr("Tracking: linking time point %1 (%2 of %3)").arg(timePoint).arg(k + 1).arg(count));
        };
        hooks.Writing = [&progress](int k, int count) {
            progress(QObject::tr("Tracking: writing mask %1 of %2").arg(k + 1).arg(count));
        };
    }
    TrackingOutcome outcome;
    QStringList warnings;
    try {
        // The tracks table carries caryndel-table's measurements, as caryndel-track writes it.
        AddMeasureColumns(settings, hooks, true, [&warnings](const std::string& problem, int count) {
            // Later calls only raise the count for further frames, so the first one alone adds a
            // warning to the log.
            if (count == 1)
                warnings << QObject::tr("%1; the intensity columns are left empty")
                                .arg(QString::fromLocal8Bit(problem.c_str()));
        });
        const track::TrackingSummary s = track::TrackResultSeries(settings, hooks);
        // Reached only when tracking returned normally; a throw skips it and leaves just the error
        // line.
        outcome.Ok = true;
        outcome.LogLines << QObject::tr("Tracked %1 time points: %2 nuclei, %3 tracks, %4 divisions")
                                .arg(s.TimePoints)
                                .arg(s.Nuclei)
                                .arg(s.Tracks)
                                .arg(s.Divisions)
                         << QObject::tr("tracks.csv, res_track.txt, masks and lineage.png written to %1").arg(output)
                         << warnings;
        outcome.LineagePicture = QFile::decodeName(s.LineagePicture.c_str());
    } catch (const std::bad_alloc&) {
        // This handler has to precede the std::exception one, which would otherwise catch
        // bad_alloc as well.
        outcome.LogLines << QObject::tr("%1: not enough memory to track the series").arg(output);
    } catch (const std::exception& e) {
        outcome.LogLines << QString::fromLocal8Bit(e.what());
    }
    return outcome;
}

QDialog* ShowLineagePicture(QWidget* parent, const QString& path)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("lineageDialog");
    // The dialog deletes itself on closing, so the returned pointer must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QObject::tr("Lineage - %1").arg(path));
    auto* picture = new QLabel(dialog);
    picture->setObjectName("lineagePictureLabel");
    // The pixmap is set before the label goes into the scroll area, because setWidget sizes the
    // label from its size hint at that moment.
    picture->setPixmap(QPixmap(path));
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidget(picture);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(scroll);
    dialog->resize(900, 600);
    dialog->show();
    return dialog;
}

} // namespace caryndel::gui
