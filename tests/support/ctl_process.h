// qm571ctl, the program, run by end-to-end tests: its exit status and output,
// with a settings store of its own. The test target defines QM571CTL_PATH.
#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

struct CtlRun {
    int exit = -1;
    QString out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
    std::string describe() const {
        return QString("exit %1\nstdout:\n%2\nstderr:\n%3").arg(exit).arg(out, err).toStdString();
    }
};

// A parameter's value in the output of `--json get`, as text; empty when
// the output names no such parameter.
inline QString ParameterValue(const CtlRun& r, const QString& name) {
    for (const QJsonValue& v : r.json()["parameters"].toArray())
        if (v["name"].toString() == name)
            return v["value"].isDouble() ? QString::number(v["value"].toInteger())
                                         : v["value"].toString();
    return {};
}

// Runs qm571ctl with its own settings store (XDG_CONFIG_HOME in a temporary
// folder), so that the user's store is never read or written.
class Ctl {
public:
    // The change journal (XDG_STATE_HOME) is its own too: journal() reads it.
    Ctl() {
        env_.insert("XDG_CONFIG_HOME", dir_.path());
        env_.insert("XDG_STATE_HOME", dir_.path());
    }
    QString journal() const { return dir_.filePath("qm571/journal.jsonl"); }

    // Writes the window's store: [Ports] COMn=path..., [Config] ComPort.
    void store(const QString& text) {
        QDir().mkpath(dir_.filePath("qm571-config"));
        QFile f(dir_.filePath("qm571-config/qm571-config.conf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    QString file(const QString& name) const { return dir_.filePath(name); }

    CtlRun run(const QStringList& args, int timeoutMs = 60000) {
        QProcess p;
        start(p, args);
        CtlRun r;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            r.err = "qm571ctl did not finish in time";
            return r;
        }
        return finish(p);
    }

    void start(QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(env_);
        p.setProgram(QStringLiteral(QM571CTL_PATH));
        p.setArguments(args);
        p.start();
        p.waitForStarted();
    }
    // Reads standard error until `needle` has appeared `count` times; false
    // after `timeoutMs` or when the program ended first.
    static bool waitForErr(QProcess& p, QString& err, const QString& needle, int timeoutMs,
                           int count = 1) {
        QElapsedTimer t;
        t.start();
        while (err.count(needle) < count) {
            if (t.elapsed() > timeoutMs || p.state() == QProcess::NotRunning) return false;
            p.waitForReadyRead(100);
            err += QString::fromUtf8(p.readAllStandardError());
        }
        return true;
    }
    static CtlRun finish(QProcess& p, const QString& errSoFar = {}) {
        CtlRun r;
        if (!p.waitForFinished(60000)) p.kill();
        r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = errSoFar + QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private:
    QTemporaryDir dir_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
};
