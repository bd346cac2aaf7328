// The shell completion scripts that the package installs, run by the shells
// themselves: commands, forms, options and file arguments.
#include "support/TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace zpc::test {
namespace {

// Path fixed at build time inside the source tree, so each shell sources the completion scripts
// from here and not from any installed copy.
const QString kCompletions = QStringLiteral(ZPC_SOURCE_DIR "/packaging/completions");

// What the shell offers for the line typed in the folder, one entry each.
QStringList offered(const QString& shell, const QString& line, const QString& folder) {
    // Runs the shell in the test folder, so that file and folder offers come from that folder's
    // contents.
    QProcess p;
    p.setWorkingDirectory(folder);
    if (shell == QLatin1String("bash")) {
        // Splitting on single spaces keeps a trailing empty word. For example, "zanthpc convert x
        // --to " gives five words, the last one empty, and that empty word is the one to be
        // completed.
        QStringList words = line.split(QLatin1Char(' '));
        // $0 is filled by the extra "bash" argument and $1 by the script path. After the shift, $@
        // holds only the typed words. With the five words above, COMP_CWORD is 4, and each
        // COMPREPLY entry is printed on its own line.
        p.start(
            QStringLiteral("bash"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("source \"$1\"; shift; COMP_WORDS=(\"$@\"); "
                                       "COMP_CWORD=$(($# - 1)); _zanthpc; "
                                       "printf '%s\\n' \"${COMPREPLY[@]}\""),
                        QStringLiteral("bash"), kCompletions + QStringLiteral("/zanthpc.bash")} +
                words);
    } else if (shell == QLatin1String("fish")) {
        // --no-config keeps the user's fish settings out. "complete -C" prints one candidate per
        // line, with an optional tab and description that are cut off below.
        p.start(QStringLiteral("fish"), {QStringLiteral("--no-config"), QStringLiteral("-c"),
                                         QStringLiteral("source $argv[1]; complete -C $argv[2]"),
                                         kCompletions + QStringLiteral("/zanthpc.fish"), line});
    } else {
        // -f skips zsh's startup files. The helper script receives the completions folder and the
        // typed line, and it prints what the terminal would show.
        p.start(QStringLiteral("zsh"),
                {QStringLiteral("-f"), QStringLiteral(ZPC_SOURCE_DIR "/tests/cli/zsh_complete.zsh"),
                 kCompletions, line});
    }
    // A hung shell is killed after 30 seconds and reaped. The empty result then makes every wanted
    // word fail instead of stalling the suite.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (shell == QLatin1String("zsh")) {
        // The terminal: escape sequences out, quoting backslashes too.
        out.remove(QRegularExpression(QStringLiteral("\\x1b\\[[0-9;?]*[A-Za-z]|[\\x08\\r]")));
        out.remove(QLatin1Char('\\'));
        // zsh gives back the whole screen as a single entry, so the test searches it for
        // substrings instead of matching separate entries.
        return {out};
    }
    QStringList entries;
    // Empty lines are skipped, and only the text before the first tab is kept, which drops fish's
    // descriptions.
    for (const QString& entry : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        entries << entry.section(QLatin1Char('\t'), 0, 0);
    return entries;
}

// The parameter is the name of the shell to run.
class Completion : public ::testing::TestWithParam<QString> {};

TEST_P(Completion, OffersCommandsFormsOptionsAndFiles) {
    const QString shell = GetParam();
    // A shell that is missing from PATH skips its instance instead of failing it.
    if (QStandardPaths::findExecutable(shell).isEmpty())
        GTEST_SKIP() << shell.toStdString() << " is not installed";
    // "My Plugin" checks that a name with a blank is offered whole, "dist" is the target for -o,
    // and a.kvx is a file for list.
    TempDir dir;
    dir.mkdir(QStringLiteral("My Plugin/IDE Resources"));
    dir.mkdir(QStringLiteral("dist"));
    dir.write(QStringLiteral("a.kvx"), "kvx");
    // Each typed line lists words that must be among the offers. Other offers may appear too.
    const struct {
        const char* line;
        QStringList wanted;
    } cases[] = {
        {"zanthpc c", {"convert"}},
        {"zanthpc convert x --to ", {"folder", "kvx", "zanth", "project"}},
        {"zanthpc convert My", {"My Plugin"}},
        {"zanthpc list a", {"a.kvx"}},
        {"zanthpc convert x -o d", {"dist"}},
        {"zanthpc new --c", {"--classic"}},
        {"zanthpc list x --j", {"--json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        QStringList got = offered(shell, QString::fromLatin1(c.line), dir.path());
        for (QString& entry : got)
            if (shell != QLatin1String("zsh") && entry.endsWith(QLatin1Char('/'))) entry.chop(1);
        for (const QString& word : c.wanted) {
            // For zsh the check is a substring of the single screen entry; for the other shells
            // the word must be an exact entry.
            const bool found =
                shell == QLatin1String("zsh") ? got.value(0).contains(word) : got.contains(word);
            EXPECT_TRUE(found) << word.toStdString() << " in " << got.join('|').toStdString();
        }
    }
}

// Names each instance after its shell, for example
// Shells/Completion.OffersCommandsFormsOptionsAndFiles/zsh.
INSTANTIATE_TEST_SUITE_P(Shells, Completion,
                         ::testing::Values(QStringLiteral("bash"), QStringLiteral("zsh"),
                                           QStringLiteral("fish")),
                         [](const auto& info) { return info.param.toStdString(); });

}  // namespace
}  // namespace zpc::test
