#include "archive/PluginArchive.h"
#include "model/PluginItemFile.h"
#include "platform/FolderItem.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <vector>

using namespace zpc::archive;
using namespace zpc::model;
using namespace zpc::platform;
using zpc::test::noise;
using zpc::test::runProcess;
using zpc::test::ScopedEnv;
using zpc::test::ScriptedUITest;
using zpc::test::TempDir;

namespace {

class ReproduciblePackage : public ScriptedUITest {
protected:
    // A plugin read from disk, with a file whose bytes have no time of their
    // own (as one pasted or read from a project holds them).
    std::shared_ptr<PluginArchive> readPlugin() {
        auto plugin = PluginArchive::create(dir.item("src/P"), false, nullptr);
        auto held = PluginItemFile::create(QStringLiteral("held.txt"), true);
        held->setRawData("bytes in memory");
        plugin->hasItem(QStringLiteral("Help"))->asFolder()->add(held);
        return plugin;
    }
    void setTime(const QString& relative, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, QFile::encodeName(dir.path(relative)).constData(), times, 0), 0);
    }
    void SetUp() override {
        dir.write("src/P/Build Resources/Windows/a.dll", noise(70000, 1));
        dir.write("src/P/IDE Resources/Help/index.html", "<p>hi</p>");
        dir.write("src/P/IDE Resources/Help/img/x.png", noise(300, 2));
        dir.write("src/P/IDE Resources/Help/B first by case.html", "b");
        dir.mkdir("src/P/IDE Resources/Controls Palette");
        setTime("src/P/Build Resources/Windows/a.dll", 1600000000);
        setTime("src/P/IDE Resources/Help/index.html", 1600000100);
        setTime("src/P/IDE Resources/Help/img/x.png", 1600000200);
        setTime("src/P/IDE Resources/Help/B first by case.html", 1600000300);
    }
    bool save(int form, const QString& into) {
        dir.mkdir(into);
        auto plugin = readPlugin();
        return form == 0 ? plugin->saveAsPluginFile(dir.item(into))
                         : plugin->saveAsZanthPluginFile(dir.item(into));
    }
    static QString packageName(int form) { return form == 0 ? "P.kvx" : "P.zanth_plugin"; }

    TempDir dir;
};

// Two saves of one plugin, a second apart, under another umask and with a
// folder's time touched in between, give the same bytes.
TEST_F(ReproduciblePackage, OnePluginPacksToTheSameBytesEveryTime) {
    for (const int form : {0, 1}) {
        SCOPED_TRACE(packageName(form).toStdString());
        ASSERT_TRUE(save(form, QString("first%1").arg(form)));
        QThread::msleep(1100);
        setTime("src/P/IDE Resources/Help", ::time(nullptr));
        const mode_t old = ::umask(077);
        const bool saved = save(form, QString("second%1").arg(form));
        ::umask(old);
        ASSERT_TRUE(saved);
        const QByteArray first = dir.read(QString("first%1/").arg(form) + packageName(form));
        ASSERT_FALSE(first.isEmpty());
        EXPECT_TRUE(first == dir.read(QString("second%1/").arg(form) + packageName(form)));
    }
    EXPECT_TRUE(ui->messages().isEmpty());
}

// zip reads its list of names one a line; a name holding a line break must
// not hand the order back to the file system's listing.
TEST_F(ReproduciblePackage, ANameWithALineBreakKeepsTheOrder) {
    for (const char* name : {"line\nbreak.html", "c.html", "a.html", "e.html", "d.html", "f.html"})
        dir.write(QString("src/P/IDE Resources/Help/") + name, name);
    ASSERT_TRUE(save(1, "lb"));
    QByteArray listing = runProcess("unzip", {"-Z1", dir.path("lb/P.zanth_plugin")}).output;
    // unzip shows the line break as "^J".
    ASSERT_TRUE(listing.contains("line^Jbreak.html")) << listing.toStdString();
    std::vector<QList<QByteArray>> entries;
    for (const QByteArray& line : listing.split('\n'))
        if (!line.isEmpty()) entries.push_back(line.split('/'));
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end())) << listing.toStdString();
    EXPECT_TRUE(ui->messages().isEmpty());
}

