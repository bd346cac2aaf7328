/*
 * Exercises the platform services one at a time: number formatting and random ranges, Base64
 * encoding whole and in pieces with a streaming decoder, the scripted UI, the throttled yield that
 * serves the UI and records progress, the console progress line, and termination signals turned
 * into cancellation. Tests that install a UI do so through a ScopedUI for their own scope. Those
 * that set the yield interval to 0 set it back to 15'000'000 afterwards, so later tests see the
 * usual throttle. The signal test restores the three handlers and clears the request, so commands
 * run again after it.
 */
#include "platform/Base64.h"
#include "platform/Exceptions.h"
#include "platform/Numbers.h"
#include "platform/Shell.h"
#include "platform/Termination.h"
#include "platform/Yield.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <QElapsedTimer>
#include <csignal>
#include <set>

using namespace zpc::platform;

// The pattern's zeros set a minimum width and a longer value is not cut: 1234567 with six zeros
// stays 1234567. A negative value keeps its sign ahead of the padding, so -5 with "00" gives -05.
TEST(Numbers, ZeroPatternsPadToTheirWidth) {
    struct Case {
        int64_t value;
        const char* pattern;
        const char* expected;
    };
    for (const Case& c : {Case{7, "000000", "000007"}, Case{100000, "000000", "100000"},
                          Case{1234567, "000000", "1234567"}, Case{5, "00", "05"}, Case{23, "00", "23"},
                          Case{0, "0", "0"}, Case{2026, "0", "2026"}, Case{-5, "00", "-05"}})
        EXPECT_EQ(Format(c.value, c.pattern), c.expected) << c.value << " " << c.pattern;
}

TEST(Numbers, RandomDrawsStayInRangeWithBothEnds) {
    Random r;
    std::set<int64_t> seen;
    // 2000 draws over five values make it all but certain that each of 1 to 5 appears, so a set of
    // size 5 shows both ends are reachable.
    for (int i = 0; i < 2000; ++i) {
        const int64_t v = r.InRange(1, 5);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 5);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 5u);
    Random a, b;
    EXPECT_NE(a.InRange(1, 1000000000), b.InRange(1, 1000000000)) << "generators made in a row differ";
}

TEST(Base64, LinesOf76AndTolerantDecoding) {
    QByteArray data;
    // i * 13 cut to a char cycles through byte values, so the input includes bytes that are not
    // printable.
    for (int i = 0; i < 1000; ++i) data += char(i * 13);
    const QByteArray text = EncodeBase64(data, 76);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GT(lines.size(), 1);
    // 1000 bytes take 334 groups of three, so 1336 characters: 17 full lines of 76 and a last line
    // of 44.
    for (int i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76);
    EXPECT_LE(lines.last().size(), 76);
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_EQ(DecodeBase64(text), data);

    QByteArray crlf = text;
    // Carriage returns, blanks and tabs between lines must be skipped, with ok reporting success.
    crlf.replace("\n", "\r\n  \t");
    bool ok = false;
    EXPECT_EQ(DecodeBase64(crlf, &ok), data);
    EXPECT_TRUE(ok);
    EXPECT_EQ(EncodeBase64("", 76), "");
    // One character outside the alphabet fails the whole decode: empty result, ok false.
    EXPECT_EQ(DecodeBase64("not*base64!", &ok), "");
    EXPECT_FALSE(ok);
}

