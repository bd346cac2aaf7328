/*
 * Checks a plugin tree and answers its findings, sorted by path and then by severity.
 * PluginCheck::run makes a PluginCheckRun that walks the tree in pre-order with its own stack,
 * carrying for each node a Place: its area (Build or IDE Resources), the platform rule of its
 * folder and whether it lies in the palette. Every name is checked for what Windows or Mac disks
 * refuse, and siblings for letter-case clashes. Files under a platform folder are identified as
 * libraries, palette files decoded as images, and HTML pages in the IDE area have their links
 * gathered and resolved against the tree once the walk ends. What was learned of a file is kept in
 * the check's facts by uid, thrown away when its stamp changes, and dropped for files no run
 * consulted.
 */
#include "archive/PluginCheck.h"

#include "archive/HtmlLinks.h"
#include "model/PluginItemFile.h"
#include "platform/BinaryStream.h"
#include "platform/NameBytes.h"
#include "platform/Text.h"
#include "platform/Yield.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>

namespace zpc::archive {

using model::PluginItem;
using model::PluginItemFile;
using model::PluginItemFolder;
using model::PluginItemPtr;

namespace {

using F = LibraryKind::Format;

// One line per platform folder. A new platform is one more line.
const std::vector<PlatformRule> kPlatformRules = {
    {QStringLiteral("Windows"), F::Pe, true, {}, QStringLiteral("PE DLLs")},
    {QStringLiteral("Linux X86"),
     F::Elf,
     true,
     {QStringLiteral("i386"), QStringLiteral("x86-64")},
     QStringLiteral("ELF shared objects for x86 or x86-64")},
    {QStringLiteral("Mac Cocoa"),
     F::MachO | F::MachOUniversal,
     false,
     {QStringLiteral("x86-64"), QStringLiteral("arm64")},
     QStringLiteral("Mach-O for x86-64 or arm64, thin or universal")},
    {QStringLiteral("Mac Carbon Mach-O"),
     F::MachO | F::MachOUniversal,
     false,
     {QStringLiteral("ppc"), QStringLiteral("i386")},
     QStringLiteral("Mach-O for ppc or i386")},
    {QStringLiteral("Mac Carbon Mach-O Universal"),
     F::MachOUniversal,
     false,
     {},
     QStringLiteral("a universal Mach-O")},
    {QStringLiteral("Mac Carbon"), F::Pef, false, {}, QStringLiteral("PEF")},
    {QStringLiteral("Mac Classic"), F::Pef, false, {}, QStringLiteral("PEF")},
};

// Names that below() matches at depth one (the two areas) and at depth two (the palette folder
// inside IDE Resources).
const QString kBuildResources = QStringLiteral("Build Resources");
const QString kIDEResources = QStringLiteral("IDE Resources");
const QString kPalette = QStringLiteral("Controls Palette");

// Silences what image plugins and the libraries below them print about
// damaged data (libpng writes to standard error itself): the check says it in
// its own words. Nothing else runs meanwhile.
class QuietImageWarnings {
public:
    // Stderr is flushed before fd 2 is pointed at /dev/null, so text buffered earlier still
    // reaches the real stream; if dup fails, fd 2 is left as it is.
    QuietImageWarnings() : mPrevious(qInstallMessageHandler(&ignore)) {
        std::fflush(stderr);
        mSaved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (mSaved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    // Flushing first sends what was buffered while silenced to /dev/null, not to the restored
    // stream; the descriptor and then the message handler are put back.
    ~QuietImageWarnings() {
        std::fflush(stderr);
        if (mSaved >= 0) {
            ::dup2(mSaved, STDERR_FILENO);
            ::close(mSaved);
        }
        qInstallMessageHandler(mPrevious);
    }
    // A copy would restore and close the same saved descriptor twice.
    QuietImageWarnings(const QuietImageWarnings&) = delete;
    QuietImageWarnings& operator=(const QuietImageWarnings&) = delete;

private:
    static void ignore(QtMsgType, const QMessageLogContext&, const QString&) {}
    QtMessageHandler mPrevious;
    // -1 when dup failed; the destructor then leaves fd 2 untouched.
    int mSaved = -1;
};

// The format is chosen from the bytes, not the name; with the whole file at hand a full decode
// must succeed.
bool decodesAsImage(const QByteArray& bytes, bool wholeFile) {
    QuietImageWarnings quiet;
    // QBuffer needs a modifiable array; the buffer is only opened for reading.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // An icon larger than what is read can only be judged by its header.
    if (!wholeFile) return reader.canRead() && reader.size().isValid();
    return !reader.read().isNull();
}

// The extension is the text after the last dot: "a.b.htm" gives "htm"; a name without a dot is
// never a page.
bool isHtmlPage(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString ext = name.mid(dot + 1);
    return platform::text::equals(ext, QStringLiteral("html")) ||
           platform::text::equals(ext, QStringLiteral("htm"));
}

// Where a file's contents come from and whether they may have changed: the
// bytes held (shared, so the same data has the same address), or the linked
// file's identity, size and time; nodes of a package keep what they had.
QByteArray stampOf(const PluginItemFile& file) {
    // Held bytes give "m:", their address in hex and their size, so other bytes or another size
    // give another stamp and factsOf starts the facts afresh.
    if (file.holdsBytes()) {
        const QByteArray raw = file.rawData();
        return "m:" + QByteArray::number(quintptr(raw.constData()), 16) + ':' +
               QByteArray::number(raw.size());
    }
    if (const platform::FolderItemPtr source = file.dataSource()) {
        const QByteArray path = platform::encodeName(source->NativePath());
        struct stat st {};
        // A vanished file gets its own stamp, so its return changes the stamp again.
        if (::stat(path.constData(), &st) != 0) return "gone:" + path;
        // Device, inode, size and modification time to the nanosecond: a file rewritten or
        // replaced under the same path gets a new stamp.
        return "f:" + path + ':' + QByteArray::number(qulonglong(st.st_dev)) + ':' +
               QByteArray::number(qulonglong(st.st_ino)) + ':' +
               QByteArray::number(qlonglong(st.st_size)) + ':' +
               QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
               QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
    }
    // Neither bytes nor a source: the stamp never changes, so facts live until the uid is no
    // longer seen.
    return "n:";
}

// Only the text before the first dot counts, with trailing blanks cut: "nul.tar.gz" and "CON .txt"
// match, "COM0" does not, and the superscript digits one to three count like 1 to 3.
bool windowsReserved(const QString& name) {
    QString base = name.section(QLatin1Char('.'), 0, 0);
    while (base.endsWith(QLatin1Char(' '))) base.chop(1);
    static const QRegularExpression re(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9\u00b9\u00b2\u00b3]|LPT[1-9\u00b9\u00b2\u00b3])$"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(base).hasMatch();
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

}  // namespace

// Info, and any value outside the three, names as "info".
QString severityName(Severity severity) {
    switch (severity) {
        case Severity::Error:
            return QStringLiteral("error");
        case Severity::Warning:
            return QStringLiteral("warning");
        case Severity::Info:
            break;
    }
    return QStringLiteral("info");
}

// Anything that is neither an error nor a warning counts as info.
FindingCounts countFindings(const std::vector<Finding>& findings) {
    FindingCounts counts;
    for (const Finding& f : findings) {
        if (f.severity == Severity::Error)
            ++counts.errors;
        else if (f.severity == Severity::Warning)
            ++counts.warnings;
        else
            ++counts.info;
    }
    return counts;
}

const std::vector<PlatformRule>& platformRules() {
    return kPlatformRules;
}

// The first rule whose folder name equals; nullptr for a folder with no rule, whose files are then
// not checked as libraries.
const PlatformRule* platformRule(const QString& folder) {
    for (const PlatformRule& rule : kPlatformRules)
        if (platform::text::equals(rule.folder, folder)) return &rule;
    return nullptr;
}

// Format bits must overlap, loadable-only rules need a loadable kind, and a rule with no CPUs
// takes any. E.g. a loadable ELF with cpus {"arm64"} misses "Linux X86"; a thin Mach-O with
// {"x86-64"} fits "Mac Cocoa".
bool fitsPlatform(const LibraryKind& kind, const PlatformRule& rule) {
    if (!(kind.format & rule.formats)) return false;
    if (rule.loadableOnly && !kind.loadable) return false;
    if (rule.cpus.isEmpty()) return true;
    // Slices beyond the bytes read cannot be judged; they are not held against it.
    if (kind.cpus.isEmpty()) return kind.format == F::MachOUniversal;
    return std::any_of(kind.cpus.begin(), kind.cpus.end(),
                       [&](const QString& cpu) { return rule.cpus.contains(cpu); });
}

std::vector<NameProblem> nameProblems(const QString& name) {
    std::vector<NameProblem> problems;
    if (platform::hasRawBytes(name))
        problems.push_back({QStringLiteral("bad-encoding"),
                            QStringLiteral("name holds bytes that are not UTF-8")});
    // Each refused character once, in order of first appearance: "a<b>c<" gives "<" and ">".
    QString refused;
    bool control = false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            control = true;
        else if (QStringView(u"<>:\"/\\|?*").contains(c) && !refused.contains(c))
            refused += c;
    }
    if (!refused.isEmpty()) {
        QStringList each;
        for (const QChar c : refused) each << quoted(c);
        problems.push_back({QStringLiteral("bad-character"),
                            QStringLiteral("name holds %1, which Windows or Mac disks refuse")
                                .arg(each.join(QStringLiteral(", ")))});
    }
    if (control)
        problems.push_back(
            {QStringLiteral("bad-character"), QStringLiteral("name holds a control character")});
    // One ending finding at most; a final dot is checked before a final blank.
    if (name.endsWith(QLatin1Char('.')))
        problems.push_back({QStringLiteral("bad-ending"),
                            QStringLiteral("name ends with a dot, which Windows drops")});
    else if (name.endsWith(QLatin1Char(' ')))
        problems.push_back({QStringLiteral("bad-ending"),
                            QStringLiteral("name ends with a blank, which Windows drops")});
    if (windowsReserved(name))
        problems.push_back({QStringLiteral("reserved-name"),
                            QStringLiteral("%1 is a reserved name on Windows")
                                .arg(quoted(name.section(QLatin1Char('.'), 0, 0).trimmed()))});
    return problems;
}

// One run of the check over one tree.
class PluginCheckRun {
public:
    PluginCheckRun(PluginCheck& check, PluginItemFolder& root) : mCheck(check), mRoot(root) {}

