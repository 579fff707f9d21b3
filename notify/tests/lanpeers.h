#pragma once

// The peers of the LAN message tests: a listener on a thread of its own, a dbusmock daemon on a
// private bus, and what a mocked notification daemon was asked to show.

#include "notify/lanmessage.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QProcess>
#include <QThread>

#include <cstdint>
#include <vector>

// Serves this thread's events in real time until done() or ms pass.
template <class Pred> bool pumpUntil(Pred done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// A dbusmock process; started once its bus name is registered on the watched connection.
class MockProcess {
public:
    ~MockProcess() { stop(); }
    bool start(const QStringList& args, QDBusConnection watch, const QString& name) {
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.setStandardOutputFile(QProcess::nullDevice());
        p_.start("/usr/bin/python3", QStringList{"-m", "dbusmock"} + args);
        if (!p_.waitForStarted(10000)) return false;
        return pumpUntil([&] { return watch.interface()->isServiceRegistered(name).value(); });
    }
    void stop() {
        if (p_.state() == QProcess::NotRunning) return;
        p_.terminate();
        if (!p_.waitForFinished(5000)) p_.kill();
        p_.waitForFinished(2000);
    }

private:
    QProcess p_;
};

struct Shown {
    QString summary;
    QString body;
};

// The summaries and bodies a dbusmock notification daemon was asked to show, in order.
inline std::vector<Shown> ShownNotifications(QDBusConnection& conn) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "GetMethodCalls");
    call << QString("Notify");
    const QDBusMessage reply = conn.call(call);
    std::vector<Shown> out;
    if (reply.arguments().isEmpty()) return out;
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        quint64 when = 0;
        QVariantList args;
        arg.beginStructure();
        arg >> when >> args;
        arg.endStructure();
        if (args.size() >= 5) out.push_back({args[3].toString(), args[4].toString()});
    }
    arg.endArray();
    return out;
}

// A real listener with an event loop of its own on a free port of this machine, as on another
// computer: a worker's send is answered while the test's thread waits for the worker.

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
