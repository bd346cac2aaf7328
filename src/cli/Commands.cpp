/*
 * Implements the zanthpc command line. run parses the arguments into a CommandLine, dispatches to
 * one command, and maps exceptions to a message on standard error and an exit status. It then
 * fails the run if standard output did not take everything printed. The write helpers record the
 * first standard-output error in gOutputError, and folders created for output are kept in
 * gMadeFolders and removed again when a command fails. Commands also judge success by how many
 * messages the console UI services have shown, so a reader or writer that spoke makes the command
 * fail.
 */
#include "cli/Commands.h"

#include "archive/ItemCount.h"
#include "archive/PluginArchive.h"
#include "archive/PluginDocument.h"
#include "archive/ZanthRoutines.h"
#include "cli/CheckCommand.h"
#include "cli/Version.h"
#include "model/PluginItemFile.h"
#include "model/PluginItemFolder.h"
#include "model/ZanthPackage.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"
#include "platform/NameBytes.h"
#include "platform/Text.h"
#include "platform/UIServices.h"
#include "platform/WholeFile.h"
#include "platform/Yield.h"
#include "util/WytFramework.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>

namespace zpc::cli {

using namespace zpc::platform;
using archive::PluginArchive;
using model::PluginItem;
using model::PluginItemFile;
using model::PluginItemFolder;

namespace {

// Thrown by the parser: one line, then a pointer to --help.
struct UsageError {
    QString message;
};

// Work that cannot be done: the message goes to standard error, exit 1.
struct Failure {
    // An empty message means the reason was shown already, and runParsed then prints nothing more.
    QString message;
};

// The first error writing standard output (a full disk, a closed pipe): the
// command then fails, as what it printed is incomplete.
int gOutputError = 0;

void noteOutputError(FILE* stream) {
    // Only the first standard-output error is kept. When the failure left errno at 0, EIO is
    // recorded so the error still counts. Errors on standard error are not recorded.
    if (stream == stdout && gOutputError == 0) gOutputError = errno ? errno : EIO;
}

void write(FILE* stream, const QByteArray& bytes) {
    // A short write counts as an error.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()))
        noteOutputError(stream);
}

void printLine(FILE* stream, const QByteArray& bytes) {
    write(stream, bytes);
    // Each line is flushed at once, so a line is out before a later step can fail.
    if (std::fputc('\n', stream) == EOF || std::fflush(stream) != 0) noteOutputError(stream);
}

void flushOutput() {
    if (std::fflush(stdout) != 0) noteOutputError(stdout);
}

// True when everything printed on standard output reached it.
bool outputComplete() {
    flushOutput();
    // ferror catches failures that the helpers' own return checks missed; those are recorded as
    // EIO.
    if (std::ferror(stdout) && gOutputError == 0) gOutputError = EIO;
    return gOutputError == 0;
}

// A path as the bytes of its name on disk.
QByteArray pathBytes(const QString& path) {
    return encodeName(path);
}

void complain(const QString& message) {
    printLine(stderr, "zanthpc: " + encodeName(message));
}

// How many messages the model has shown so far (the console services count
// them; other services cannot, and report none).
int messagesShown() {
    // With any other services the count stays 0, so the checks that compare message counts never
    // fail a command.
    if (auto* console = dynamic_cast<ConsoleUIServices*>(&ui())) return console->messageCount();
    return 0;
}

// ---- The command line ----

enum class Form { Folder, Kvx, Zanth, Project };

// to, output and name stay empty until given, and each may be given only once. The flags may
// repeat.
struct CommandLine {
    QString command;
    QStringList operands;
    std::optional<QString> to;
    std::optional<QString> output;
    std::optional<QString> name;
    bool json = false;
    bool classic = false;
    bool help = false;
    bool strict = false;
    bool verbose = false;
};

// Options each command takes; a value follows those marked true.
struct KnownOption {
    const char* name;
    bool takesValue;
};

// Options known to some command. commandTakes decides which of them a given command accepts.
const KnownOption kOptions[] = {{"--to", true},    {"-o", true},         {"--name", true},
                                {"--json", false}, {"--classic", false}, {"--help", false},
                                {"-h", false},     {"--strict", false},  {"--verbose", false}};

bool commandTakes(const QString& command, const QString& option) {
    // Help is accepted by every command.
    if (option == QLatin1String("--help") || option == QLatin1String("-h")) return true;
    if (command == QLatin1String("list")) return option == QLatin1String("--json");
    if (command == QLatin1String("convert"))
        return option == QLatin1String("--to") || option == QLatin1String("-o") ||
               option == QLatin1String("--name");
    if (command == QLatin1String("new"))
        return option == QLatin1String("--to") || option == QLatin1String("-o") ||
               option == QLatin1String("--name") || option == QLatin1String("--classic");
    if (command == QLatin1String("pack")) return option == QLatin1String("-o");
    if (command == QLatin1String("check"))
        return option == QLatin1String("--json") || option == QLatin1String("--strict") ||
               option == QLatin1String("--verbose");
    return false;
}

CommandLine parse(const QStringList& arguments) {
    CommandLine line;
    // --help and --version are recognised only as the first argument and alone. For --version the
    // returned line has command "--version" and nothing else set.
    if (arguments.isEmpty()) throw UsageError{QStringLiteral("no command given")};
    line.command = arguments.first();
    if (line.command == QLatin1String("--help") || line.command == QLatin1String("-h")) {
        if (arguments.size() > 1) throw UsageError{QStringLiteral("--help takes no arguments")};
        line.help = true;
        return line;
    }
    if (line.command == QLatin1String("--version")) {
        if (arguments.size() > 1) throw UsageError{QStringLiteral("--version takes no arguments")};
        return line;
    }
    static const QStringList commands = {QStringLiteral("list"), QStringLiteral("convert"),
                                         QStringLiteral("new"), QStringLiteral("pack"),
                                         QStringLiteral("check")};
    if (!commands.contains(line.command))
        throw UsageError{QStringLiteral("unknown command \"%1\"").arg(line.command)};

    bool optionsEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // After "--", anything not starting with '-', and a lone "-", are operands. In "list --
        // -o", "-o" is the SOURCE.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            line.operands << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString option = argument;
        std::optional<QString> value;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // Only long options take an attached value: "--to=kvx" splits into "--to" and "kvx".
        // "-o=x" is looked up whole and rejected as unknown.
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            option = argument.left(equals);
            value = argument.mid(equals + 1);
        }
        const KnownOption* known = nullptr;
        for (const KnownOption& candidate : kOptions)
            if (option == QLatin1String(candidate.name)) known = &candidate;
        if (!known) throw UsageError{QStringLiteral("unknown option %1").arg(option)};
        // A known option that the command does not take is refused, as in "pack --json".
        if (!commandTakes(line.command, option))
            throw UsageError{
                QStringLiteral("%1 does not take the option %2").arg(line.command, option)};
        // An option that takes a value, given without '=', consumes the next argument even when it
        // starts with '-'. So "-o --json" sets the output to "--json".
        if (known->takesValue && !value) {
            if (i + 1 >= arguments.size())
                throw UsageError{QStringLiteral("%1 needs a value").arg(option)};
            value = arguments[++i];
        } else if (!known->takesValue && value) {
            throw UsageError{QStringLiteral("%1 takes no value").arg(option)};
        }
        // Repeating a value option, or giving it an empty value ("--to=" or -o ''), is refused.
        auto setOnce = [&](std::optional<QString>& slot) {
            if (slot) throw UsageError{QStringLiteral("%1 is given twice").arg(option)};
            if (value->isEmpty()) throw UsageError{QStringLiteral("%1 needs a value").arg(option)};
            slot = value;
        };
        if (option == QLatin1String("--to"))
            setOnce(line.to);
        else if (option == QLatin1String("-o"))
            setOnce(line.output);
        else if (option == QLatin1String("--name"))
            setOnce(line.name);
        else if (option == QLatin1String("--json"))
            line.json = true;
        else if (option == QLatin1String("--classic"))
            line.classic = true;
        else if (option == QLatin1String("--strict"))
            line.strict = true;
        else if (option == QLatin1String("--verbose"))
            line.verbose = true;
        else
            line.help = true;
    }
    // With --help among the options, the operand and --to rules are skipped, so "convert --help"
    // needs no SOURCE.
    if (line.help) return line;

