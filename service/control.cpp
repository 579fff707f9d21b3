/*
 * Holds both ends of the control socket. The server end takes connections from root, reads decimal
 * numbers line by line and passes them to the handler, all driven by Qt's event loop. The client
 * end connects to the same path, writes one line and waits for it to go out, so it needs no
 * running loop.
 */
#include "service/control.h"

#include "service/servicelog.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service {

std::string controlSocketPath() {
    // An empty variable counts as not set.
    const char* dir = std::getenv("DOVRIN_SERVICE_DIR");
    if (dir && *dir) return std::string(dir) + "/control";
    return "/run/pellix/control";
}

ControlServer::ControlServer(std::function<void(int)> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &ControlServer::accept);
}

bool ControlServer::Listen() {
    std::string path = controlSocketPath();
    // Makes the last folder of the path only. One that exists already is fine, and any other
    // failure shows up in listen().
    std::string folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.c_str(), 0755);
    // A socket file left by a run that ended abruptly would make listen() fail with the address in
    // use.
    QLocalServer::removeServer(QString::fromStdString(path));
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(path))) {
        WriteServiceLog("Control socket " + path +
                        " failed: " + server_->errorString().toStdString());
        return false;
    }
    ::chmod(path.c_str(), 0600);
    return true;
}

void ControlServer::accept() {
    // One signal can stand for several waiting clients, so they are taken until none is left.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // The kernel fills in the uid of the process at the other end; the client does not state
        // it itself.
        struct ucred cred {};
        socklen_t size = sizeof cred;
        if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                         &cred, &size) != 0 ||
            cred.uid != 0) {
            WriteServiceLog("Refused a control client of uid " + std::to_string(cred.uid));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Half a line stays buffered until the rest arrives, and several lines that came
            // together are handled in turn.
            while (socket->canReadLine()) {
                QByteArray line = socket->readLine(64).trimmed();
                bool ok = false;
                int code = line.toInt(&ok);
                if (ok)
                    handler_(code);
                else
                    WriteServiceLog("Unrecognized control line");
            }
        });
    }
}

bool SendControlCode(int code, std::string& reason) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(controlSocketPath()));
    if (!socket.waitForConnected(5000)) {
        reason = socket.errorString().toStdString();
        return false;
    }
    // Code 1 goes out as "1" and a line feed, without which the server would go on waiting for the
    // end of the line.
    socket.write(QByteArray::number(code) + "\n");
    if (!socket.waitForBytesWritten(5000)) {
        reason = socket.errorString().toStdString();
        return false;
    }
    socket.disconnectFromServer();
    // The socket may be closed already, and waiting is then out of place. The true result means
    // that the code was handed over, not that the service has acted on it.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return true;
}

} // namespace service
