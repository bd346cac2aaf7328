/*
 * Checks the round trip between raw file-name bytes and QString through decodeName, encodeName and
 * hasRawBytes, and the escaped text form made by escapeName and unescapeName. The byte cases cover
 * valid UTF-8 and each kind of invalid sequence, and every case must come back byte for byte. A
 * last test covers how nested ProblemReport scopes gather noted problems into one message shown by
 * the outermost.
 */
#include "platform/NameBytes.h"
#include "platform/ProblemReport.h"
#include "support/TestSupport.h"

using namespace zpc::platform;

// Byte strings that are not valid UTF-8 decode to a string flagged by hasRawBytes. Only the valid
// ones must equal QString::fromUtf8.
TEST(NameBytes, EveryByteStringComesBackAsItWas) {
    struct Case {
        QByteArray bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"plain", true},
        {"Caf\xc3\xa9", true},
        {"Caf\x8e", false},  // Mac Roman e-acute
        {"\xff\xfe", false},
        {"a\xc3", false},                 // cut off at the end
        {"\xc0\xaf", false},              // overlong "/"
        {"\xed\xa0\x80", false},          // an encoded surrogate
        {"\xf4\x90\x80\x80", false},      // past U+10FFFF
        {"\xf0\x90\x80\xa0", true},       // U+10020: its low half lies in the raw range
        {"\xf0\x90\x80\xa0\x8e", false},  // the same, then a raw byte
        {"\xe2\x82", false},              // incomplete three-byte sequence
        {"", true},
    };
    for (const Case& c : cases) {
        const QString name = decodeName(c.bytes);
        EXPECT_EQ(encodeName(name), c.bytes) << c.bytes.toHex().constData();
        EXPECT_EQ(hasRawBytes(name), !c.utf8) << c.bytes.toHex().constData();
        if (c.utf8) {
            EXPECT_EQ(name, QString::fromUtf8(c.bytes));
        }
    }
}

// Valid UTF-8 passes through untouched. Different invalid bytes, here 0x8E and 0x8F, must decode
// to different strings.
TEST(NameBytes, ValidTextIsUnchangedAndDistinctBytesStayDistinct) {
    EXPECT_EQ(decodeName("Caf\xc3\xa9"), QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(encodeName(QStringLiteral("Caf\u00e9")), QByteArray("Caf\xc3\xa9"));
    EXPECT_NE(decodeName("Caf\x8e"), decodeName("Caf\x8f")) << "two such names must not collide";
}

// A name is escaped only when it needs it. Once escaped, every backslash is doubled so that a
// literal "\x41" cannot be mistaken for an escape.
TEST(NameBytes, TheEscapedFormReadsAsTextAndGivesTheBytesBack) {
    struct Case {
        QByteArray bytes;
        QString escaped;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"back\\slash", "back\\slash"},  // nothing to escape: as it is
        {"Caf\x8e", "Caf\\x8E"},
        {"a\\b\xff", "a\\\\b\\xFF"},  // once escaped, a backslash is doubled
        {"tab\there\x01", "tab\\x09here\\x01"},
        {"\xef\xbf\xbe", "\\xEF\\xBF\\xBE"},  // U+FFFE, which XML cannot hold
        {"\\x41\x8e", "\\\\x41\\x8E"},        // text that looks escaped stays text
    };
    for (const Case& c : cases) {
        const QString name = decodeName(c.bytes);
        EXPECT_EQ(escapeName(name), c.escaped) << c.bytes.toHex().constData();
        // needsEscape must be true exactly when escaping changes the name.
        EXPECT_EQ(needsEscape(name), c.escaped != name) << c.bytes.toHex().constData();
        EXPECT_EQ(encodeName(unescapeName(escapeName(name))), c.bytes)
            << c.bytes.toHex().constData();
        // No character of the escaped form is a control character below 0x20.
        for (QChar ch : escapeName(name)) EXPECT_GE(ch.unicode(), 0x20);
    }
    // Malformed escapes such as "\q", the one-digit "\x4" and a trailing backslash pass through
    // unchanged.
    EXPECT_EQ(unescapeName(QStringLiteral("odd \\q and \\x4 and \\")),
              QStringLiteral("odd \\q and \\x4 and \\"))
        << "what is no escape stays as written";
}

// Notes go to the innermost live ProblemReport, and an ending inner report hands its notes to the
// enclosing one. Only the outermost shows a message: of 8 problems, "first" through "p5" are
// listed and p6 to p8 become "and 3 more".
TEST(ProblemReport, NestedReportsPassTheirProblemsOutAndTheOutermostShowsOneMessage) {
    auto services = std::make_shared<ScriptedUIServices>();
    ScopedUI scoped(services);
    {
        ProblemReport outer(QStringLiteral("%1 problems"));
        ProblemReport::note(QStringLiteral("first"));
        {
            ProblemReport inner;
            for (int i = 2; i <= 8; ++i) ProblemReport::note(QStringLiteral("p%1").arg(i));
            // Seven notes, p2 through p8.
            EXPECT_EQ(inner.count(), 7);
        }
        // The inner seven plus "first" make 8, and nothing is shown while the outer report lives.
        EXPECT_EQ(outer.count(), 8);
        EXPECT_TRUE(services->messages().isEmpty());
    }
    ASSERT_EQ(services->messages().size(), 1);
    EXPECT_EQ(services->messages().first(),
              QStringLiteral("8 problems\nfirst\np2\np3\np4\np5\nand 3 more"));

    services->clear();
    {
        ProblemReport single(QStringLiteral("%1 problems"));
        ProblemReport::note("only");
    }
    EXPECT_EQ(services->messages(), QStringList{"only"}) << "one problem reads as it was noted";

    services->clear();
    // With no report alive, a note is shown on its own straight away.
    ProblemReport::note(QStringLiteral("nobody listening"));
    EXPECT_EQ(services->messages(), QStringList{"nobody listening"}) << "shown at once, never lost";

    services->clear();
    {
        ProblemReport taken;
        ProblemReport::note(QStringLiteral("handled"));
        // take empties the report, so its destructor has nothing left to show.
        EXPECT_EQ(taken.take(), QStringList{"handled"});
    }
    EXPECT_TRUE(services->messages().isEmpty()) << "what was taken is not shown again";
}
