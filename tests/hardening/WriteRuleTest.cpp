// The rule every save keeps, in every form and under every fault: each file
// at the destination is the old one or the new one, whole; nothing outside the
// destination changes; a save that did not write everything fails and names
// what it missed. (Killed saves: CrashSafetyTest.)
#include "HardeningSupport.h"
#include "archive/PluginArchive.h"
#include "archive/ZanthRoutines.h"
#include "model/ZanthPackage.h"
#include "platform/Exceptions.h"
#include "platform/Yield.h"
#include "support/TestSupport.h"

#include <sys/mount.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>

using namespace zpc;
using namespace zpc::test;
using archive::PluginArchive;
using platform::FolderItemPtr;

namespace {

enum class Form { Folder, Kvx, Zanth, Project };
enum class Fault {
    FullDisk,
    Concurrent,
    SourceTruncated,
    SourceGrown,
    LinkAtFinalName,
    ReadOnly,
    Cancelled
};

const char* formArg(Form form) {
    static const char* names[] = {"folder", "kvx", "zanth", "project"};
    return names[int(form)];
}

const char* faultName(Fault fault) {
    static const char* names[] = {"FullDisk",        "Concurrent", "SourceTruncated", "SourceGrown",
                                  "LinkAtFinalName", "ReadOnly",   "Cancelled"};
    return names[int(fault)];
}

QString targetName(Form form) {
    switch (form) {
        case Form::Folder:
            return "Plugin";
        case Form::Kvx:
            return "Plugin.kvx";
        case Form::Zanth:
            return "Plugin.zanth_plugin";
        case Form::Project:
            return "Plugin.prjkvx";
    }
    return {};
}

bool save(PluginArchive& plugin, Form form, const FolderItemPtr& directory) {
    switch (form) {
        case Form::Folder:
            return plugin.saveAsFolder(directory);
        case Form::Kvx:
            return plugin.saveAsPluginFile(directory);
        case Form::Zanth:
            return plugin.saveAsZanthPluginFile(directory);
        case Form::Project:
            return plugin.saveAsProject(directory);
    }
    return false;
}

// A version of the plugin. Its library is large enough that a save passes
// many yield points while it copies it, and that two saves at once overlap.
void writeVersion(const TempDir& dir, const QString& root, int version, qint64 librarySize) {
    const QString plugin = root + "/Plugin/";
    dir.write(plugin + "Build Resources/Linux X86/lib.so",
              noise(librarySize, quint32(version * 11 + 1)));
    dir.write(plugin + "Build Resources/Windows/lib.dll",
              noise(5000 + version, quint32(version * 11 + 2)));
    dir.write(plugin + "IDE Resources/Help/index.html",
              "<html>version " + QByteArray::number(version) + "</html>");
    if (version == 0)
        dir.write(plugin + "IDE Resources/Help/old only.html", "not in later versions");
}

const char kLibrary[] = "new/Plugin/Build Resources/Linux X86/lib.so";

struct Case {
    Form form;
    Fault fault;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << formArg(c.form) << " " << faultName(c.fault);
}

class WriteRule : public ScriptedUITest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { platform::setYieldInterval(0); }
    void TearDown() override {
        platform::setYieldInterval(15'000'000);
        ui->cancelAtYieldPoint(0);
        if (mMounted) ::umount2(QFile::encodeName(dir.path("out")).constData(), MNT_DETACH);
        model::ZanthPackage::removeExtractionFolders();
    }

    std::shared_ptr<PluginArchive> open(const QString& path) {
        return PluginArchive::create(dir.item(path), true, nullptr);
    }
    QMap<QString, QByteArray> saved(Form form) {
        return contentsOf(open("out/" + targetName(form)));
    }

