// What the desktop sees of the application: its own command line, the
// desktop entry it belongs to, the window class and the icon.
#include "support/TestSupport.h"

#include "app/CommandLine.h"
#include "app/Identity.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>

using namespace zpc;

namespace {

QString appExecutable() {
    return test::binaryDir() + "/src/app/ZanthPluginConverter";
}

struct AppRun {
    int status = -1;
    QByteArray out, err;
};

// The application as a user starts it; display: whether it has one.
AppRun runApp(const QStringList& args, bool display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    if (display) env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(appExecutable(), args);
    AppRun r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString desktopEntry(const QString& key) {
    QSettings entry(QStringLiteral(ZPC_SOURCE_DIR "/packaging/") + app::desktopId() + ".desktop",
                    QSettings::IniFormat);
    return entry.value("Desktop Entry/" + key).toString();
}

}  // namespace

// --help and --version answer and end, without any display; an unknown
// option is one line and status 2 instead of a window.
TEST(AppCommandLine, HelpAndVersionAnswerWithoutADisplay) {
    AppRun r = runApp({"--version"}, false);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("ZanthPluginConverter " ZPC_TEST_VERSION " ("))
        << r.out.toStdString();

    for (const char* help : {"--help", "-h"}) {
        r = runApp({"Plugin.kvx", help}, false);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith("Usage: ZanthPluginConverter [FILE|FOLDER...]\n"))
            << r.out.toStdString();
    }

    r = runApp({"--frob"}, true);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(
        r.err.endsWith("ZanthPluginConverter: unknown option --frob; see "
                       "ZanthPluginConverter --help\n"))
        << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray());
}

TEST(AppCommandLine, OptionsEndAtTwoDashes) {
    using Line = app::AppCommandLine;
    const struct {
        QStringList args;
        bool lenient;
        Line::Action action;
        QStringList documents;
    } cases[] = {
        {{"a.kvx", "b"}, false, Line::Run, {"a.kvx", "b"}},
        {{"a.kvx", "--version"}, false, Line::Version, {}},
        {{"--", "--version", "-x"}, false, Line::Run, {"--version", "-x"}},
        {{"-", "-x"}, false, Line::UsageError, {}},
        // Before the toolkit has taken its own options, others pass.
        {{"-style", "fusion", "a.kvx"}, true, Line::Run, {"fusion", "a.kvx"}},
    };
    for (const auto& c : cases) {
        const Line line = app::parseAppCommandLine(c.args, c.lenient);
        EXPECT_EQ(line.action, c.action) << c.args.join(' ').toStdString();
        if (c.action == Line::Run) {
            EXPECT_EQ(line.documents, c.documents);
        }
    }
}

// The desktop entry names the window class the windows carry (X11) and the
// app id is the entry's (Wayland), so the desktop groups the windows under
// the launcher; every window shows the application's icon.
TEST(DesktopIdentity, WindowsMatchTheDesktopEntryAndShowTheIcon) {
    app::identifyApplication();
    EXPECT_EQ(desktopEntry("StartupWMClass"), QCoreApplication::applicationName());
    EXPECT_EQ(QGuiApplication::desktopFileName(), app::desktopId());
    EXPECT_EQ(desktopEntry("Icon"), app::desktopId());
    EXPECT_EQ(desktopEntry("Exec").section(' ', 0, 0), QFileInfo(appExecutable()).fileName());
    // Folders are not claimed: they open with the file manager unless the user picks "Open With".
    EXPECT_FALSE(desktopEntry("MimeType").contains("inode/directory"));

    QMainWindow window;
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
}
