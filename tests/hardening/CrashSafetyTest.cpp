// A save killed at any moment leaves the previous package as it was or the
// new one complete, never something between; what a killed save left behind
// is gone after the next save that completes.
#include "HardeningSupport.h"
#include "archive/PluginArchive.h"
#include "model/PluginItemFile.h"
#include "model/ZanthPackage.h"
#include "platform/WholeFile.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

using namespace zpc;
using namespace zpc::test;
using archive::PluginArchive;

extern char** environ;

namespace {

struct Form {
    const char* arg;
    const char* extension;
};

void writeTree(const TempDir& dir, const QString& root, quint32 seed) {
    // About 10 MB: a few large libraries and many small files.
    for (int i = 0; i < 3; ++i)
        dir.write(QString("%1/Plugin/Build Resources/Linux X86/lib%2.so").arg(root).arg(i),
                  noise(2 << 20, seed + i));
    for (int i = 0; i < 200; ++i)
        dir.write(QString("%1/Plugin/IDE Resources/Help/page%2.html").arg(root).arg(i),
                  noise(20000 + i, seed * 1000 + i));
    dir.write(root + "/Plugin/IDE Resources/Controls Palette/empty", {});
}

void PrintTo(const Form& form, std::ostream* os) {
    *os << form.arg;
}

class CrashSafety : public ::testing::TestWithParam<Form> {};

TEST_P(CrashSafety, AKilledSaveLeavesTheOldPackageOrTheNewOneWhole) {
    const Form form = GetParam();
    TempDir dir;
    // Two versions of the plugin, each held in memory by the saving child
    // (read from a single-file package), so every form writes all the bytes.
    QMap<QString, QByteArray> expected[2];
    for (int v = 0; v < 2; ++v) {
        const QString folder = QString("v%1").arg(v);
        writeTree(dir, folder, quint32(v + 1) * 7);
        dir.mkdir(folder + "/package");
        auto made = PluginArchive::create(dir.item(folder + "/Plugin"), true, nullptr);
        ASSERT_TRUE(made->saveAsPluginFile(dir.item(folder + "/package")));
        expected[v] = contentsOf(
            PluginArchive::create(dir.item(folder + "/package/Plugin.kvx"), true, nullptr));
        ASSERT_GT(expected[v].size(), 200);
    }
    auto source = [&](int v) { return dir.path(QString("v%1/package/Plugin.kvx").arg(v)); };
    dir.mkdir("out");
    const bool folderForm = QByteArray(form.extension).isEmpty();
    const QString targetName = folderForm ? QString("Plugin") : QString("Plugin.") + form.extension;
    const QString target = dir.path("out/" + targetName);
    auto saved = [&] {
        return contentsOf(PluginArchive::create(dir.item("out/" + targetName), true, nullptr));
    };

    // The good package, and how long a save takes, to spread the kills over it.
    QElapsedTimer clock;
    {
        SaveChild first(form.arg, source(0), dir.path("out"));
        ASSERT_TRUE(first.waitUntilSaving());
        clock.start();
        ASSERT_EQ(first.wait(), 0);
    }
    const qint64 span = std::max<qint64>(clock.elapsed() * 5 / 4, 20);
    int current = 0;
    ASSERT_EQ(saved(), expected[0]);

    int killed = 0, replaced = 0;
    for (int round = 0; round < 20; ++round) {
        const int next = 1 - current;
        SaveChild child(form.arg, source(next), dir.path("out"));
        ASSERT_TRUE(child.waitUntilSaving());
        QThread::msleep(QRandomGenerator::global()->bounded(quint32(span)));
        const int code = child.kill();
        ASSERT_TRUE(code == -1 || code == 0) << "the save failed: " << code;
        killed += code == -1;

        ASSERT_TRUE(QFileInfo(target).isDir() == folderForm && QFileInfo::exists(target))
            << "round " << round;
        const QMap<QString, QByteArray> now = saved();
        const QString breach = ruleBreach(now, {expected[0], expected[1]}, folderForm);
        ASSERT_TRUE(breach.isEmpty()) << "round " << round << ": " << breach.toStdString();
        if (now == expected[next]) {
            current = next;
            ++replaced;
        }
    }
    // Both outcomes should have happened; a machine so slow or fast that one
    // never did still checked the other twenty times.
    RecordProperty("killed", killed);
    RecordProperty("replaced", replaced);
    EXPECT_GT(killed, 0);

    SaveChild last(form.arg, source(1 - current), dir.path("out"));
    ASSERT_TRUE(last.waitUntilSaving());
    ASSERT_EQ(last.wait(), 0);
    EXPECT_EQ(saved(), expected[1 - current]);
    EXPECT_EQ(entriesIn(dir.path("out")), QStringList{targetName});
    EXPECT_EQ(hiddenEntriesBelow(dir.path("out")), QStringList())
        << "what killed saves left is gone";
    model::ZanthPackage::removeExtractionFolders();
}

// What a killed save left goes; what a save in progress (it holds a lock) or
// the user made stays, also a folder named like a private one without the
// mark of a save.
TEST(CrashSafety, ASaveRemovesOnlyWhatKilledSavesLeft) {
    TempDir dir;
    const QStringList strays = {".Plugin.prjkvx.1a2B3c4D.tmp", ".zanth-save-Ab12Cd"};
    QStringList kept = {".Plugin.prjkvx.99xY99zW.tmp",  // held by a save in progress
                        ".zanth-save-Zz99Yy",           // held by a save in progress
                        ".zanth-save-Xy34Zw",           // no mark: the user's
                        ".Plugin.prjkvx.notes.tmp",
                        "Plugin.prjkvx.12345678.tmp",
                        ".Other.prjkvx.12345678.tmp",
                        ".zanth-save-mine",
                        "Plugin"};
    for (const QString& name : strays + kept) {
        if (name.startsWith(".zanth") || name == "Plugin")
            dir.write("out/" + name + "/inside", "x");
        else
            dir.write("out/" + name, "x");
    }
    // Another user's file that looks like a stray temporary is not ours.
    if (::geteuid() == 0) {
        kept << ".Plugin.prjkvx.7g7g7g7g.tmp";
        dir.write("out/" + kept.last(), "x");
        ASSERT_EQ(
            ::chown(QFile::encodeName(dir.path("out/" + kept.last())).constData(), 65534, 65534),
            0);
    }
    for (const QString& name : {strays[1], kept[1]})
        dir.write("out/" + name + "/" + platform::PrivateFolder::kMark,
                  platform::PrivateFolder::markText(name.toLatin1()));
    // Killed before its mark was whole: empty, or holding only part of the
    // mark. Removing them loses nothing.
    dir.mkdir("out/.zanth-save-Em12ty");
    dir.write(QString("out/.zanth-save-Pa12rt/") + platform::PrivateFolder::kMark,
              platform::PrivateFolder::markText("Pa12rt").left(7));
    std::vector<int> held;
    for (const QString& name : {kept[0], kept[1]}) {
        held.push_back(::open(QFile::encodeName(dir.path("out/" + name)).constData(), O_RDONLY));
        ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }
    auto archive = PluginArchive::create(false);
    auto file = model::PluginItemFile::create(QStringLiteral("f"), true);
    file->setRawData("bytes");
    archive->add(file);
    archive->setName(QStringLiteral("Plugin"));
    ASSERT_TRUE(archive->saveAsProject(dir.item("out")));
    ASSERT_TRUE(archive->saveAsZanthPluginFile(dir.item("out")));
    for (int fd : held) ::close(fd);

    QStringList expected = kept;
    expected << "Plugin.prjkvx"
             << "Plugin.zanth_plugin";
    expected.sort();
    EXPECT_EQ(entriesIn(dir.path("out")), expected);
    EXPECT_EQ(dir.read("out/Plugin/inside"), "x") << "the user's folder of the plugin's name";
    EXPECT_EQ(dir.read("out/.zanth-save-Xy34Zw/inside"), "x");
    model::ZanthPackage::removeExtractionFolders();
}

INSTANTIATE_TEST_SUITE_P(Forms, CrashSafety,
                         ::testing::Values(Form{"folder", ""}, Form{"kvx", "kvx"},
                                           Form{"zanth", "zanth_plugin"},
                                           Form{"project", "prjkvx"}),
                         [](const auto& info) { return std::string(info.param.arg); });

}  // namespace
