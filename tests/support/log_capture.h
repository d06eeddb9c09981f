// The warnings (or the messages of another type) one logging category writes
// while a LogCapture lives, kept for the test instead of printed. One capture
// at a time, on any thread.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture {
public:
    explicit LogCapture(const char* category, QtMsgType wanted = QtWarningMsg)
        : category_(category), type_(wanted) {
        current() = this;
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                LogCapture* self = current();
                if (self && type == self->type_ && context.category &&
                    self->category_ == context.category) {
                    const QMutexLocker lock(&self->mutex_);
                    self->lines_ << text;
                }
            });
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const {
        const QMutexLocker lock(&mutex_);
        return lines_;
    }
    // The lines that contain `part`.
    QStringList containing(const QString& part) const { return lines().filter(part); }

private:
    static LogCapture*& current() {
        static LogCapture* c = nullptr;
        return c;
    }
    QByteArray category_;
    QtMsgType type_;
    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList lines_;
};
