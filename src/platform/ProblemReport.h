#pragma once

#include <QString>
#include <QStringList>

namespace zpc::platform {

// What one piece of work (opening a plugin, converting, a save) could not do
// or had to leave out. Readers and writers note each problem where they meet
// it, with the reason; the outermost report shows them all as one message
// when it ends. A problem noted while no report is open is shown at once, so
// none can go unsaid.
//
// Reports nest: what an inner one still holds when it ends passes to the one
// around it. Code that shows the problems itself (or hands them to a caller)
// takes them first. Used on the main thread only.
class ProblemReport {
public:
    // heading: the first line of the message when it names several problems;
    // "%1" stands for their number. Empty: the problems alone.
    explicit ProblemReport(QString heading = QString());
    // subject: what the work is on (a file's name), put where the heading
    // says "%2", as it is.
    ProblemReport(QString heading, QString subject);
    ~ProblemReport();
    ProblemReport(const ProblemReport&) = delete;
    ProblemReport& operator=(const ProblemReport&) = delete;

    // One problem, as the user reads it ("Can't read the folder "Help/x": ...").
    static void note(const QString& message);
    // Whether a report is open to take notes.
    static bool collecting();

    int count() const { return int(mMessages.size()); }
    bool empty() const { return mMessages.isEmpty(); }
    const QStringList& messages() const { return mMessages; }
    // The one message: a single problem as it is; several under the heading,
    // the first few named and the rest counted.
    QString summary() const;
    // Hands the problems over and forgets them.
    QStringList take();
    // Shows the summary now (one message box) and forgets the problems.
    void show();

    // How many problems the summary names before it counts the rest.
    static constexpr int kNamed = 5;

private:
    QString mHeading;
    QString mSubject;
    QStringList mMessages;
    ProblemReport* mOuter;
    static ProblemReport* sCurrent;
};

}  // namespace zpc::platform
