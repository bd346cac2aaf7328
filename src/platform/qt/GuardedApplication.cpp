/*
 * Catches every exception that escapes event delivery and turns it into one report: a line on
 * stderr, then the installed failure handler or, when none is set, a critical message box. The
 * handler sits in a function-local static, shared by every instance.
 */
#include "platform/qt/GuardedApplication.h"

#include "platform/Exceptions.h"

#include <QMessageBox>
#include <cstdio>

namespace zpc::platform {

namespace {
GuardedApplication::FailureHandler& handler() {
    static GuardedApplication::FailureHandler h;
    return h;
}
}  // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void GuardedApplication::setFailureHandler(FailureHandler h) { handler() = std::move(h); }

void GuardedApplication::reportFailure(const std::exception& failure) {
    QString message;
    int code = -1;
    if (auto* f = dynamic_cast<const FrameworkException*>(&failure)) {
        message = QStringLiteral("%1: %2").arg(QLatin1String(f->kind()), f->message());
        // Framework failures carry their kind and error number; anything else is reported with
        // code -1.
        code = f->errorNumber();
    } else {
        message = QStringLiteral("Unexpected failure: %1").arg(QString::fromUtf8(failure.what()));
    }
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    if (handler()) {
        handler()(message, code);
    } else {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(), message);
    }
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const CancelledException&) {
        // Cancelled work has undone itself; there is nothing to report.
    } catch (const std::exception& failure) {
        reportFailure(failure);
    } catch (...) {
        // Exceptions not derived from std::exception still get a report, under a fixed text.
        reportFailure(std::runtime_error("unknown failure"));
    }
    // Reached only after a failure was caught, so the event counts as not handled.
    return false;
}

}  // namespace zpc::platform
