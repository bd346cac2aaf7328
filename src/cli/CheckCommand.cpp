#include "cli/CheckCommand.h"

#include "platform/NameBytes.h"
#include "platform/Yield.h"

#include <cstdio>

namespace zpc::cli {

using archive::Finding;
using archive::Severity;

namespace {

// JSON text. A byte of a name that is not UTF-8 is written as the lone
// surrogate that holds it (\udc80 + byte), as Python's file-system codec does.
QByteArray jsonText(const QString& text) {
    QByteArray out = "\"";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A proper surrogate pair is one character, written as its four UTF-8 bytes.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += text.mid(i, 2).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(u) || u < 0x20) {
            switch (u) {
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
            }
        } else if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else {
            out += QString(QChar(u)).toUtf8();
        }
    }
    return out + '"';
}

QString plural(int n, const char* one, const char* many) {
    // For example, plural(1, "error", "errors") gives "1 error", and plural(0, ...) gives "0
    // errors".
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

QString countsText(const archive::FindingCounts& counts) {
    QString text = plural(counts.errors, "error", "errors") + QStringLiteral(", ") +
                   plural(counts.warnings, "warning", "warnings");
    // Notes appear only when there is at least one. Errors and warnings always show, even at zero,
    // as in "0 errors, 0 warnings".
    if (counts.info > 0) text += QStringLiteral(", ") + plural(counts.info, "note", "notes");
    return text;
}

QByteArray checkJson(const std::vector<Finding>& findings) {
    // Counted from the same vector that is printed, so the counts always match the problems list.
    const archive::FindingCounts counts = archive::countFindings(findings);
    QByteArray out = "{\"version\": 1, \"problems\": [";
    for (size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"path\": " + jsonText(f.path) +
               ", \"severity\": " + jsonText(archive::severityName(f.severity)) +
               ", \"code\": " + jsonText(f.code) + ", \"message\": " + jsonText(f.message) + "}";
    }
    // An empty list prints as [] on the same line, as in "problems": [].
    out += findings.empty() ? "]" : "\n]";
    out += ", \"counts\": {\"errors\": " + QByteArray::number(counts.errors) +
           ", \"warnings\": " + QByteArray::number(counts.warnings) +
           ", \"info\": " + QByteArray::number(counts.info) + "}}\n";
    return out;
}

bool printCheck(model::PluginItemFolder& plugin, const CheckOptions& options) {
    std::vector<Finding> findings;
    {
        // Scoped so the progress scope ends before anything is printed.
        platform::ProgressScope progress(QStringLiteral("Checking \"%1\"").arg(plugin.name()));
        archive::PluginCheck check;
        // A single run, so the check does not compare files against facts kept from an earlier
        // one.
        check.setRunsOnce(true);
        findings = check.run(plugin);
    }
    // Information is dropped before counting, so the printed counts follow what is shown.
    // Information never affects the result either way.
    if (!options.verbose)
        std::erase_if(findings, [](const Finding& f) { return f.severity == Severity::Info; });
    const archive::FindingCounts counts = archive::countFindings(findings);
    QByteArray out;
    if (options.json) {
        out = checkJson(findings);
    } else {
        for (const Finding& f : findings) {
            // Names as their bytes on disk, whatever they are.
            out += platform::encodeName(f.path.isEmpty() ? QStringLiteral(".") : f.path);
            out += ": " + archive::severityName(f.severity).toUtf8() + ": ";
            out += platform::encodeName(f.message) + " [" + f.code.toUtf8() + "]\n";
        }
        out += countsText(counts).toUtf8() + '\n';
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // Findings that never reached their reader (a full disk, a closed pipe)
    // must not pass for a clean plugin.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("zanthpc: cannot write the findings\n", stderr);
        return false;
    }
    // An error always fails the check. A warning fails it only under strict.
    return counts.errors == 0 && (!options.strict || counts.warnings == 0);
}

}  // namespace zpc::cli