    // new takes no operand; each other command takes exactly one.
    const int wanted = line.command == QLatin1String("new") ? 0 : 1;
    if (line.operands.size() < wanted)
        throw UsageError{QStringLiteral("%1 needs a SOURCE").arg(line.command)};
    // Names the first extra operand, such as a second SOURCE.
    if (line.operands.size() > wanted)
        throw UsageError{
            QStringLiteral("unexpected argument \"%1\"").arg(line.operands.value(wanted))};
    if ((line.command == QLatin1String("convert") || line.command == QLatin1String("new")) &&
        !line.to)
        throw UsageError{QStringLiteral("%1 needs --to FORM").arg(line.command)};
    // The archive's own rules would keep the slash, and no file can carry it.
    if (line.name && line.name->contains(QLatin1Char('/')))
        throw UsageError{QStringLiteral("a plugin name cannot hold \"/\"")};
    // A zipped package's reader passes over that folder: it would read nothing.
    if (line.name && text::equals(*line.name, QStringLiteral("__MACOSX")))
        throw UsageError{QStringLiteral("a plugin cannot be named \"__MACOSX\"")};
    return line;
}

// Exact, case-sensitive match. Anything else is a usage error, raised when the command runs rather
// than while parsing.
Form parseForm(const QString& text) {
    if (text == QLatin1String("folder")) return Form::Folder;
    if (text == QLatin1String("kvx")) return Form::Kvx;
    if (text == QLatin1String("zanth")) return Form::Zanth;
    if (text == QLatin1String("project")) return Form::Project;
    throw UsageError{
        QStringLiteral("unknown FORM \"%1\" (folder, kvx, zanth or project)").arg(text)};
}