    // Links are checked only after the walk, once every page is known; the stable sort keeps
    // findings of equal path and severity in the order found.
    std::vector<Finding> run() {
        mCheck.mFilesRead = 0;
        walk();
        checkLinks();
        std::stable_sort(mFindings.begin(), mFindings.end(),
                         [](const Finding& a, const Finding& b) {
                             if (a.path != b.path) return a.path < b.path;
                             return int(a.severity) < int(b.severity);
                         });
        // Nodes that are gone keep no facts.
        for (auto it = mCheck.mFacts.begin(); it != mCheck.mFacts.end();)
            it = mSeen.contains(it.key()) ? std::next(it) : mCheck.mFacts.erase(it);
        return std::move(mFindings);
    }

private:
    enum class Area { None, Build, IDE };
    // Where the walk is. Paths are made only for what is reported, so a
    // deep tree costs no more per item than a flat one.
    struct Place {
        PluginItemPtr node;
        int depth = 0;  // the root 0
        Area area = Area::None;
        // Set for a depth-two folder under Build Resources and inherited by all below it.
        const PlatformRule* rule = nullptr;
        // Set for "Controls Palette" under IDE Resources and inherited likewise.
        bool palette = false;
    };
    // The names from below the root down to the node.
    QStringList namesOf(const PluginItemPtr& node) const {
        QStringList names;
        // The walk stops at the root, so a finding on the root has an empty path.
        for (PluginItemPtr n = node; n && n.get() != &mRoot; n = n->owner())
            names.prepend(n->name());
        return names;
    }

