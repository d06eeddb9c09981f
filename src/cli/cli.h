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

// Exit status of a run.
enum CliExit : int {
    ExitOk = 0,
    ExitDevice = 1,     // the device answered with an error, or verify found differences
    ExitUsage = 2,      // bad usage, parameter or profile
    ExitNoAnswer = 3,   // no answer in time
    ExitPortFailed = 4  // the port cannot be opened
};

struct CliIo {
    std::function<void(const QString&)> out;  // standard output
    std::function<void(const QString&)> err;  // standard error
    bool stderrTerminal = false;
    // The window's settings store ("qm571-config"): [Ports] and [Config] ComPort.
    std::function<std::unique_ptr<QSettings>()> store;
};

// `args` without the program name.
int RunCli(const QStringList& args, CliIo& io);
