#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Names on disk, in packages and in zip entries are bytes, and need not be
// UTF-8 (old Mac plugins unpacked here carry Mac Roman names). The tree holds
// names as QString, so a byte that is not part of valid UTF-8 is kept as a
// lone surrogate U+DC80..U+DCFF (0xDC00 + the byte); encodeName turns it back
// into that very byte. Valid UTF-8 reads as usual, so the two are one codec
// that loses nothing in either direction. Every conversion of a name or path
// between text and bytes goes through these two.
namespace zpc::platform {

QString decodeName(QByteArrayView bytes);
QByteArray encodeName(QStringView name);

// True when the name holds bytes that are not UTF-8 (kept as above).
bool hasRawBytes(QStringView name);

// Where a name must travel as plain text (a project file, JSON, the screen):
// every byte that is not UTF-8, and every character XML cannot carry, becomes
// "\xNN" (of its bytes), and "\" becomes "\\". needsEscape tells when that
// is needed; escapeName gives every other name back as it is, and
// unescapeName restores the bytes of an escaped one.
bool needsEscape(QStringView name);
QString escapeName(QStringView name);
QString unescapeName(QStringView text);

}  // namespace zpc::platform