    // The path is the names joined with "/", built only when something is reported.
    void add(const Place& at, Severity severity, const QString& code, const QString& message) {
        mFindings.push_back(
            {namesOf(at.node).join(QLatin1Char('/')), severity, code, message, at.node});
    }

    // Pre-order, with a stack of its own: trees of any depth.
    void walk() {
        std::vector<Place> stack;
        stack.push_back({mRoot.shared_from_this(), 0, Area::None, nullptr, false});
        while (!stack.empty()) {
            Place place = std::move(stack.back());
            stack.pop_back();
            // The root's own name is not checked.
            if (place.node.get() != &mRoot)
                for (const NameProblem& p : nameProblems(place.node->name()))
                    add(place, Severity::Error, p.code, p.message);
            if (PluginItemFolder* folder = place.node->asFolder()) {
                // A depth-two platform folder counts as empty when no file lies anywhere below it;
                // nested folders alone do not help.
                if (place.rule && place.depth == 2 && !holdsFile(*folder))
                    add(place, Severity::Info, QStringLiteral("empty-platform"),
                        QStringLiteral("no library for this platform"));
                checkLetterCase(place, *folder);
                const auto& items = folder->items();
                // Pushed in reverse so they pop in item order.
                for (auto it = items.rbegin(); it != items.rend(); ++it)
                    stack.push_back(below(place, *it));
            } else if (auto file = std::dynamic_pointer_cast<PluginItemFile>(place.node)) {
                checkFile(place, file);
            }
            platform::yield();
        }
    }