// ---- Work ----

FolderItemPtr existingSource(const QString& path) {
    FolderItemPtr source = folderItemForPath(path);
    // A nil or missing path fails with the path as it was typed.
    if (!source || !source->Exists())
        throw Failure{QStringLiteral("no such file or folder: %1").arg(path)};
    return source;
}

bool writableFolder(const FolderItemPtr& folder) {
    // Checked with access for write and search rights on the native path's bytes, so a folder the
    // user cannot write into or enter is refused before any work is done.
    return folder && folder->Exists() && folder->Directory() &&
           ::access(pathBytes(folder->NativePath()).constData(), W_OK | X_OK) == 0;
}

// Folders this run made for its output, outermost first: a run that fails
// takes away those that are still empty.
std::vector<QByteArray> gMadeFolders;

void removeMadeFolders() {
    // Innermost first, undoing makeFolders' order. rmdir removes only empty folders, so a folder
    // that received output stays.
    for (auto it = gMadeFolders.rbegin(); it != gMadeFolders.rend(); ++it) ::rmdir(it->constData());
    gMadeFolders.clear();
}

// Makes the folder and any missing folder above it, as packaging tools do
// with an output folder.
void makeFolders(const FolderItemPtr& folder, const QString& shown) {
    std::vector<FolderItemPtr> missing;
    // Collects the folder and each missing ancestor, innermost first, then creates them outermost
    // first. For out/a/b with only out present, a is made, then a/b.
    for (FolderItemPtr f = folder; f && !f->Exists(); f = f->Parent()) missing.push_back(f);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const QByteArray path = pathBytes((*it)->NativePath());
        // Mode 0777 is narrowed by the process umask. Only the folders this call created are
        // recorded for removal.
        if (::mkdir(path.constData(), 0777) == 0) {
            gMadeFolders.push_back(path);
            continue;
        }
        // Another run may have made it meanwhile; then it is not ours to remove.
        const int error = errno;
        struct stat st {};
        // Only EEXIST on something that is a directory is accepted; a file in the way fails.
        if (error == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        throw Failure{QStringLiteral("cannot create the folder %1: %2")
                          .arg(shown, QString::fromLocal8Bit(std::strerror(error)))};
    }
}

