#include "cli/cli_context.h"

#include <csignal>

namespace qm571 {

int UsageError(Context& ctx, const QString& message) {
    ctx.report.error(message);
    ctx.usageError = true;
    return ExitUsage;
}

bool Interrupted(Context& ctx) {
    if (!ctx.io.interrupted) return false;
    const int sig = ctx.io.interrupted();
    if (sig == 0) return false;
    if (!ctx.report.doc().contains("interrupted")) {
        const QString name = sig == SIGINT    ? QStringLiteral("SIGINT (Ctrl-C)")
                             : sig == SIGTERM ? QStringLiteral("SIGTERM")
                                              : QStringLiteral("signal %1").arg(sig);
        ctx.report.doc()["interrupted"] = sig;
        // The error of the run is the interrupt, even after another one.
        ctx.report.doc().remove("error");
        ctx.report.error("interrupted by " + name +
                         " after the request on the line was answered or timed out");
    }
    return true;
}

int InterruptExit(Context& ctx) {
    return 128 + (ctx.io.interrupted ? ctx.io.interrupted() : 0);
}

}  // namespace qm571
