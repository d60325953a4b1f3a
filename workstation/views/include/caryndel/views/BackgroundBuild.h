#pragma once

#include "caryndel/views/BuildProgress.h"

#include <QString>

#include <functional>

class QWidget;

namespace caryndel::views {

// Runs work on a thread of its own and returns when it has ended. Meanwhile
// the wait cursor is on and a progress dialog (modal to parent's window, or
// to the application without a parent) shows label, the steps work reports
// and a Cancel button that cancels progress; the windows keep painting. An
// exception thrown by work is thrown again here (BuildCancelled after Cancel).
// work must not touch widgets.
void RunInBackground(QWidget* parent, const QString& label, const std::function<void(BuildProgress&)>& work);

} // namespace caryndel::views
