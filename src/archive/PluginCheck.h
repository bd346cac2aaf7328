#pragma once

#include "archive/LibraryKind.h"
#include "model/PluginItemFolder.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace zpc::archive {

enum class Severity { Error, Warning, Info };

// "error", "warning", "info".
QString severityName(Severity severity);

// One thing the check found about one item of a plugin.
struct Finding {
    // Inside the plugin, "/" between names, without the plugin's own name
    // ("Build Resources/Windows/Tool.dll").
    QString path;
    Severity severity = Severity::Warning;
    // Stable, for scripts: wrong-library, not-a-library, unreadable,
    // empty-platform, bad-character, bad-ending, bad-encoding, reserved-name,
    // case-clash, broken-link, link-case, bad-icon, no-identification.
    QString code;
    QString message;
    model::PluginItemPtr item;
};

struct FindingCounts {
    int errors = 0;
    int warnings = 0;
    int info = 0;
};
FindingCounts countFindings(const std::vector<Finding>& findings);

// What each platform folder under "Build Resources" holds: one line per folder.
struct PlatformRule {
    QString folder;
    unsigned formats;   // LibraryKind::Format bits
    bool loadableOnly;  // ELF shared objects and PE DLLs, not programs
    QStringList cpus;   // one slice must run on one of these; empty: any
    QString holds;      // for messages
};
const std::vector<PlatformRule>& platformRules();
// The rule of a folder name (letter case ignored), or nil.
const PlatformRule* platformRule(const QString& folder);
// Whether a library belongs in a platform folder.
bool fitsPlatform(const LibraryKind& kind, const PlatformRule& rule);

// What keeps a name off a Windows or a Mac disk, as {code, message} pairs
// (the letter case of siblings is the check's own business).
struct NameProblem {
    QString code;
    QString message;
};
std::vector<NameProblem> nameProblems(const QString& name);

// The plugin check: libraries against their platform folders, names every
// platform can hold, help pages whose links lead somewhere, palette icons
// that decode. Works on any tree, whatever form it was read from; reads at
// most the first MB of a file, through the node's own contents.
//
// What a file's bytes told (its kind, its links, whether it decodes) is kept
// between runs while the node and its contents stay the same, so checking
// again after an edit reads only what changed.
class PluginCheck {
public:
    static constexpr qint64 kReadLimit = 1 << 20;
    // What a file in a platform folder shows first: enough to tell whether
    // it may be a library, which is then read up to kReadLimit.
    static constexpr qint64 kSniffLimit = 64 << 10;

    // Findings sorted by path, then by severity. Passes a yield point per
    // item; a Cancel raised there leaves the kept facts usable.
    std::vector<Finding> run(model::PluginItemFolder& root);
    // Forgets what the files told, so the next run reads them all again.
    void forget() { mFacts.clear(); }
    // A check that runs once (the command line) need not look up whether a
    // file changed since the last run: there is none.
    void setRunsOnce(bool once) { mRunsOnce = once; }
    // How many files the last run read.
    int filesRead() const { return mFilesRead; }

private:
    struct Facts {
        QByteArray stamp;
        bool readable = true;
        std::optional<LibraryKind> kind;
        std::optional<QStringList> links;
        std::optional<bool> decodes;
    };
    QHash<QString, Facts> mFacts;  // by node identifier
    int mFilesRead = 0;
    bool mRunsOnce = false;
    friend class PluginCheckRun;
};

}  // namespace zpc::archive
