// A race ThreadSanitizer must report in this build, suppressions and all: a
// counter and a string, written on a QThread and on the main thread with
// nothing ordering the two, as a run's thread and the window would if they
// shared a field. The test passes when the report names this file; a run
// that stays quiet means tsan.supp hides races of ours.
#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <memory>
#include <string>

namespace {
int counter = 0;
std::string text;
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::unique_ptr<QThread> thread(QThread::create([] {
        ++counter;
        text = "written by the thread";
    }));
    thread->start();
    ++counter;
    text = "written by the main thread";
    thread->wait();
    std::printf("counter %d, text \"%s\"\n", counter, text.c_str());
    return 0;
}
