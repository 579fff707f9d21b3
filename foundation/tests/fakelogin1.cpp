// Test helper: a stand-in login manager on the session bus it is started on (dbus-run-session).
// Prints "address=<bus address>" once it owns its name, then "Reboot interactive=<b>" for each
// Reboot call, which it answers ("ok" mode) or refuses with an error ("refuse" mode).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Manager : public QDBusVirtualObject {
public:
    explicit Manager(bool refuse) : refuse_(refuse) {}

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.login1.Manager\">"
                              "<method name=\"Reboot\"><arg name=\"interactive\" type=\"b\" "
                              "direction=\"in\"/></method></interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.login1.Manager") ||
            message.member() != QLatin1String("Reboot"))
            return false;
        const auto args = message.arguments();
        bool interactive = !args.isEmpty() && args.first().toBool();
        std::printf("Reboot interactive=%s\n", interactive ? "true" : "false");
        std::fflush(stdout);
        if (refuse_)
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.login1.OperationInProgress"),
                QStringLiteral("refused")));
        else
            connection.send(message.createReply());
        return true;
    }

private:
    bool refuse_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool refuse = argc > 1 && std::strcmp(argv[1], "refuse") == 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    Manager manager(refuse);
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &manager) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fakelogin1: cannot register on the session bus\n");
        return 1;
    }
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::printf("address=%s\n", address ? address : "");
    std::fflush(stdout);
    return app.exec();
}