FolderItemPtr destinationFolder(const std::optional<QString>& path) {
    // Without -o, the output goes into the current folder.
    const QString where = path.value_or(QStringLiteral("."));
    FolderItemPtr folder = folderItemForPath(where);
    // A nil item skips creation and then fails the writable test.
    if (folder && !folder->Exists()) makeFolders(folder, where);
    if (!writableFolder(folder))
        throw Failure{QStringLiteral("not a writable folder: %1").arg(where)};
    return folder;
}

std::shared_ptr<PluginArchive> openSource(const QString& path) {
    const FolderItemPtr source = existingSource(path);
    // Messages are counted before reading, so it can be told whether this reading spoke.
    const int messagesBefore = messagesShown();
    std::shared_ptr<PluginArchive> plugin =
        archive::openPluginDocument(source, archive::zanthDecompressDelegate());
    // A file read in no form gives an empty plugin: there is nothing to work
    // on. When the reading said why, that is the one message.
    if (!plugin || !plugin->dataSource()) {
        // The reader already explained, so the Failure carries no message and nothing more is
        // printed.
        if (messagesShown() > messagesBefore) throw Failure{};
        throw Failure{QStringLiteral("no plugin found in %1").arg(path)};
    }
    // Gives the plugin the zip-based compressor for saves that need one.
    plugin->compressorAgent = archive::zanthCompressDelegate();
    return plugin;
}

// ---- list ----

