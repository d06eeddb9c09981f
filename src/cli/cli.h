// qm571ctl: configures the device from the command line and from profile
// files. RunCli is the whole program; main() only hands it the process's
// arguments, streams and whether standard error is a terminal. It never
// asks anything on standard input, so it runs the same from a script.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QSettings;

namespace qm571 {

// Exit status of a run.
enum CliExit : int {
    ExitOk = 0,
    ExitDevice = 1,          // the device answered with an error, or verify found differences
    ExitUsage = 2,           // bad usage, parameter or profile
    ExitNoAnswer = 3,        // no answer in time
    ExitPortFailed = 4,      // the port cannot be opened
    ExitFile = 5,            // a file (or standard output) cannot be written
    ExitConnectionLost = 6,  // the connection to the port was lost after it was open
    ExitResources = 7        // this process ran out of file descriptors (audit)
};
// A run ended by a signal returns 128 + the signal's number (130 for SIGINT,
// 143 for SIGTERM), the status the shell shows for a program the signal
// killed; main() then dies of that signal.

struct CliIo {
    std::function<void(const QString&)> out;  // standard output
    std::function<void(const QString&)> err;  // standard error
    bool stderrTerminal = false;
    // The window's settings store ("qm571-config"): [Ports] and [Config] ComPort.
    std::function<std::unique_ptr<QSettings>()> store;
    // Why standard output has not taken everything written to it so far
    // (flushing it first); empty when it has. Unset: it never fails.
    std::function<QString()> outError;
    // The signal (SIGINT, SIGTERM) that asked the run to end, or 0. Asked
    // between frames: the request on the line is answered or times out first.
    std::function<int()> interrupted;
};

// `args` without the program name.
int RunCli(const QStringList& args, CliIo& io);

}  // namespace qm571
