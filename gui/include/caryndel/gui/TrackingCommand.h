#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace caryndel::gui {

// What a tracking run from a window did.
struct TrackingOutcome {
    bool Ok = false;
    QStringList LogLines; // the summary, or the error naming the file
    QString LineagePicture; // lineage.png, when written
};

// Tracks the series the run records in paths (folders or records) describe
// into output (made when missing), writing the files caryndel-track writes
// (its tracks table with the measurement columns), calling progress with a
// line for every time point linked and every mask written.
TrackingOutcome TrackSeries(const QStringList& paths, const QString& output,
                            const std::function<void(const QString& line)>& progress = {});

// A window showing the lineage picture at path; deleted when closed.
QDialog* ShowLineagePicture(QWidget* parent, const QString& path);

} // namespace caryndel::gui
