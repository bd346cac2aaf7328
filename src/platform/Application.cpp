/*
 * Finds the running program's file as a folder item and keeps one process-wide long version text,
 * which setLongVersion stores and LongVersion returns.
 */
#include "platform/Application.h"

#include "platform/NameBytes.h"

#include <unistd.h>
#include <QCoreApplication>
#include <climits>

namespace zpc::platform::Application {

namespace {
QString& longVersion() {
    static QString text;
    return text;
}
}  // namespace

FolderItemPtr ExecutableFile() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminator, so the returned count bounds the bytes that decodeName turns
    // into the path.
    if (n > 0) return folderItemForPath(decodeName(QByteArrayView(buf, n)));
    if (QCoreApplication::instance()) return folderItemForPath(QCoreApplication::applicationFilePath());
    return nullptr;
}

QString LongVersion() { return longVersion(); }
void setLongVersion(const QString& text) { longVersion() = text; }

}  // namespace zpc::platform::Application