QByteArray jsonString(const QString& text) {
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20) {
            out += QByteArray("\\u00") + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

const char* kindOf(const PluginItem& node) {
    // Tested before the folder test, since an archive is also a PluginItemFolder.
    if (dynamic_cast<const PluginArchive*>(&node)) return "archive";
    return dynamic_cast<const PluginItemFolder*>(&node) ? "folder" : "file";
}

bool isStored(const PluginItem& node) {
    const auto* file = dynamic_cast<const PluginItemFile*>(&node);
    return file && file->isStored();
}

// Walks the tree in pre-order with its own stack (a tree of any depth):
// visit(node, depth) before its children, leave(node, depth, hadChildren)
// after them.
void walkTree(const model::PluginItemPtr& root,
              const std::function<void(const PluginItem&, int)>& visit,
              const std::function<void(const PluginItem&, int, bool)>& leave) {
    struct Level {
        model::PluginItemPtr node;
        size_t next = 0;
    };
    // The root is visited before the loop. Each turn either descends into a level's next child or
    // pops a level that has none left. For a root holding one file, the calls are visit(root,0),
    // visit(file,1), leave(file,1,false), leave(root,0,true).
    std::vector<Level> stack{{root}};
    visit(*root, 0);
    while (!stack.empty()) {
        Level& level = stack.back();
        auto* folder = level.node->asFolder();
        // Files and exhausted folders are left here. The depth passed to leave is the stack size
        // after popping, which equals the depth the node was visited at.
        if (!folder || level.next >= folder->items().size()) {
            const model::PluginItemPtr done = level.node;
            const bool hadChildren = folder && !folder->items().empty();
            stack.pop_back();
            leave(*done, int(stack.size()), hadChildren);
            continue;
        }
        const model::PluginItemPtr child = folder->items()[level.next++];
        visit(*child, int(stack.size()));
        stack.push_back({child});
        // A yield point passes once per child visited.
        yield();
    }
}

// The names' own bytes, as a listing of files gives them.
void listText(const model::PluginItemPtr& root) {
    walkTree(
        root,
        [](const PluginItem& node, int depth) {
            // Two spaces of indent per level. Folders end in '/', and stored files get "
            // (Stored)".
            QByteArray line(depth * 2, ' ');
            line += encodeName(node.name());
            if (node.asFolder())
                line += '/';
            else if (isStored(node))
                line += " (Stored)";
            // Flushed once at the end, not per line.
            line += '\n';
            write(stdout, line);
        },
        [](const PluginItem&, int, bool) {});
}

// The version of the JSON shape: it grows when a key changes its meaning or
// goes away; new keys may come without it.
constexpr int kJsonFormatVersion = 1;

// JSON holds text: a name that is not UTF-8 is given escaped
// ("\\xNN"), and "nameEscaped" says so.
void listJson(const model::PluginItemPtr& root) {
    // Holds one counter per open level, counting the children printed so far, so the first child
    // is preceded by a newline and the rest by a comma. The root's own entry, the initial 0, is
    // never consulted.
    std::vector<size_t> written{0};  // children written so far, per open level
    walkTree(
        root,
        [&](const PluginItem& node, int depth) {
            const QByteArray pad(depth * 4, ' ');
            const QByteArray inner = pad + "  ";
            if (depth > 0) {
                write(stdout, (written.back()++ == 0 ? "\n" : ",\n") + pad);
            }
            QByteArray head = "{\n";
            if (depth == 0)
                head += inner + "\"formatVersion\": " + QByteArray::number(kJsonFormatVersion) + ",\n";
            const QString name = node.name();
            // The name is escaped before it is JSON-escaped, so bytes that are not UTF-8 appear as
            // \xNN text, and nameEscaped marks that.
            head += inner + "\"name\": " + jsonString(escapeName(name)) + ",\n";
            if (needsEscape(name)) head += inner + "\"nameEscaped\": true,\n";
            head += inner + "\"kind\": \"" + kindOf(node) + "\",\n";
            head += inner + "\"mutable\": " + (node.mutableName() ? "true" : "false") + ",\n";
            head += inner + "\"stored\": " + (isStored(node) ? "true" : "false") + ",\n";
            if (const auto* file = dynamic_cast<const PluginItemFile*>(&node)) {
                // The size comes from opening the contents. A file whose contents cannot be opened
                // gets null.
                const std::unique_ptr<BinaryStream> contents = file->openContents();
                head += inner + "\"size\": " +
                        (contents ? QByteArray::number(contents->Length()) : QByteArray("null")) + ",\n";
            }
            head += inner + "\"children\": [";
            write(stdout, head);
            // This node's child counter, popped again in leave.
            written.push_back(0);
        },
        [&](const PluginItem&, int depth, bool hadChildren) {
            written.pop_back();
            const QByteArray pad(depth * 4, ' ');
            const QByteArray inner = pad + "  ";
            // A file or an empty folder closes as "children": []. A folder with children closes
            // its array on a line of its own.
            write(stdout, (hadChildren ? "\n" + inner + "]\n" : QByteArray("]\n")) + pad + "}");
        });
}

int runList(const CommandLine& line) {
    const auto plugin = openSource(line.operands.first());
    // Any message shown while opening fails the listing before anything is printed.
    if (messagesShown() > 0) return kFailed;
    if (line.json) {
        listJson(plugin);
        // Ends the JSON document with a newline and a flush.
        printLine(stdout, QByteArray());
    } else {
        listText(plugin);
    }
    flushOutput();
    return kDone;
}

// ---- check ----

int runCheck(const CommandLine& line) {
    const auto plugin = openSource(line.operands.first());
    // What the reader had to leave out was not checked: the check cannot pass.
    const bool readWhole = messagesShown() == 0;
    const bool passed = printCheck(*plugin, {line.json, line.strict, line.verbose});
    // Both must hold: printCheck passed and wrote its output, and the reader left nothing out.
    return passed && readWhole ? kDone : kFailed;
}

// ---- convert, new ----

// Writes the plugin in the form into the folder; answers the status and
// prints the path written.
int save(const std::shared_ptr<PluginArchive>& plugin, Form form, const FolderItemPtr& directory) {
    // Each form has its own output path from the plugin's name, used afterwards to confirm the
    // result exists and to print where it went.
    const QString name = plugin->name();
    FolderItemPtr output;
    bool written = false;
    const int messagesBefore = messagesShown();
    {
        // Progress is sized to the items below the plugin. The scope ends before the path is
        // printed.
        ProgressScope progress(QStringLiteral("Saving \"%1\"").arg(name),
                               archive::itemsBelow(*plugin));
        switch (form) {
            case Form::Folder:
                output = directory->Child(name);
                written = plugin->saveAsFolder(directory);
                break;
            case Form::Kvx:
                output = directory->Child(name + QLatin1Char('.') + PluginArchive::fileExtension());
                written = plugin->saveAsPluginFile(directory);
                break;
            case Form::Zanth:
                output =
                    directory->Child(name + QLatin1Char('.') + PluginArchive::zanthFileExtension());
                written = plugin->saveAsZanthPluginFile(directory);
                break;
            case Form::Project:
                output = directory->Child(name + QStringLiteral(".prjkvx"));
                written = plugin->saveAsProject(directory);
                break;
        }
    }
    const bool spoke = messagesShown() > messagesBefore;
    // Success needs a true answer from the save, no message shown meanwhile, and output of the
    // right kind: a folder for the folder form, a file for the others.
    const bool there = output->Exists() && (form == Form::Folder) == output->Directory();
    if (written && !spoke && there) {
        printLine(stdout, pathBytes(output->NativePath()));
        return kDone;
    }
    // When something was shown already, that stands as the reason. Otherwise one message names the
    // path.
    if (!spoke) complain(QStringLiteral("could not write %1").arg(output->NativePath()));
    return kFailed;
}

// Linked files read from a zipped package live in its unpacked copy, which
// goes when the tool ends: a project must carry their bytes instead of links.
void embedLinkedFiles(PluginItemFolder& folder) {
    // Recurses into folders. A file that already holds bytes, or has no data source, is left as it
    // is. Any read failure aborts the whole command with a Failure.
    for (const auto& child : folder.items()) {
        if (auto* sub = child->asFolder()) {
            embedLinkedFiles(*sub);
            continue;
        }
        auto file = std::dynamic_pointer_cast<PluginItemFile>(child);
        if (!file || file->holdsBytes()) continue;
        const FolderItemPtr source = file->dataSource();
        if (!source) continue;
        std::unique_ptr<BinaryStream> stream = BinaryStream::Open(source);
        if (!stream) throw Failure{QStringLiteral("cannot read %1").arg(source->NativePath())};
        // Reads the whole file in one call, sized by its length.
        const QByteArray bytes = stream->Read(stream->Length());
        stream->Close();
        if (stream->hasError())
            throw Failure{QStringLiteral("cannot read %1").arg(source->NativePath())};
        file->setRawData(bytes);
        yield();
    }
}

bool isZippedPackage(const QString& path) {
    // Decided by the file extension alone, compared through text::equals.
    return text::equals(util::WytFramework::fileExtension(folderItemForPath(path)),
                        PluginArchive::zanthFileExtension());
}

void rename(const std::shared_ptr<PluginArchive>& plugin, const std::optional<QString>& name) {
    if (name) plugin->setName(*name);
}

int runConvert(const CommandLine& line) {
    const Form form = parseForm(*line.to);
    const FolderItemPtr directory = destinationFolder(line.output);
    // Only a zipped package converted to a folder gets the handling below.
    const bool intoFolder = form == Form::Folder && isZippedPackage(line.operands.first());
    // The unpacked files become the folder's, whose files take the time
    // they are written: the entries' times would only be replaced.
    if (intoFolder) model::ZanthPackage::setEntryTimes(false);
    const auto plugin = openSource(line.operands.first());
    // Any message shown while opening fails the conversion before renaming or saving.
    if (messagesShown() > 0) return kFailed;
    rename(plugin, line.name);
    // Runs after renaming and before saving, so the saved project carries the bytes.
    if (form == Form::Project && isZippedPackage(line.operands.first())) embedLinkedFiles(*plugin);
    // Nothing reads the unpacked package after this save, so a new folder
    // takes its files instead of copies of them.
    std::optional<platform::UnpackedSources> unpacked;
    // Held in an optional so it exists only in the folder case. It lives until the function
    // returns, so it spans the save.
    if (intoFolder) unpacked.emplace(model::ZanthPackage::linkFreeExtractionRoot(), false);
    return save(plugin, form, directory);
}

int runNew(const CommandLine& line) {
    const Form form = parseForm(*line.to);
    const FolderItemPtr directory = destinationFolder(line.output);
    // line.classic is passed to create as given.
    const auto plugin = PluginArchive::create(line.classic);
    plugin->compressorAgent = archive::zanthCompressDelegate();
    rename(plugin, line.name);
    return save(plugin, form, directory);
}

// ---- pack ----

int runPack(const CommandLine& line) {
    const QString sourcePath = line.operands.first();
    const FolderItemPtr source = existingSource(sourcePath);
    FolderItemPtr package;
    // With -o, the path is taken as the package, and its missing parent folders are made. Without
    // it, the package goes beside the source, named after it with the package extension.
    if (line.output) {
        package = folderItemForPath(*line.output);
        if (package && package->Parent() && !package->Parent()->Exists())
            makeFolders(package->Parent(), package->Parent()->NativePath());
        // A nil item, or a parent that is not a writable folder, is refused.
        if (!package || !writableFolder(package->Parent()))
            throw Failure{QStringLiteral("not a writable folder: %1")
                              .arg(package && package->Parent() ? package->Parent()->NativePath()
                                                                : *line.output)};
        // An existing folder at the package path is refused rather than replaced.
        if (package->Directory())
            throw Failure{QStringLiteral("a folder is in the way: %1").arg(*line.output)};
    } else {
        const FolderItemPtr parent = source->Parent();
        if (!writableFolder(parent))
            throw Failure{QStringLiteral("not a writable folder: %1")
                              .arg(parent ? parent->NativePath() : sourcePath)};
        package = parent->Child(source->Name() + QLatin1Char('.') + PluginArchive::fileExtension());
    }
    const int messagesBefore = messagesShown();
    const bool converted = archive::convertToPackage(source, package);
    // Success needs a true answer from the conversion, no new message, and a file (not a folder)
    // at the package path.
    const bool done = converted && messagesShown() == messagesBefore && package->Exists() &&
                      !package->Directory();
    // The outcome is also told through the UI services' message box. Only success prints the path.
    ui().msgBox(done ? QStringLiteral("Successfully converted")
                     : QStringLiteral("Conversion failed"));
    if (!done) return kFailed;
    printLine(stdout, pathBytes(package->NativePath()));
    return kDone;
}

}  // namespace