TEST(Base64, PiecesGiveWhatTheWholeGives) {
    QByteArray big;
    for (unsigned i = 0; i < 3 * 1024 * 1024 + 5; ++i) big += char((i * 7919u) >> 3);
    // 57 bytes encode to exactly one 76-character line, so 56, 57 and 58 sit around a line break;
    // 0 and 1 cover the empty and padded cases.
    for (int size : {0, 1, 56, 57, 58, 3000, int(big.size())}) {
        for (int line : {76, 0, 10}) {
            QByteArray joined;
            int pieces = 0;
            EncodeBase64Pieces(big.left(size), line, [&](const QByteArray& p) {
                joined += p;
                ++pieces;
            });
            EXPECT_EQ(joined, EncodeBase64(big.left(size), line)) << size << " " << line;
            if (size == big.size() && line == 76) {
                EXPECT_GT(pieces, 3);
            }
        }
    }

    const QByteArray longText = EncodeBase64(big.left(200000), 76);
    QByteArray windows = longText;
    windows.replace("\n", "\r\n");
    QByteArray badLate = longText;
    badLate[150000] = '*';
    QByteArray padInside = longText;
    padInside[100000] = '=';
    for (const QByteArray& text :
         {QByteArray(""), QByteArray("QQ=="), QByteArray("QQ="), QByteArray("QUI="),
          QByteArray("QQ"), QByteArray("Q"), QByteArray(" Q Q\n=\t= "), QByteArray("QQ=A"),
          QByteArray("QQ==="), QByteArray("A==="), QByteArray("QUJD\nREVG"), QByteArray("QUJD!"),
          QByteArray("=="), longText, windows, badLate, padInside,
          longText + "==", longText.left(70001)}) {
        bool wholeOk = false;
        const QByteArray whole = DecodeBase64(text, &wholeOk);
        // Pieces of 1, 3 and 4 split four-character groups at every offset, 77 straddles a line
        // and its newline, and size + 1 feeds everything at once.
        for (int piece : {1, 3, 4, 77, 65536, int(text.size()) + 1}) {
            Base64Decoder decoder;
            for (qsizetype at = 0; at < text.size(); at += piece) decoder.feed(text.mid(at, piece));
            // ok starts opposite to the expected value, so finish must write it on success and on
            // failure alike.
            bool ok = !wholeOk;
            EXPECT_EQ(decoder.finish(&ok), whole) << text.left(40).toStdString() << " / " << piece;
            EXPECT_EQ(ok, wholeOk) << text.left(40).toStdString() << " / " << piece;
        }
    }
}

TEST(ScriptedUI, RecordsEveryMessageAndAnswersFromItsQueues) {
    ScriptedUIServices s;
    s.msgBox("hello");
    s.queueDialogAnswer(kAnswerAlternate);
    MessageDialogRequest r;
    r.message = "m";
    r.explanation = "e";
    r.icon = kIconStop;
    EXPECT_EQ(s.messageDialog(r), kAnswerAlternate);
    // With the queue empty the dialog answers Cancel, and unanswered counts such dialogs; every
    // call is recorded, so "m" appears twice in messages.
    EXPECT_EQ(s.messageDialog(r), kAnswerCancel) << "nothing queued: cancelled";
    EXPECT_EQ(s.unanswered(), 1);
    EXPECT_EQ(s.messages(), (QStringList{"hello", "m", "m"}));
    EXPECT_EQ(s.shown()[1].explanation, "e");
    EXPECT_EQ(s.shown()[1].icon, kIconStop);
    EXPECT_EQ(s.fileDialog({}), nullptr);
}

TEST(Yield, ServesTheUIOnlyEveryFewMillisecondsAndReportsProgress) {
    auto s = std::make_shared<ScriptedUIServices>();
    ScopedUI scope(s);
    {
        ProgressScope outer("Reading");
        EXPECT_EQ(ProgressScope::depth(), 1);
        const int64_t start = Microseconds();
        int calls = 0;
        // 100 ms of tight calls: over a thousand yields but at most 100000 / 15000 + 2 = 8 visits
        // shows that elapsed time, not the call count, decides when the UI is served.
        while (Microseconds() - start < 100000) {
            yield();
            ++calls;
        }
        EXPECT_GT(calls, 1000);
        EXPECT_GE(s->yieldPoints(), 3);
        EXPECT_LE(s->yieldPoints(), 100000 / 15000 + 2) << "throttled to every 15 ms";
    }
    EXPECT_EQ(ProgressScope::depth(), 0);
    EXPECT_EQ(s->progressLabels(), QStringList{"Reading"});
}

