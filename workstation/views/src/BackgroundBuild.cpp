/*
 * Runs a long build on a worker thread while a local event loop keeps the calling thread's windows
 * responsive, returning only once the work has ended. Cancelling just passes a request through the
 * shared BuildProgress; the thread is still waited for.
 */
#include "caryndel/views/BackgroundBuild.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <exception>
#include <memory>

namespace caryndel::views {

namespace {

constexpr int kPollMilliseconds = 50;
// Short builds finish before the dialog would appear.
constexpr int kShowAfterMilliseconds = 300;

} // namespace

void RunInBackground(QWidget* parent, const QString& label, const std::function<void(BuildProgress&)>& work)
{
    BuildProgress progress;
    std::exception_ptr failure;
    // An exception must not escape the thread's function, so it is kept and rethrown to the caller
    // after the wait.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work(progress);
        } catch (...) {
            failure = std::current_exception();
        }
    }));

    // The range 0 to 0 shows a busy bar until the work reports a total.
    QProgressDialog dialog(label, QObject::tr("Cancel"), 0, 0, parent);
    dialog.setObjectName(QStringLiteral("buildProgressDialog"));
    dialog.setWindowTitle(label);
    dialog.setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    dialog.setMinimumDuration(kShowAfterMilliseconds);
    // Otherwise reaching the maximum would reset and hide the dialog while the thread may still
    // run.
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&progress] { progress.Cancel(); });

    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dialog.wasCanceled())
            progress.Cancel();
        if (progress.Total() > 0 && dialog.maximum() != progress.Total())
            dialog.setMaximum(progress.Total());
        if (progress.Total() > 0)
            dialog.setValue(progress.Done());
    });

    QApplication::setOverrideCursor(Qt::WaitCursor);
    poll.start(kPollMilliseconds);
    thread->start();
    // finished arrives queued from the worker, so even work that ends before exec() starts still
    // quits the loop.
    loop.exec();
    thread->wait();
    poll.stop();
    QApplication::restoreOverrideCursor();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace caryndel::views
