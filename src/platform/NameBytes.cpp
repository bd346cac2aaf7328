#include "platform/NameBytes.h"

namespace zpc::platform {

namespace {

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
    auto cont = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (b == 0xE0 && p[1] < 0xA0) return 0;   // overlong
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

}  // namespace

QString decodeName(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    const auto* scan = p;
    while (scan < end && *scan < 0x80) ++scan;
    if (scan == end) return QString::fromLatin1(bytes.data(), bytes.size());

    QString out;
    out.reserve(bytes.size());
    const auto* run = p;  // start of the valid bytes not yet converted
    auto flush = [&](const unsigned char* upTo) {
        if (upTo > run) out += QString::fromUtf8(reinterpret_cast<const char*>(run), upTo - run);
    };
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

}  // namespace zpc::platform