QString usageText() {
    return QStringLiteral(
        "Usage:\n"
        "  zanthpc list SOURCE [--json]\n"
        "  zanthpc convert SOURCE --to FORM [-o DIR] [--name NAME]\n"
        "  zanthpc new [--classic] --to FORM [-o DIR] [--name NAME]\n"
        "  zanthpc pack SOURCE [-o FILE]\n"
        "  zanthpc check SOURCE [--json] [--strict] [--verbose]\n"
        "  zanthpc --help | --version\n"
        "\n"
        "SOURCE is a plugin folder hierarchy, a .kvx, .zanth_plugin or .prjkvx file,\n"
        "an old single-file plugin, or a folder holding a plugin folder somewhere below it.\n"
        "FORM is one of: folder, kvx, zanth, project. DIR defaults to the current folder;\n"
        "a DIR (or the folder of FILE) that does not exist is created.\n"
        "\n"
        "  list     print the plugin's tree (--json: as JSON)\n"
        "  convert  write the plugin in FORM into DIR, renamed to NAME if given\n"
        "  new      write a new empty plugin (--classic: the classic platform folders)\n"
        "  pack     convert a folder hierarchy or an old plugin file into a single-file package\n"
        "           (default: SOURCE's name + \".kvx\" beside SOURCE)\n"
        "  check    check the libraries against their platform folders, the names, the\n"
        "           help pages' links and the palette icons; exit 1 on errors (--strict:\n"
        "           on warnings too; --verbose: show information too; --json: as JSON)\n"
        "\n"
        "The path written is printed on standard output, messages on standard error.\n"
        "Exit status: 0 done, 1 the work failed, 2 usage error.\n");
}

