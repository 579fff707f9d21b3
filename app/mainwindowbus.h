#pragma once

// The main window's commands and messages from outside, the way a menu command or a window
// message reaches a window: the object /org/pellix/Dovrin/MainWindow (interface
// org.pellix.Dovrin.MainWindow) on the run's bus name. Every method replies at once and runs
// its work queued, so no sender waits on a box the work opens; a caller of another user is
// refused (the session bus is the user's, but a bus may be shared).
//
// The end of the session: logind's PrepareForShutdown(true) on the system bus ends the window
// as the end of a session does (exit code 0). While it watches, the program holds a "delay"
// inhibitor lock, so the shutdown waits for its histories, settings and recording; the lock goes
// once those steps are done, and is taken again when a shutdown is called off.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <sys/types.h>

class TMainForm;

inline constexpr const char* kMainWindowPath = "/org/pellix/Dovrin/MainWindow";

class MainWindowBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pellix.Dovrin.MainWindow")
public:
    explicit MainWindowBus(QObject* parent = nullptr) : QObject(parent) {}
    ~MainWindowBus() override;

    // On the session bus, or on the given connection.
    bool Export(TMainForm* form);
    bool Export(TMainForm* form, const QDBusConnection& bus);
    void Unexport();

    // The uid of a caller by its bus name, as the bus reports it; none when it cannot tell.
    using CallerUidLookup =
        std::function<std::optional<uid_t>(const QDBusConnection& bus, const QString& sender)>;
    // Tests put a fake in; empty restores the bus's credentials.
    static void SetCallerUidLookup(CallerUidLookup lookup);

public slots:
    // True when the item ran; false when it is disabled or hidden now. An unknown name is an
    // error.
    Q_SCRIPTABLE bool Command(const QString& action);
    // The mail sender's result of a job.
    Q_SCRIPTABLE void MailResult(int id, bool sent, const QString& reason);
    Q_SCRIPTABLE void BringToTop();
    // Shows the number in the status line.
    Q_SCRIPTABLE void ShowNumber(int number);
    // The dial hot key was pressed: dial the number on the clipboard.
    Q_SCRIPTABLE void HotKeyDial();

private:
    // False (with an AccessDenied reply) for a caller of another user.
    bool callerAllowed();

    QPointer<TMainForm> form_;
    std::optional<QDBusConnection> bus_;
    bool exported_ = false;
};

class EndSessionWatch : public QObject {
    Q_OBJECT
public:
    explicit EndSessionWatch(QObject* parent = nullptr) : QObject(parent) {}
    // On the system bus, or on the given connection.
    bool Watch(TMainForm* form);
    bool Watch(TMainForm* form, const QDBusConnection& bus);
    // The delay lock is held now.
    bool Holding() const { return lock_.isValid(); }

public slots:
    void PrepareForShutdown(bool start);

private:
    // Asks logind for the delay lock; the answer comes later.
    void takeLock();

    QPointer<TMainForm> form_;
    std::optional<QDBusConnection> bus_;
    QDBusUnixFileDescriptor lock_;
    bool asking_ = false;
};
