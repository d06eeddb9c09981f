// qm571-config's command line, read before the window's application object
// exists so that --help, --version and --list-ports run without a display.
#pragma once

#include <QStringList>
#include <optional>

#include "ui/language.h"

struct CommandLine {
    enum class Action {
        Window,     // start the window (the default)
        ListPorts,  // --list-ports
        Exit,       // help, version or a usage error was printed: exit with exitCode
    };
    Action action = Action::Window;
    int exitCode = 0;
    // --lang zh|en; unset: the locale decides.
    std::optional<qm571::UiLanguage> language;
};

// Exit status of a command line that cannot be used (unknown option, stray
// argument, missing value).
inline constexpr int kUsageExitCode = 2;

// Reads the arguments (the program's path first). Help and version go to
// standard output, usage errors to standard error.
CommandLine ParseCommandLine(const QStringList& arguments);