namespace {

// Answers the usage-error status, with a message pointing to --help.
int usageError(const UsageError& error) {
    complain(error.message + QStringLiteral("; see zanthpc --help"));
    return kUsageError;
}

int runCommand(const CommandLine& line) {
    if (line.command == QLatin1String("list")) return runList(line);
    if (line.command == QLatin1String("convert")) return runConvert(line);
    if (line.command == QLatin1String("new")) return runNew(line);
    if (line.command == QLatin1String("check")) return runCheck(line);
    // parse admits only five commands, so anything that reaches here is pack.
    return runPack(line);
}

int runParsed(const QStringList& arguments) {
    CommandLine line;
    try {
        // A usage error from parsing has no folders to remove, since none were made yet.
        line = parse(arguments);
    } catch (const UsageError& error) {
        return usageError(error);
    }
    if (line.help) {
        write(stdout, usageText().toUtf8());
        flushOutput();
        return kDone;
    }
    try {
        if (line.command == QLatin1String("--version")) {
            printLine(stdout, QByteArray("zanthpc " ZPC_VERSION " (" ZPC_LONG_VERSION ")"));
            return kDone;
        }
        const int status = runCommand(line);
        // A command that answered failure takes back the folders it made. Either way the list is
        // cleared, so a later call starts empty.
        if (status != kDone) removeMadeFolders();
        gMadeFolders.clear();
        return status;
    } catch (const UsageError& error) {
        // A usage error raised while working, such as an unknown FORM, also removes made folders.
        removeMadeFolders();
        return usageError(error);
    } catch (const Failure& failure) {
        // Each failure handler falls through to removing made folders and answering failure.
        if (!failure.message.isEmpty()) complain(failure.message);
    } catch (const CancelledException&) {
        // A termination signal: the work has undone itself on the way here.
        complain(QStringLiteral("interrupted"));
    } catch (const FrameworkException& failure) {
        complain(QStringLiteral("%1: %2").arg(QLatin1String(failure.kind()), failure.message()));
    } catch (const std::exception& failure) {
        complain(QString::fromUtf8(failure.what()));
    }
    removeMadeFolders();
    return kFailed;
}

}  // namespace

int run(const QStringList& arguments) {
    // Reset so that each call judges only its own output.
    gOutputError = 0;
    const int status = runParsed(arguments);
    // Output that did not reach standard output fails the run, overriding whatever status the
    // command answered.
    if (!outputComplete()) {
        complain(QStringLiteral("can't write to standard output: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(gOutputError))));
        return kFailed;
    }
    return status;
}

}  // namespace zpc::cli
