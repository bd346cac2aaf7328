/*
 * Converts name bytes to QString and back without loss: valid UTF-8 becomes text, and every other
 * byte becomes one lone low surrogate that isRawAt recognises and encodeName turns back into that
 * byte. The escape functions build on the pair, and unescapeName ends in decodeName so escaped
 * bytes that form UTF-8 become characters again.
 */
#include "platform/NameBytes.h"

namespace zpc::platform {

namespace {

// Bytes below 0x80 always decode, so raw bytes only ever produce U+DC80..U+DCFF.
constexpr char16_t kRawBase = 0xDC00;

// A low surrogate right after a high one is half of a real character.
bool isRawAt(QStringView name, qsizetype i) {
    const char16_t u = name[i].unicode();
    return u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !name[i - 1].isHighSurrogate());
}

// Length of the valid UTF-8 sequence at p (1-4), or 0 when the byte there
// starts none (overlong forms, encoded surrogates and values past U+10FFFF
// are not valid).
int validSequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    // A sequence cut short by the end of the input counts as invalid.
    auto cont = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (b == 0xE0 && p[1] < 0xA0) return 0;   // overlong
        // Rejecting encoded surrogates means decoded text never holds a lone surrogate, so one in
        // U+DC80..U+DCFF can only be a raw byte.
        if (b == 0xED && p[1] >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (b == 0xF0 && p[1] < 0x90) return 0;   // overlong
        if (b == 0xF4 && p[1] >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// Control characters other than tab and line ends, and the two non-characters
// XML 1.0 cannot hold even as references.
bool unwritableInXml(char16_t u) {
    return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF;
}

void appendHex(QString& out, QByteArrayView bytes) {
    static const char digits[] = "0123456789ABCDEF";
    for (const char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        out += QLatin1String("\\x");
        out += QLatin1Char(digits[c >> 4]);
        out += QLatin1Char(digits[c & 15]);
    }
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

}  // namespace

QString decodeName(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    const auto* scan = p;
    while (scan < end && *scan < 0x80) ++scan;
    // All-ASCII input reads alike as Latin-1 and UTF-8.
    if (scan == end) return QString::fromLatin1(bytes.data(), bytes.size());

    QString out;
    out.reserve(bytes.size());
    const auto* run = p;  // start of the valid bytes not yet converted
    auto flush = [&](const unsigned char* upTo) {
        if (upTo > run) out += QString::fromUtf8(reinterpret_cast<const char*>(run), upTo - run);
    };
    // Valid sequences widen the pending run, which one fromUtf8 call converts; an invalid byte
    // flushes the run, adds its surrogate, and scanning restarts on the next byte, so "A\xE9B"
    // gives 'A', U+DCE9, 'B'.
    while (scan < end) {
        const int n = validSequence(scan, end);
        if (n > 0) {
            scan += n;
            continue;
        }
        flush(scan);
        out += QChar(char16_t(kRawBase + *scan));
        run = ++scan;
    }
    flush(end);
    return out;
}

QByteArray encodeName(QStringView name) {
    if (!hasRawBytes(name)) return name.toUtf8();
    QByteArray out;
    out.reserve(name.size() * 2);
    qsizetype run = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isRawAt(name, i)) continue;
        out += name.mid(run, i - run).toUtf8();
        out += char(name[i].unicode() - kRawBase);
        run = i + 1;
    }
    out += name.mid(run).toUtf8();
    return out;
}

bool hasRawBytes(QStringView name) {
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isRawAt(name, i)) return true;
    return false;
}

bool needsEscape(QStringView name) {
    for (qsizetype i = 0; i < name.size(); ++i)
        if (unwritableInXml(name[i].unicode()) || isRawAt(name, i)) return true;
    return false;
}

QString escapeName(QStringView name) {
    if (!needsEscape(name)) return name.toString();
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (isRawAt(name, i)) {
            const char byte = char(u - kRawBase);
            appendHex(out, QByteArrayView(&byte, 1));
        } else if (u < 0x20 || u == 0xFFFE || u == 0xFFFF) {
            // Written as the hex of its UTF-8 bytes: U+0001 gives \x01, U+FFFE gives \xEF\xBF\xBE.
            // This test also takes tab and line ends, so in a name escaped for another reason they
            // become \x09, \x0A, \x0D.
            appendHex(out, QString(QChar(u)).toUtf8());
        } else if (u == '\\') {
            // Doubled so a literal backslash followed by x and two hex digits cannot read back as
            // a byte.
            out += QLatin1String("\\\\");
        } else {
            out += name[i];
        }
    }
    return out;
}

QString unescapeName(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype run = 0;  // start of the text not converted yet
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A final backslash, or one followed by anything else, stays as text.
        if (text[i] != QLatin1Char('\\') || i + 1 >= text.size()) continue;
        if (text[i + 1] == QLatin1Char('\\')) {
            // encodeName also turns raw-byte surrogates already in the plain text back into their
            // bytes.
            bytes += encodeName(text.mid(run, i - run));
            bytes += '\\';
            run = ++i + 1;
        } else if (text[i + 1] == QLatin1Char('x') && i + 3 < text.size() &&
                   hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
            bytes += encodeName(text.mid(run, i - run));
            bytes += char(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
            run = i + 1;
        }
    }
    bytes += encodeName(text.mid(run));
    // Decoding once at the end rejoins escaped bytes that form UTF-8 into characters; the rest
    // come back as raw surrogates.
    return decodeName(bytes);
}

}  // namespace zpc::platform
