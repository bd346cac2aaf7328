#pragma once

#include <QString>
#include <QStringList>

namespace zpc::app {

// What the application's own command line asks for. --help and --version are
// answered before any window system is reached, so they work without a
// display; the toolkit's options (-platform, -style, ...) are the toolkit's.
struct AppCommandLine {
    enum Action { Run, Help, Version, UsageError };
    Action action = Run;
    QStringList documents;  // Run: files and folders to open
    QString error;          // UsageError: the one line to print
};

// arguments: without the program's name. Options end at "--"; everything
// after it is a document, so a file named "--version" can still be opened.
// Before the toolkit has taken its own options out, pass lenient: only
// --help and --version are looked for.
AppCommandLine parseAppCommandLine(const QStringList& arguments, bool lenient);

QString appUsageText();
QString appVersionText();

// Prints the answer (help and version on standard output, a usage error in
// one line on standard error) and gives the exit status; -1 for Run.
int answerAppCommandLine(const AppCommandLine& line);

}  // namespace zpc::app