    // Everything is inherited, then depth decides: "Build Resources/Windows/x.dll" gets area Build
    // at depth one, the Windows rule at depth two, and the file keeps both. A file at depth two
    // gets neither rule nor palette.
    Place below(const Place& parent, const PluginItemPtr& child) {
        Place place;
        place.node = child;
        const QString name = child->name();
        place.depth = parent.depth + 1;
        place.area = parent.area;
        place.rule = parent.rule;
        place.palette = parent.palette;
        const bool folder = child->asFolder() != nullptr;
        if (folder && place.depth == 1) {
            if (platform::text::equals(name, kBuildResources))
                place.area = Area::Build;
            else if (platform::text::equals(name, kIDEResources))
                place.area = Area::IDE;
        } else if (folder && place.depth == 2) {
            if (place.area == Area::Build)
                place.rule = platformRule(name);
            else if (place.area == Area::IDE)
                place.palette = platform::text::equals(name, kPalette);
        }
        return place;
    }

    // True on the first non-folder item at any depth.
    static bool holdsFile(PluginItemFolder& folder) {
        std::vector<PluginItemFolder*> stack{&folder};
        while (!stack.empty()) {
            PluginItemFolder* f = stack.back();
            stack.pop_back();
            for (const PluginItemPtr& child : f->items()) {
                if (PluginItemFolder* sub = child->asFolder())
                    stack.push_back(sub);
                else
                    return true;
            }
        }
        return false;
    }

    // Siblings whose names differ only in letter case (or in how accents are
    // composed) are one file on a Windows or Mac disk.
    void checkLetterCase(const Place& place, PluginItemFolder& folder) {
        // Keys are NFC-normalized and case-folded, so "Read Me" and "read me" meet; each member of
        // a group gets its own finding naming the others, so three clashing names give three
        // findings.
        const auto& items = folder.items();
        if (items.size() < 2) return;
        QHash<QString, QList<int>> byKey;
        for (int i = 0; i < int(items.size()); ++i)
            byKey[items[size_t(i)]->name().normalized(QString::NormalizationForm_C).toCaseFolded()]
                << i;
        for (const QList<int>& group : std::as_const(byKey)) {
            if (group.size() < 2) continue;
            for (const int i : group) {
                QStringList others;
                for (const int j : group)
                    if (j != i) others << quoted(items[size_t(j)]->name());
                add(below(place, items[size_t(i)]), Severity::Error, QStringLiteral("case-clash"),
                    QStringLiteral("differs only in letter case from %1")
                        .arg(others.join(QStringLiteral(", "))));
            }
        }
    }

    // Records the uid as seen. With mRunsOnce no stamp is computed, so stored facts are never
    // dropped for a changed source.
    PluginCheck::Facts& factsOf(const PluginItemFile& file) {
        mSeen.insert(file.uid());
        const QByteArray stamp = mCheck.mRunsOnce ? QByteArray() : stampOf(file);
        PluginCheck::Facts& facts = mCheck.mFacts[file.uid()];
        if (facts.stamp != stamp) {
            facts = PluginCheck::Facts();
            facts.stamp = stamp;
        }
        return facts;
    }

