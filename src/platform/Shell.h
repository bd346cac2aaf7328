#pragma once

#include <QString>
#include <functional>

namespace zpc::platform {

// Runs one command line through /bin/sh and waits for it to end. Standard
// output and standard error are collected together. While it waits the
// application keeps painting (through the yield point), but no user input is
// served, so from the caller's side the call is synchronous.
class Shell {
public:
    // Raises ShellNotAvailableException when /bin/sh cannot be started and
    // ShellNotRunningException when the shell is lost while it runs.
    //
    // While the command runs, mayGoOn (when given) is asked every few
    // milliseconds whether it may; once it answers false the command is
    // stopped, with everything it started. So is a command whose caller is
    // cancelled at a wait point: nothing it started outlives the call.
    void Execute(const QString& command, const std::function<bool()>& mayGoOn = {});
    // Decoded when asked: a command that names many files says a lot.
    QString Result() const { return QString::fromUtf8(mOutput); }
    // The output as bytes, for output that names files.
    QByteArray ResultBytes() const { return mOutput; }
    int ErrorCode() const { return mErrorCode; }
    // True when mayGoOn stopped the last command.
    bool stopped() const { return mStopped; }

    // The one line a user reads when a program the tool runs is not on the
    // search path ("unzip is not installed: apt-get install unzip"); empty
    // when it is there. Asked before running it, so the shell's own "not
    // found" and the failures that follow never reach the user.
    static QString missingProgramMessage(const QString& program);

    // Where the shell lives; tests point it elsewhere to see the failure.
    static void setShellProgram(const QString& path);
    static QString shellProgram();

private:
    QByteArray mOutput;
    int mErrorCode = 0;
    bool mStopped = false;
};

}  // namespace zpc::platform
