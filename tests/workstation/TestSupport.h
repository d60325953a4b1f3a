#pragma once

// Shared helpers of the window tests: scripted answers to the window's modal
// questions and synthetic ICS files in a temporary directory.
#include "Caryndel.h"
#include "caryndel/ScopedCLocale.h"
#include "TimePointSelection.h"

#include "caryndel/StackReader.h"
#include "caryndel/Synth.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <string>
#include <vector>

// Runs a checking helper and leaves the test when it failed.
#define CHECK(call)                                                                                                    \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

namespace caryndel::test {

// The window remembers some choices in the user's settings file; every test
// program keeps its own in a temporary folder instead, from before the first
// window is built to its end.
struct TemporarySettings {
    QTemporaryDir Dir;
    TemporarySettings() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Dir.path()); }
};
inline const TemporarySettings kTemporarySettings;

// The window's settings file as the window opens it.
inline QString SettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Caryndel", "Caryndel").fileName();
}

// Back to a first start: nothing remembered.
inline void ForgetRememberedChoices()
{
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Caryndel", "Caryndel").clear();
}

// Answers the window's dialogs from fields set by the test and records what
// the window asked.
struct ScriptedDialogs {
    QString Path; // returned by the open dialog ("" = cancel)
    int TimePoint = 1; // typed into the time-point dialog
    bool AcceptTimePoint = true;
    bool CancelTimePoint = false; // press the time-point dialog's Cancel
    QColor Color; // returned by the colour dialog (invalid = cancel)
    QString SavePath; // returned by the save dialog ("" = cancel)
    QString Directory; // returned by the folder dialog ("" = cancel)
    QStringList Directories; // returned first, one per folder dialog
    bool ConfirmAnswer = false; // answer to yes/no questions

    QStringList Errors; // texts of the error messages shown
    QString OpenDirectory; // start directory and filter of the last open dialog
    QString OpenFilter;
    int TimePointMaximum = -1; // range offered by the last time-point dialog
    QString TimePointFile; // file name shown by the last time-point dialog
    QString TimePointRange; // and the range it showed
    QColor ColorInitial; // start colour of the last colour dialog
    int SaveDialogs = 0; // save dialogs shown
    int DirectoryDialogs = 0; // folder dialogs shown
    QString SaveCaption; // caption, start directory and filter of the last save dialog
    QString SaveDirectory;
    QString SaveFilter;
    QStringList Questions; // texts of the yes/no questions asked

    void Install(Caryndel& window)
    {
        CaryndelDialogs d;
        d.OpenFileName = [this](QWidget*, const QString&, const QString& directory, const QString& filter) {
            OpenDirectory = directory;
            OpenFilter = filter;
            return Path;
        };
        d.ChooseTimePoint = [this](TimePointSelection& dialog) {
            TimePointMaximum = dialog.ui.tpspinBox->maximum();
            TimePointFile = dialog.ui.filenameLabel->text();
            TimePointRange = dialog.RangeLabel()->text();
            dialog.ui.tpspinBox->setValue(TimePoint);
            if (CancelTimePoint) {
                dialog.CancelButton()->click();
                return false;
            }
            return AcceptTimePoint;
        };
        d.ChooseColor = [this](const QColor& initial, QWidget*) {
            ColorInitial = initial;
            return Color;
        };
        d.SaveFileName = [this](QWidget*, const QString& caption, const QString& directory, const QString& filter) {
            ++SaveDialogs;
            SaveCaption = caption;
            SaveDirectory = directory;
            SaveFilter = filter;
            return SavePath;
        };
        d.ExistingDirectory = [this](QWidget*, const QString&, const QString&) {
            ++DirectoryDialogs;
            return Directories.isEmpty() ? Directory : Directories.takeFirst();
        };
        d.ShowError = [this](QWidget*, const QString&, const QString& text) { Errors << text; };
        d.Confirm = [this](QWidget*, const QString&, const QString& text) {
            Questions << text;
            return ConfirmAnswer;
        };
        window.SetDialogs(d);
    }
};

inline std::string Local(const QString& path)
{
    return path.toLocal8Bit().toStdString();
}

// Writes a synthetic series as <dir>/<name>.ics and returns the path.
inline QString WriteSynth(const QTemporaryDir& dir, const QString& name, const synth::SynthOptions& options,
                          synth::SynthSeries* series = nullptr)
{
    const synth::SynthSeries made = synth::Generate(options);
    const QString base = dir.filePath(name);
    const ScopedCLocale plainLocale;
    synth::WriteIcs(made, Local(base));
    if (series != nullptr)
        *series = made;
    return base + ".ics";
}

// A small 8-bit volume with the given dimension labels and scales.
inline QString WriteVolume(const QTemporaryDir& dir, const QString& name, const std::vector<size_t>& sizes,
                           const std::vector<std::string>& orders, const std::vector<double>& scales)
{
    size_t count = 1;
    for (size_t s : sizes)
        count *= s;
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<uint8_t>(i * 7 % 251);
    const QString path = dir.filePath(name + ".ics");
    const ScopedCLocale plainLocale;
    synth::WriteIcsVolume(Local(path), synth::SampleFormat::UInt8, sizes, orders, scales, data.data(), data.size());
    return path;
}

template <typename T> T* Child(const QObject& parent, const char* name)
{
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// The picture the viewer shows.
inline QImage Shown(const Caryndel& window)
{
    return Child<QLabel>(window, "ImageFrame")->pixmap(Qt::ReturnByValue).toImage();
}

// Section z of a channel (1 or 2) as the file holds it (a header over the
// window's samples).
inline cv::Mat SamplesOf(const Caryndel& window, int channel, int z)
{
    const StackInfo& info = window.Info();
    const std::vector<uint8_t>& raw = window.Buffers().Samples[channel == 2 ? 1 : 0];
    const int type = SampleMatType(info.Samples);
    const size_t plane = static_cast<size_t>(info.Width) * static_cast<size_t>(info.Height) * CV_ELEM_SIZE(type);
    return cv::Mat(info.Height, info.Width, type, const_cast<uint8_t*>(raw.data()) + plane * static_cast<size_t>(z));
}

// Section z of a channel (1 or 2) as the viewer shows it: the automatic
// range through the sections as read at their percentiles, a manual one
// from the samples.
inline cv::Mat Displayed(const Caryndel& window, int channel, int z)
{
    const SliceStack& slices = channel == 2 ? window.Buffers().Channel2Slices : window.Buffers().Channel1Slices;
    const DisplayRange range = window.ChannelDisplayRange(channel);
    if (range.Automatic)
        return ApplyDisplayRange(slices[static_cast<size_t>(z)], AutoDisplayRange(slices));
    return ApplyDisplayRange(SamplesOf(window, channel, z), range);
}

} // namespace caryndel::test
