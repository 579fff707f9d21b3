#pragma once

// The service's control socket: "control" in the service folder, root only. Each line a
// client sends is one control code.

#include <QObject>

#include <functional>
#include <string>

class QLocalServer;

namespace service {

std::string controlSocketPath();

class ControlServer : public QObject {
public:
    explicit ControlServer(std::function<void(int code)> handler, QObject* parent = nullptr);
    bool Listen();

private:
    void accept();
    std::function<void(int)> handler_;
    QLocalServer* server_;
};

// Sends one code to the running service; false with the reason when it cannot be delivered.
bool SendControlCode(int code, std::string& reason);

} // namespace service