    // The start of the file, up to `limit` bytes, and for what may be a
    // library up to the first MB; false when it cannot be read.
    bool readHead(const PluginItemFile& file, qint64 limit, QByteArray& head, bool& whole) {
        // Reads min(length, limit); when that is less than kReadLimit and the head may be a
        // library, reading goes on to kReadLimit. A 5 MB library sniffed this way ends with
        // kReadLimit bytes and whole false. Each opened stream counts in mFilesRead.
        std::unique_ptr<platform::BinaryStream> stream = file.openContents();
        if (!stream) return false;
        const qint64 length = stream->Length();
        head = stream->Read(std::min(length, limit));
        const qint64 most = std::min(length, PluginCheck::kReadLimit);
        if (head.size() < most && mayBeLibrary(head)) head += stream->Read(most - head.size());
        whole = head.size() >= length;
        const bool failed = stream->hasError();
        stream->Close();
        ++mCheck.mFilesRead;
        return !failed;
    }

    // Only files with a platform rule, in the palette or HTML in the IDE area are looked at. A
    // file is read only when a fact it needs is missing and it was not found unreadable; that
    // verdict stays until the stamp changes.
    void checkFile(const Place& place, const std::shared_ptr<PluginItemFile>& file) {
        const bool page = place.area == Area::IDE && isHtmlPage(file->name());
        if (!place.rule && !place.palette && !page) return;
        PluginCheck::Facts& facts = factsOf(*file);
        const bool missing = (place.rule && !facts.kind) || (place.palette && !facts.decodes) ||
                             (page && !facts.links);
        if (missing && facts.readable) {
            QByteArray head;
            bool whole = true;
            // Pure libraries need only the sniff; images and pages are read up to kReadLimit.
            const bool libraryOnly = !place.palette && !page;
            facts.readable =
                readHead(*file, libraryOnly ? PluginCheck::kSniffLimit : PluginCheck::kReadLimit,
                         head, whole);
            if (facts.readable) {
                if (place.rule && !facts.kind) {
                    QString error;
                    LibraryKind kind = identifyLibrary(head, &error);
                    // On failure the kind stays unset, so the file is tried again next run; only
                    // the first error of a run is reported.
                    if (!error.isEmpty()) {
                        noteUnidentified(error);
                    } else {
                        facts.kind = std::move(kind);
                    }
                }
                if (place.palette && !facts.decodes) facts.decodes = decodesAsImage(head, whole);
                if (page && !facts.links) facts.links = htmlLinks(head);
            }
        }
        if (!facts.readable) {
            add(place, Severity::Warning, QStringLiteral("unreadable"),
                QStringLiteral("can't be read"));
            return;
        }
        if (place.rule && facts.kind) checkLibrary(place, *facts.kind);
        if (place.palette && facts.decodes && !*facts.decodes)
            add(place, Severity::Warning, QStringLiteral("bad-icon"),
                QStringLiteral("no image reader can decode it"));
        // Kept for checkLinks, which resolves against the whole tree after the walk.
        if (page && facts.links) mPages.push_back(file);
    }

    // Once per run, on the root, with the first error met.
    void noteUnidentified(const QString& error) {
        if (mUnidentified) return;
        mUnidentified = true;
        Place root;
        root.node = mRoot.shared_from_this();
        add(root, Severity::Error, QStringLiteral("no-identification"),
            QStringLiteral("libraries could not be identified: %1").arg(error));
    }

    // E.g. an ELF under "Windows" reads "<what> in Windows; Windows holds PE DLLs".
    void checkLibrary(const Place& place, const LibraryKind& kind) {
        if (fitsPlatform(kind, *place.rule)) return;
        if (kind.format == F::NotALibrary) {
            add(place, Severity::Warning, QStringLiteral("not-a-library"),
                QStringLiteral("not a library (%1)").arg(kind.what));
            return;
        }
        add(place, Severity::Error, QStringLiteral("wrong-library"),
            QStringLiteral("%1 in %2; %2 holds %3")
                .arg(kind.what, place.rule->folder, place.rule->holds));
    }

    // ---- Links of the help pages ----

    struct Children {
        QHash<QString, PluginItem*> exact;
        // Siblings folding to one key keep only the last inserted.
        QHash<QString, PluginItem*> folded;
    };

    // Built once per folder per run and reused by every link that passes through it.
    const Children& childrenOf(PluginItemFolder& folder) {
        auto it = mChildren.find(&folder);
        if (it != mChildren.end()) return *it;
        Children children;
        for (const PluginItemPtr& child : folder.items()) {
            children.exact.insert(child->name(), child.get());
            children.folded.insert(child->name().toCaseFolded(), child.get());
        }
        return *mChildren.insert(&folder, std::move(children));
    }

