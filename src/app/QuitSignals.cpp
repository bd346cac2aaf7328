#include "app/QuitSignals.h"

#include "platform/Termination.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>

namespace zpc::app {

namespace {
int gPipe[2] = {-1, -1};
}  // namespace

void quitOnTerminationSignals() {
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buf[16];
        while (::read(gPipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });
    // Work in progress (a save) ends at its next yield point and cleans up
    // after itself; an idle event loop hears of it through the pipe.
    platform::installTerminationHandlers(gPipe[1]);
}

}  // namespace zpc::app
