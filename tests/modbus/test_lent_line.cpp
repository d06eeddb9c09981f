// The window's link lent to a run of the unit sheet (LinkRtuLine::Lend)
// against a scripted device server: a run cancelled while its line is being
// opened again gives up at once, not after the connect and negotiation
// bounds, and the link goes back to its owner with the owner's loss handler.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "modbus/link_rtu_line.h"
#include "scripted_server.h"
#include "serial/link.h"

using namespace qm571;

namespace {

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void App() {
    static int argc = 1;
    static char name[] = "test_lent_line";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace

// The server negotiates the owner's connection, then takes the reopened one
// and never answers it: without abandon() the reopen would wait out the
// minute-long bound.
TEST(LentLine, AbandonEndsAReopenAtOnceAndTheOwnerGetsItsLinkBack) {
    App();
    const LinkBounds before = CurrentLinkBounds();
    LinkBounds bounds = before;
    bounds.connectMs = 60000;
    bounds.negotiationMs = 60000;
    SetLinkBounds(bounds);
    std::atomic<int> asked{0};
    ScriptedServer server(
        [&](int fd, int n) {
            ReadSome(fd, kTelnetOpeningBytes);
            if (n == 0) WriteAll(fd, kTelnetAgree);
            ++asked;
            while (!server.stopping() && !ReadSome(fd, 1).empty()) {
            }
        },
        ScriptedServer::EveryConnection{});
    auto link = MakeLink(QString::fromStdString(server.url("rfc2217")));
    Link::OpenError error = Link::OpenError::None;
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    int ownersLosses = 0;
    link->onLost = [&](const QString&) { ++ownersLosses; };

    std::atomic<bool> reopened{true}, abandoned{false}, handedBack{false};
    std::string reopenWhy;
    std::unique_ptr<LinkRtuLine> line;
    QThread* run = QThread::create([&] {
        reopened = line->reopen(reopenWhy);
        // As the sheet's engine does with its lock: the line outlives the
        // abandon() that may still be returning on the other thread.
        while (!abandoned) Pause();
        line.reset();  // on the run's thread, as a run ends
        // The hand-back is over: what it wrote (the owner's handlers, the
        // device's thread) is this thread's last word, released here.
        handedBack.store(true, std::memory_order_release);
    });
    line = LinkRtuLine::Lend(*link, LinkSettings{}, run);
    LinkRtuLine* lent = line.get();
    run->start();
    while (asked < 2) Pause();  // the reopen waits for the negotiation
    QElapsedTimer t;
    t.start();
    lent->abandon();
    abandoned = true;
    ASSERT_TRUE(run->wait(30000));
    ASSERT_TRUE(handedBack.load(std::memory_order_acquire));
    EXPECT_LT(t.elapsed(), 10000) << "not the bound";
    delete run;
    EXPECT_FALSE(reopened);
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(link->io().thread(), QThread::currentThread()) << "the device is home again";
    ASSERT_TRUE(link->onLost);
    link->onLost("gone");
    EXPECT_EQ(ownersLosses, 1) << "the owner's loss handler is back";
    SetLinkBounds(before);
}