    // A small file system of its own for the destination, filled up; where
    // the tests may not mount one, a limit on the size of files written.
    void mountSmallDisk() {
        mMounted = ::mount("tmpfs", QFile::encodeName(dir.path("out")).constData(), "tmpfs", 0,
                           "size=8m") == 0;
        RecordProperty("full_disk", mMounted ? "a small tmpfs" : "RLIMIT_FSIZE");
    }
    void fillDisk() {
        if (!mMounted) return;
        QFile filler(dir.path("out/.filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(65536, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        for (int size = 4096; size > 0; size /= 2) {
            const QByteArray piece(size, 'f');
            while (filler.write(piece) == size && filler.flush()) {
            }
        }
    }

    // Everything in the test's folder but the destination and the library a
    // fault changes on purpose.
    QMap<QString, QByteArray> outside() {
        QMap<QString, QByteArray> all = snapshotTree(dir.path());
        for (auto it = all.begin(); it != all.end();) {
            if (it.key().startsWith("out/") || it.key() == "out" || it.key() == kLibrary)
                it = all.erase(it);
            else
                ++it;
        }
        return all;
    }

    TempDir dir;
    bool mMounted = false;
};

TEST_P(WriteRule, EveryFileIsTheOldOneOrTheNewOneWholeAndAFailureIsNamed) {
    const Case c = GetParam();
    const bool perFile = c.form == Form::Folder;
    const QString target = targetName(c.form);
    // Two folder saves overlap only on a large file; zip makes the others slow.
    const qint64 librarySize = c.fault != Fault::Concurrent ? 1 << 20
                               : perFile                    ? 32 << 20
                                                            : 8 << 20;
    for (int version : {0, 1, 2})
        writeVersion(dir, QStringList{"old", "new", "new2"}[version], version, librarySize);
    dir.write("victim/secret", "another user's file");
    dir.mkdir("out");
    if (c.fault == Fault::FullDisk) mountSmallDisk();

    const QMap<QString, QByteArray> oldVersion = contentsOf(open("old/Plugin"));
    std::vector<QMap<QString, QByteArray>> versions{oldVersion};
    if (c.fault == Fault::LinkAtFinalName && !perFile) {
        versions.clear();  // no old package: a link is in its place
        ASSERT_TRUE(QFile::link(dir.path("victim/secret"), dir.path("out/" + target)));
    } else {
        ASSERT_TRUE(save(*open("old/Plugin"), c.form, dir.item("out")));
    }
    const QString linkedPage = "out/Plugin/IDE Resources/Help/index.html";
    if (c.fault == Fault::LinkAtFinalName && perFile) {
        QFile::remove(dir.path(linkedPage));
        ASSERT_TRUE(QFile::link(dir.path("victim/secret"), dir.path(linkedPage)));
        versions.front()["IDE Resources/Help/index.html"] = "another user's file";
    }
    const QString readOnly =
        perFile ? "out/Plugin/Build Resources/Linux X86/lib.so" : "out/" + target;
    if (c.fault == Fault::ReadOnly)
        QFile::setPermissions(dir.path(readOnly), QFile::ReadOwner | QFile::ReadGroup);
    const QByteArray oldBytes = perFile ? QByteArray() : dir.read("out/" + target);

    // A project carries the bytes of a plugin read from a package.
    if (c.form == Form::Project) {
        dir.mkdir("pkg");
        ASSERT_TRUE(open("new/Plugin")->saveAsPluginFile(dir.item("pkg")));
    }
    const auto plugin = open(c.form == Form::Project ? "pkg/Plugin.kvx" : "new/Plugin");
    const QMap<QString, QByteArray> newVersion = contentsOf(plugin);
    versions.push_back(newVersion);
    // How many yield points a whole save passes, to cancel it at its start,
    // in its middle and near its end.
    // Waiting on zip adds points as the machine's load has it: the fewest
    // of three saves.
    int points = 0;
    if (c.fault == Fault::Cancelled) {
        for (int run = 0; run < 3; ++run) {
            const QString into = QString("calibration%1").arg(run);
            dir.mkdir(into);
            const int start = ui->yieldPoints();
            ASSERT_TRUE(save(*plugin, c.form, dir.item(into)));
            const int seen = ui->yieldPoints() - start;
            points = run == 0 ? seen : std::min(points, seen);
        }
    }
    const QMap<QString, QByteArray> before = outside();
    ui->clear();

    bool ok = false;
    int cancelled = 0;
    bool oldKept = true;
    if (c.fault == Fault::Concurrent) {
        versions.push_back(contentsOf(open("new2/Plugin")));
        SaveChild one(formArg(c.form), dir.path("new/Plugin"), dir.path("out"));
        SaveChild two(formArg(c.form), dir.path("new2/Plugin"), dir.path("out"));
        ASSERT_TRUE(one.waitUntilSaving() && two.waitUntilSaving());
        const int a = one.wait(), b = two.wait();
        EXPECT_TRUE(a == 0 || a == 1) << a;
        EXPECT_TRUE(b == 0 || b == 1) << b;
        ok = a == 0 || b == 0;
    } else if (c.fault == Fault::Cancelled) {
        QList<int> at{1, points / 2, points * 4 / 5};
        at.removeIf([](int n) { return n < 1; });
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        for (int n : at) {
            ui->cancelAtYieldPoint(n);
            try {
                const bool saved = save(*plugin, c.form, dir.item("out"));
                // Only a wait on zip, which the load paces, ends before its point.
                EXPECT_TRUE(saved && c.form == Form::Zanth) << "a save past " << n;
                oldKept = false;
            } catch (const platform::CancelledException&) {
                ++cancelled;
            }
            ui->cancelAtYieldPoint(0);
            const QString breach = ruleBreach(saved(c.form), versions, perFile);
            EXPECT_TRUE(breach.isEmpty()) << "cancelled at " << n << ": " << breach.toStdString();
        }
    } else {
        std::optional<FileSizeLimit> limited;
        if (c.fault == Fault::FullDisk && mMounted) {
            fillDisk();
        } else if (c.fault == Fault::FullDisk) {
            limited.emplace(100);
        }
        const QString library = dir.path(kLibrary);
        auto change = [&] {
            if (c.fault == Fault::SourceTruncated) {
                EXPECT_TRUE(QFile::resize(library, 1000));
                return;
            }
            QFile grown(library);
            EXPECT_TRUE(grown.open(QIODevice::Append));
            grown.write(QByteArray(65536, 'g'));
        };
        // Into a folder, the source changes at the first yield point once its
        // copy has begun (its temporary holds some of it), however large the
        // steps of the copy.
        const QString copyingInto = dir.path("out/Plugin/Build Resources/Linux X86");
        std::function<void()> changeWhileCopied = [&] {
            const QFileInfoList partial =
                QDir(copyingInto).entryInfoList({".lib.so.*.tmp"}, QDir::Files | QDir::Hidden);
            if (partial.isEmpty() || partial.first().size() == 0)
                return ui->atYieldPoint(1, changeWhileCopied);
            change();
        };
        if (c.fault == Fault::SourceTruncated || c.fault == Fault::SourceGrown) {
            if (perFile)
                ui->atYieldPoint(1, changeWhileCopied);
            else if (c.form == Form::Zanth)
                // Between the working tree and zip: a yield point counted while
                // zip runs may come only once it is done, as the load paces it.
                plugin->compressorAgent = [&](const FolderItemPtr& folder,
                                              const FolderItemPtr& package) {
                    change();
                    return archive::zanthCompressDelegate()(folder, package);
                };
            else
                ui->atYieldPoint(4, change);
        }
        ok = save(*plugin, c.form, dir.item("out"));
        limited.reset();
    }
    const QStringList messages = ui->messages();
    if (c.fault == Fault::FullDisk && mMounted) QFile::remove(dir.path("out/.filler"));

    // What the save should answer, and whom a failure names.
    const bool readsTheSource = c.form != Form::Project;
    const bool fails =
        c.fault == Fault::FullDisk || c.fault == Fault::ReadOnly ||
        ((c.fault == Fault::SourceTruncated || c.fault == Fault::SourceGrown) && readsTheSource);
    if (c.fault == Fault::Cancelled) {
        const int expected = points * 4 / 5 > 1 ? 3 : 1;
        if (c.form == Form::Zanth)
            EXPECT_GE(cancelled, 1) << "the save cancelled at its first point";
        else
            EXPECT_EQ(cancelled, expected) << "every save ends by Cancel";
    } else if (fails) {
        EXPECT_FALSE(ok);
        ASSERT_EQ(messages.size(), 1) << "one message";
        const QString named = !perFile                     ? target
                              : c.fault == Fault::FullDisk ? QString()
                                                           : QString("lib.so");
        EXPECT_TRUE(messages.first().contains("Can't store file \"" + named))
            << messages.first().toStdString();
    } else {
        EXPECT_TRUE(ok) << messages.join('\n').toStdString();
    }

    // The rule.
    ASSERT_TRUE(QFileInfo::exists(dir.path("out/" + target)));
    const QMap<QString, QByteArray> now = saved(c.form);
    const QString breach = ruleBreach(now, versions, perFile);
    EXPECT_TRUE(breach.isEmpty()) << breach.toStdString();
    if (!perFile && (fails || (c.fault == Fault::Cancelled && oldKept))) {
        EXPECT_EQ(dir.read("out/" + target), oldBytes) << "the old package stays";
    }
    if (ok && c.fault != Fault::Concurrent) {
        if (perFile) {
            for (auto it = newVersion.constBegin(); it != newVersion.constEnd(); ++it)
                EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
        } else {
            EXPECT_EQ(now, newVersion);
        }
    }
    EXPECT_EQ(entriesIn(dir.path("out")), QStringList{target}) << "nothing else left behind";
    if (perFile) {
        EXPECT_EQ(hiddenEntriesBelow(dir.path("out/Plugin")), QStringList()) << "no temporary";
    }
    if (c.fault == Fault::LinkAtFinalName) {
        EXPECT_FALSE(QFileInfo(dir.path(perFile ? linkedPage : "out/" + target)).isSymLink());
    }
    EXPECT_EQ(outside(), before) << "nothing outside the destination changed";
}

// A new plugin appears whole or not at all: a save cancelled at its start,
// middle or end, or out of space, leaves nothing in the destination, hidden
// or not.
class NewTarget : public ScriptedUITest {
protected:
    void TearDown() override {
        platform::setYieldInterval(15'000'000);
        ui->cancelAtYieldPoint(0);
        model::ZanthPackage::removeExtractionFolders();
    }
    TempDir dir;
};

TEST_F(NewTarget, ACancelledOrFailedSaveOfANewPluginLeavesNothing) {
    writeVersion(dir, "new", 1, 1 << 20);
    dir.mkdir("pkg");
    ASSERT_TRUE(PluginArchive::create(dir.item("new/Plugin"), true, nullptr)
                    ->saveAsPluginFile(dir.item("pkg")));
    platform::setYieldInterval(0);
    for (Form form : {Form::Folder, Form::Kvx, Form::Zanth, Form::Project}) {
        // From the package, so that every form writes the bytes itself.
        const auto plugin = PluginArchive::create(dir.item("pkg/Plugin.kvx"), true, nullptr);
        const QString calibration = QString("calibration-") + formArg(form);
        dir.mkdir(calibration);
        const int start = ui->yieldPoints();
        ASSERT_TRUE(save(*plugin, form, dir.item(calibration)));
        const int points = ui->yieldPoints() - start;
        for (int n : {1, points / 2, points - 1}) {
            if (n < 1) continue;
            SCOPED_TRACE(std::string(formArg(form)) + " cancelled at " + std::to_string(n));
            dir.mkdir("out");
            ui->cancelAtYieldPoint(n);
            bool cancelled = false;
            try {
                save(*plugin, form, dir.item("out"));
            } catch (const platform::CancelledException&) {
                cancelled = true;
            }
            ui->cancelAtYieldPoint(0);
            // Waiting on zip passes a number of yield points that varies from
            // run to run: a late point may come after the save ended.
            EXPECT_TRUE(cancelled || n > 1);
            EXPECT_EQ(entriesIn(dir.path("out")),
                      cancelled ? QStringList() : QStringList{targetName(form)});
            EXPECT_EQ(hiddenEntriesBelow(dir.path("out")), QStringList());
            QDir(dir.path("out")).removeRecursively();
        }
        // Out of space halfway through the library.
        SCOPED_TRACE(std::string(formArg(form)) + " out of space");
        dir.mkdir("out");
        ui->clear();
        auto limited = std::make_optional<FileSizeLimit>(100000);
        const bool ok = save(*plugin, form, dir.item("out"));
        limited.reset();
        EXPECT_FALSE(ok);
        EXPECT_EQ(ui->messages().size(), 1);
        EXPECT_EQ(entriesIn(dir.path("out")), QStringList());
        QDir(dir.path("out")).removeRecursively();
    }
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (Form form : {Form::Folder, Form::Kvx, Form::Zanth, Form::Project})
        for (Fault fault :
             {Fault::FullDisk, Fault::Concurrent, Fault::SourceTruncated, Fault::SourceGrown,
              Fault::LinkAtFinalName, Fault::ReadOnly, Fault::Cancelled})
            cases.push_back({form, fault});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(FormsAndFaults, WriteRule, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                             return std::string(formArg(info.param.form)) + "_" +
                                    faultName(info.param.fault);
                         });

}  // namespace
