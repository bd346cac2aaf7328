/*
 * Reads the application's own command line into a Help, Version, UsageError or Run request, and
 * prints the matching text or exit status before any window exists. parseAppCommandLine stops at
 * the first --help or --version; otherwise it gathers documents. answerAppCommandLine returns -1
 * for Run so the caller can go on.
 */
#include "app/CommandLine.h"

#include "app/Version.h"

#include <cstdio>

namespace zpc::app {

AppCommandLine parseAppCommandLine(const QStringList& arguments, bool lenient) {
    AppCommandLine line;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // A lone "-" and any argument not starting with '-' are documents, as is every argument
        // after "--".
        if (optionsEnded || argument == QLatin1String("-") ||
            !argument.startsWith(QLatin1Char('-'))) {
            line.documents << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // Help and Version return at once, even after an unknown option: "--bogus --help"
            // gives Help.
            line.action = AppCommandLine::Help;
            return line;
        } else if (argument == QLatin1String("--version")) {
            line.action = AppCommandLine::Version;
            return line;
        } else if (!lenient && line.action == AppCommandLine::Run) {
            line.action = AppCommandLine::UsageError;
            line.error = QStringLiteral("unknown option %1").arg(argument);
        }
    }
    return line;
}

QString appUsageText() {
    return QStringLiteral(
        "Usage: " ZPC_APP_NAME
        " [FILE|FOLDER...]\n"
        "       " ZPC_APP_NAME
        " --help | --version\n"
        "\n"
        "Opens each plugin given in an editor window: a plugin folder hierarchy, a .kvx,\n"
        ".zanth_plugin or .prjkvx file, an old single-file plugin, or a folder holding a\n"
        "plugin folder somewhere below it. Without arguments it shows the start window.\n"
        "\n"
        "  -h, --help  show this text and exit\n"
        "  --version   show the version and exit\n"
        "  --          every argument after it is a file or folder to open\n"
        "\n"
        "The toolkit's own options (-platform NAME, -style NAME, ...) are accepted too.\n"
        "To list, convert and pack plugins without a window, use zanthpc (zanthpc --help).\n");
}

QString appVersionText() {
    return QStringLiteral(ZPC_APP_NAME " " ZPC_VERSION " (" ZPC_LONG_VERSION ")\n");
}

int answerAppCommandLine(const AppCommandLine& line) {
    switch (line.action) {
        case AppCommandLine::Help:
            std::fputs(appUsageText().toUtf8().constData(), stdout);
            // The exit status is 1 when standard output cannot be flushed, for example into a
            // closed pipe.
            return std::fflush(stdout) == 0 ? 0 : 1;
        case AppCommandLine::Version:
            std::fputs(appVersionText().toUtf8().constData(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case AppCommandLine::UsageError:
            std::fprintf(stderr, "%s: %s; see %s --help\n", ZPC_APP_NAME,
                         line.error.toUtf8().constData(), ZPC_APP_NAME);
            return 2;
        case AppCommandLine::Run:
            break;
    }
    return -1;
}

}  // namespace zpc::app
