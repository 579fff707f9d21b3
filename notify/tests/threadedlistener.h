#pragma once

// A real LAN message listener with an event loop of its own on a free port of this machine, as on
// another computer: a worker's send is answered while the test's thread waits for the worker.

#include "notify/lanmessage.h"

#include <QDBusConnection>
#include <QHostAddress>
#include <QMetaObject>
#include <QThread>

#include <cstdint>

class ThreadedListener {
public:
    // The bus its notifications go to; a connection named "no-bus" shows none.
    explicit ThreadedListener(QDBusConnection bus = QDBusConnection(QStringLiteral("no-bus"))) {
        thread_.start();
        listener_ = new LanMessageListener(bus);
        listener_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            listener_, [this] { ok_ = listener_->Start(QHostAddress::LocalHost, 0); },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedListener() {
        QMetaObject::invokeMethod(
            listener_, [this] { delete listener_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    ThreadedListener(const ThreadedListener&) = delete;
    ThreadedListener& operator=(const ThreadedListener&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return listener_->Port(); }

private:
    QThread thread_;
    LanMessageListener* listener_ = nullptr;
    bool ok_ = false;
};
