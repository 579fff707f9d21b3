#pragma once

// The main window's commands from outside, the way a menu command reaches a window: the
// object /org/pellix/Dovrin/MainWindow (interface org.pellix.Dovrin.MainWindow) on the run's
// bus name runs an enabled item of the main menu, named as the window names it ("ExitMenu").

#include <QDBusContext>
#include <QObject>
#include <QPointer>

class TMainForm;

inline constexpr const char* kMainWindowPath = "/org/pellix/Dovrin/MainWindow";

class MainWindowBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pellix.Dovrin.MainWindow")
public:
    explicit MainWindowBus(QObject* parent = nullptr) : QObject(parent) {}
    ~MainWindowBus() override;

    bool Export(TMainForm* form);
    void Unexport();

public slots:
    // True when the item ran; false when it is disabled or hidden now. An unknown name is an
    // error.
    Q_SCRIPTABLE bool Command(const QString& action);

private:
    QPointer<TMainForm> form_;
    bool exported_ = false;
};