    // 1: found, 0: only with letter case ignored, -1: nothing.
    int resolve(const QStringList& names) {
        // Exact names are tried first; one case-folded step makes the answer 0. E.g. names ending
        // in "pic.PNG" beside a child "pic.png" give 0; a step through a file gives -1.
        int result = 1;
        PluginItem* node = &mRoot;
        for (const QString& name : names) {
            PluginItemFolder* folder = node->asFolder();
            if (!folder) return -1;
            const Children& children = childrenOf(*folder);
            PluginItem* next = children.exact.value(name);
            if (!next) {
                next = children.folded.value(name.toCaseFolded());
                result = 0;
            }
            if (!next) return -1;
            node = next;
        }
        return result;
    }

    // The names a local link leads to from the page's folder; empty when it
    // is no local link; nullopt when it leads out of the plugin.
    static std::optional<QStringList> target(const QString& link, const QStringList& folder,
                                             bool& local) {
        // E.g. from page folder ["IDE Resources","Help"], "../img/a%20b.png#x" gives ["IDE
        // Resources","img","a b.png"]. Query and fragment are cut, percent escapes decoded, "."
        // and empty parts skipped; ".." above the root, "/abs", "file:" or "C:" give nullopt.
        local = false;
        QString path = link.trimmed();
        const qsizetype cut = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
        if (cut >= 0) path.truncate(cut);
        if (path.isEmpty()) return QStringList();  // the page itself
        static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
        const auto m = scheme.match(path);
        if (m.hasMatch()) {
            const QString name = m.captured(1);
            // Links to the web, mail and scripts are none of the plugin's business;
            // a drive letter or a file URL names the author's own disk.
            if (name.size() > 1 && !platform::text::equals(name, QStringLiteral("file")))
                return QStringList();
            local = true;
            return std::nullopt;
        }
        // "//host/..." names another server, so it is no local link.
        if (path.startsWith(QLatin1String("//"))) return QStringList();
        local = true;
        if (path.startsWith(QLatin1Char('/'))) return std::nullopt;
        QStringList names = folder;
        const QString decoded =
            platform::decodeName(QByteArray::fromPercentEncoding(platform::encodeName(path)));
        for (const QString& part : decoded.split(QLatin1Char('/'))) {
            if (part.isEmpty() || part == QLatin1String(".")) continue;
            if (part == QLatin1String("..")) {
                if (names.isEmpty()) return std::nullopt;
                names.removeLast();
                continue;
            }
            names << part;
        }
        return names;
    }

    // Each failing link is reported once per page, on the page's own path; a link resolved exactly
    // is passed over.
    void checkLinks() {
        for (const std::shared_ptr<PluginItemFile>& page : mPages) {
            // Only pages with their links read were queued, so links is set.
            const PluginCheck::Facts& facts = mCheck.mFacts[page->uid()];
            if (facts.links->isEmpty()) continue;
            QSet<QString> reported;
            Place at;
            at.node = page;
            const QStringList folder = namesOf(page->owner());
            for (const QString& link : *facts.links) {
                bool local = false;
                const std::optional<QStringList> names = target(link, folder, local);
                // External and empty links, and links already reported on this page, are skipped.
                if (!local || reported.contains(link)) continue;
                const int found = names ? resolve(*names) : -1;
                if (found == 1) continue;
                reported.insert(link);
                if (found == 0)
                    add(at, Severity::Warning, QStringLiteral("link-case"),
                        QStringLiteral("link %1 leads to an item only where letter case is ignored")
                            .arg(quoted(link)));
                else
                    add(at, Severity::Warning, QStringLiteral("broken-link"),
                        QStringLiteral("link %1 leads to nothing in the plugin").arg(quoted(link)));
            }
            platform::yield();
        }
    }

    PluginCheck& mCheck;
    PluginItemFolder& mRoot;
    std::vector<Finding> mFindings;
    std::vector<std::shared_ptr<PluginItemFile>> mPages;
    // Uids of the files factsOf consulted this run.
    QSet<QString> mSeen;
    QHash<PluginItemFolder*, Children> mChildren;
    // Keeps the "no-identification" finding to one per run.
    bool mUnidentified = false;
};

// Each call is a fresh run sharing this check's facts and mFilesRead.
std::vector<Finding> PluginCheck::run(PluginItemFolder& root) {
    return PluginCheckRun(*this, root).run();
}

}  // namespace zpc::archive
