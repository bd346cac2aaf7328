#pragma once

namespace zpc::app {

// SIGTERM, SIGINT and SIGHUP end a save in progress (it removes what it had
// begun) and ask the event loop to quit, so the application ends through its
// normal path (windows closed, temporary folders removed), without asking
// to save.
void quitOnTerminationSignals();

}  // namespace zpc::app
