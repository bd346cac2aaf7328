#pragma once

#include "model/PluginItem.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <vector>

namespace zpc::test {

// A plugin tree as relative path -> contents ("<dir>" for folders), whether
// its files hold their bytes or link to files on disk ("<missing>" then).
QMap<QString, QByteArray> contentsOf(const model::PluginItemPtr& root);

// Why a saved plugin breaks the write rule, or empty when it keeps it. A
// package must be one of the versions whole; a folder (perFile) may mix
// them, but every file must be one version's file, whole.
QString ruleBreach(const QMap<QString, QByteArray>& saved,
                   const std::vector<QMap<QString, QByteArray>>& versions, bool perFile);

// Entries whose names start with "." anywhere below the folder: what saves
// leave behind (temporaries, private folders).
QStringList hiddenEntriesBelow(const QString& folder);

// zpc_save_child saving SOURCE in FORM ("folder", "kvx", "zanth",
// "project") into DIRECTORY. It runs in a process group of its own, so that a
// kill also ends the commands it runs, as a power cut would.
class SaveChild {
public:
    SaveChild(const char* form, const QString& source, const QString& directory);
    ~SaveChild();
    SaveChild(const SaveChild&) = delete;
    SaveChild& operator=(const SaveChild&) = delete;
    // True once the child said it starts saving.
    bool waitUntilSaving();
    // The exit code, or -1 when it did not exit by itself.
    int wait();
    // Kills the whole group; answers the exit code, or -1 when it was killed.
    int kill();

private:
    int mPid = -1;
    int mOut = -1;
};

}  // namespace zpc::test

namespace zpc::test {

// Zip archives byte by byte, for packages no zip command would make.
struct ZipEntry {
    QByteArray name;
    QByteArray data;  // a link's target for links
    bool link = false;
    bool deflate = false;
    quint32 dosTime = 0;  // date in the high half, time in the low
};
QByteArray makeZip(const std::vector<ZipEntry>& entries);
// One deflated file of zeros, listed copies times in the central directory,
// every listing pointing at the same bytes: a small package that claims
// copies * size bytes once unpacked.
QByteArray makeOverlappingZip(const QByteArray& folder, int copies, qint64 size);

}  // namespace zpc::test
