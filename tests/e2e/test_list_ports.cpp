// "qm571-config --list-ports" as a script or a technician runs it: a port
// mapped in the settings store to a pseudo-terminal is listed by its number,
// a mapped device that does not exist is not, and no display is needed.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "pty.h"

namespace {

TEST(ListPorts, ShowsMappedPortsThatOpen) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir config;
    ASSERT_TRUE(QDir(config.path()).mkpath("qm571-config"));
    QFile conf(config.filePath("qm571-config/qm571-config.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[Ports]\nCOM5=" + pty.slavePath.toLocal8Bit() +
               "\nCOM6=/dev/qm571-no-such-device\n");
    conf.close();

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QM571_CONFIG_PATH), {"--list-ports"});
    ASSERT_TRUE(tool.waitForFinished(30000)) << tool.errorString().toStdString();
    const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(out.split('\n').contains("COM5\t" + pty.slavePath)) << out.toStdString();
    EXPECT_FALSE(out.contains("COM6")) << out.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