TEST(Yield, ACancelRaisedAtAYieldPointReachesTheLoop) {
    auto s = std::make_shared<ScriptedUIServices>();
    ScopedUI scope(s);
    // An interval of 0 leaves only the call count to decide visits; the third visit throws.
    setYieldInterval(0);
    s->cancelAtYieldPoint(3);
    int calls = 0;
    EXPECT_THROW(
        for (;;) {
            yield();
            ++calls;
        },
        CancelledException);
    setYieldInterval(15'000'000);
    EXPECT_EQ(s->yieldPoints(), 3);
    // Every 16th yield visits the services once the interval is 0.
    EXPECT_GE(calls, 2 * 16);
    // Visits on yields 16, 32, 48 end with calls at 47; visits on 1, 17, 33 end with 32.
    EXPECT_LT(calls, 3 * 16);
}

// The command-line tool shows the counts on a terminal, on one line that the
// next report replaces, and clears it when the work ends.
TEST(ConsoleUI, ShowsTheCountsOfLongWorkOnATerminal) {
    // A pseudo-terminal pair: the console writes to the slave side through stderr and so sees a
    // terminal, while the test reads what was shown from the master side.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::fflush(stderr);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    {
        auto console = std::make_shared<ConsoleUIServices>();
        console->setShowProgress(true);
        console->setProgressDelay(0);
        ScopedUI scope(console);
        ProgressScope work("Saving \"Sample\"", 20000);
        // 1234 and then 766 more make 2,000 of 20,000, with thousands grouped by commas.
        ProgressScope::advance(1234);
        console->yieldPoint();
        ProgressScope::advance(766);
        console->yieldPoint();
    }
    std::fflush(stderr);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    ::close(terminal);
    QByteArray shown;
    char buf[4096];
    // Drains the master until nothing arrives for 100 ms or the read ends.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, n);
    }
    ::close(master);
    EXPECT_TRUE(shown.contains("Saving \"Sample\": 1,234 of 20,000 items")) << shown.toStdString();
    // \r goes to the line start and \033[K erases to its end; the first character is a spinner
    // frame, which varies with the report count.
    EXPECT_TRUE(shown.contains("\r\033[K| Saving \"Sample\": 2,000 of 20,000 items") ||
                shown.contains("\r\033[K/ Saving \"Sample\": 2,000 of 20,000 items"))
        << "the line is rewritten in place";
    EXPECT_TRUE(shown.endsWith("\r\033[K")) << "and cleared at the end";
}

// SIGINT, SIGTERM and SIGHUP end long work the way Cancel does: at the next
// yield point, and a running command goes with it.
TEST(Yield, ATerminationSignalEndsTheWorkAtItsNextYieldPoint) {
    struct sigaction saved[3]{};
    const int kinds[] = {SIGTERM, SIGINT, SIGHUP};
    // The original handlers are saved so they can be put back at the end.
    for (int i = 0; i < 3; ++i) sigaction(kinds[i], nullptr, &saved[i]);
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    // The pipe's write end goes to the handlers; a byte on its read end is what an idle event loop
    // waits for.
    installTerminationHandlers(wake[1]);

    ::raise(SIGHUP);
    EXPECT_TRUE(terminationRequested());
    char byte = 0;
    EXPECT_EQ(::read(wake[0], &byte, 1), 1) << "an idle event loop hears of it";
    int calls = 0;
    EXPECT_THROW(
        for (;;) {
            yield();
            ++calls;
        },
        CancelledException);
    // The pending request is seen at the first visit, within the 16 calls between visits.
    EXPECT_LT(calls, 16);
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(Shell().Execute("sleep 30"), CancelledException);
    EXPECT_LT(clock.elapsed(), 10000) << "the command does not run on";

    // The request is cleared and the handlers restored before the final check, which expects
    // commands to run again.
    clearTerminationRequest();
    for (int i = 0; i < 3; ++i) sigaction(kinds[i], &saved[i], nullptr);
    ::close(wake[0]);
    ::close(wake[1]);
    EXPECT_NO_THROW(Shell().Execute("true"));
}
