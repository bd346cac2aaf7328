/*
 * Keeps a stack of open reports in sCurrent and each report's mOuter: a new report becomes
 * current, note() adds to the current one, and a report ending hands what it holds outward or, as
 * the outermost, shows it.
 */
#include "platform/ProblemReport.h"

#include "platform/UIServices.h"

#include <cstdio>

namespace zpc::platform {

ProblemReport* ProblemReport::sCurrent = nullptr;

ProblemReport::ProblemReport(QString heading) : mHeading(std::move(heading)), mOuter(sCurrent) {
    sCurrent = this;
}

ProblemReport::ProblemReport(QString heading, QString subject)
    : mHeading(std::move(heading)), mSubject(std::move(subject)), mOuter(sCurrent) {
    sCurrent = this;
}

// Restoring first sends anything noted during show() outward or to a message box; reports must end
// in reverse order of creation.
ProblemReport::~ProblemReport() {
    sCurrent = mOuter;
    if (mMessages.isEmpty()) return;
    if (mOuter) {
        mOuter->mMessages += mMessages;
        return;
    }
    // A destructor may not throw; if the message cannot be shown, standard
    // error still gets it.
    const QString text = summary();
    try {
        show();
    } catch (...) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
}

void ProblemReport::note(const QString& message) {
    if (sCurrent)
        sCurrent->mMessages << message;
    else
        ui().msgBox(message);
}

bool ProblemReport::collecting() {
    return sCurrent != nullptr;
}

QString ProblemReport::summary() const {
    // One problem shows without heading; seven give the heading, five named lines and "and 2
    // more".
    if (mMessages.size() == 1) return mMessages.first();
    QStringList lines;
    // One pass, so a "%" in the subject stays as it is.
    if (!mHeading.isEmpty())
        lines << (mSubject.isNull() ? mHeading.arg(mMessages.size())
                                    : mHeading.arg(QString::number(mMessages.size()), mSubject));
    lines += mMessages.mid(0, kNamed);
    if (mMessages.size() > kNamed)
        lines << QStringLiteral("and %1 more").arg(mMessages.size() - kNamed);
    return lines.join(QLatin1Char('\n'));
}

QStringList ProblemReport::take() {
    QStringList out;
    out.swap(mMessages);
    return out;
}

void ProblemReport::show() {
    if (mMessages.isEmpty()) return;
    const QString text = summary();
    // Cleared before the box opens, so the destructor has nothing left to show.
    mMessages.clear();
    ui().msgBox(text);
}

}  // namespace zpc::platform