// Entries take their sources' times; folders the newest below them; bytes
// without a time the first time a zip holds; SOURCE_DATE_EPOCH replaces all.
TEST_F(ReproduciblePackage, EntriesCarryTheirSourcesTimesOrTheGivenEpoch) {
    struct Case {
        const char* epoch;
        QByteArray kvxTimes, zipTimes;
    };
    const Case cases[] = {
        {nullptr,
         "P/Build Resources/Windows/a.dll 1600000000\n"
         "P/IDE Resources/Help 1600000300\n"
         "P/IDE Resources/Help/held.txt 315532800\n"
         "P/IDE Resources/Help/img 1600000200\n"
         "P/IDE Resources/Controls Palette 315532800\n"
         "P 1600000300\n",
         "20200913.122640 P/Build Resources/Windows/a.dll\n"
         "20200913.123140 P/IDE Resources/Help/\n"
         "19800101.000000 P/IDE Resources/Help/held.txt\n"},
        {"1700000000",
         "P/Build Resources/Windows/a.dll 1700000000\n"
         "P/IDE Resources/Help 1700000000\n"
         "P/IDE Resources/Help/held.txt 1700000000\n"
         "P/IDE Resources/Help/img 1700000000\n"
         "P/IDE Resources/Controls Palette 1700000000\n"
         "P 1700000000\n",
         "20231114.221320 P/Build Resources/Windows/a.dll\n"
         "20231114.221320 P/IDE Resources/Help/\n"
         "20231114.221320 P/IDE Resources/Help/held.txt\n"},
        // Past the last time a zip holds (2107): the last one, not a wrapped year.
        {"99999999999",
         "P/Build Resources/Windows/a.dll 99999999999\n"
         "P/IDE Resources/Help 99999999999\n"
         "P/IDE Resources/Help/held.txt 99999999999\n"
         "P/IDE Resources/Help/img 99999999999\n"
         "P/IDE Resources/Controls Palette 99999999999\n"
         "P 99999999999\n",
         "21071231.235958 P/Build Resources/Windows/a.dll\n"
         "21071231.235958 P/IDE Resources/Help/\n"
         "21071231.235958 P/IDE Resources/Help/held.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch ? c.epoch : "no epoch");
        std::optional<ScopedEnv> epoch;
        if (c.epoch) epoch.emplace("SOURCE_DATE_EPOCH", c.epoch);
        const QString out = c.epoch ? QString("epoch") + c.epoch : QString("sources");
        ASSERT_TRUE(save(0, out));
        ASSERT_TRUE(save(1, out));
        QByteArray kvx;
        for (const char* name : {"P/Build Resources/Windows/a.dll", "P/IDE Resources/Help",
                                 "P/IDE Resources/Help/held.txt", "P/IDE Resources/Help/img",
                                 "P/IDE Resources/Controls Palette", "P"}) {
            const auto row = runProcess(
                "sqlite3",
                {dir.path(out + "/P.kvx"),
                 QString("SELECT name || ' ' || mtime FROM sqlar WHERE name = '%1'").arg(name)});
            kvx += row.output;
        }
        EXPECT_EQ(kvx, c.kvxTimes);
        // Zip's own times are local: read them in the zone they were written in.
        const auto listing =
            runProcess("zipinfo", {"-T", dir.path(out + "/P.zanth_plugin")}, {{"TZ", "UTC0"}});
        QByteArray zip;
        for (const QByteArray& line : listing.output.split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 9) continue;
            const QByteArray name = line.mid(line.indexOf(" P/") + 1);
            if (name == "P/Build Resources/Windows/a.dll" ||
                name == "P/IDE Resources/Help/held.txt" || name == "P/IDE Resources/Help/")
                zip += f[6] + ' ' + name + '\n';
        }
        EXPECT_EQ(zip, c.zipTimes) << listing.output.toStdString();
    }
}

// A SOURCE_DATE_EPOCH that is no time in seconds (or too large for one)
// refuses the save, naming it, instead of packing other times unnoticed.
TEST_F(ReproduciblePackage, AnEpochThatIsNoTimeRefusesTheSave) {
    for (const char* value : {"yesterday", "1700000000x", "-5", "99999999999999999999999"}) {
        ScopedEnv epoch("SOURCE_DATE_EPOCH", value);
        for (const int form : {0, 1}) {
            SCOPED_TRACE(packageName(form).toStdString() + " " + value);
            ui->clear();
            const QString out = QString("bad%1").arg(form);
            EXPECT_FALSE(save(form, out));
            EXPECT_EQ(ui->messages(),
                      QStringList{QString("Can't save \"%1\": SOURCE_DATE_EPOCH is \"%2\", not "
                                          "a whole number of seconds since 1970")
                                      .arg(packageName(form), value)});
            EXPECT_EQ(zpc::test::entriesIn(dir.path(out)), QStringList());
        }
    }
}

}  // namespace
