/*
 * Counts the CancelledException objects now alive, so inFlight is true from a throw until the last
 * handler's copy is destroyed; every constructor adds one and the destructor takes one away.
 */
#include "platform/Exceptions.h"

namespace zpc::platform {

FrameworkException::FrameworkException(const QString& message)
    : std::runtime_error(message.toStdString()), mMessage(message) {}

namespace {
int gLiveCancels = 0;  // the main thread's only: work yields there
}  // namespace

CancelledException::CancelledException(const QString& message) : FrameworkException(message) {
    ++gLiveCancels;
}
// The copies made while throwing, or catching by value, are counted too; without this the
// destructor would take the count below the number of live objects.
CancelledException::CancelledException(const CancelledException& other)
    : FrameworkException(other) {
    ++gLiveCancels;
}
CancelledException::~CancelledException() {
    --gLiveCancels;
}
bool CancelledException::inFlight() {
    return gLiveCancels > 0;
}

}  // namespace zpc::platform
