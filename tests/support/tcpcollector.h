/*
 * Takes in connections on the loopback address and gathers the bytes of each in a buffer that its
 * socket's handlers share, until the disconnect files them as finished.
 */
#pragma once

// A listener on 127.0.0.1 (a free port) that keeps what each connection carried, complete once
// the peer closed. Events arrive only while the test dispatches.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TcpCollector {
public:
    TcpCollector() {
        listening_ = server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* c = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<std::string>();
                QObject::connect(c, &QTcpSocket::readyRead, [c, buffer] { append(*buffer, c); });
                QObject::connect(c, &QTcpSocket::disconnected, [this, c, buffer] {
                    // Takes whatever is still unread at the close.
                    append(*buffer, c);
                    complete.push_back(*buffer);
                    // Deferred, because the socket is still emitting this signal.
                    c->deleteLater();
                });
            }
        });
    }

    bool listening() const { return listening_; }
    std::uint16_t port() const { return server_.serverPort(); }

    // In the order the connections closed, not the order they were made.
    std::vector<std::string> complete;

private:
    static void append(std::string& to, QTcpSocket* c) {
        const QByteArray b = c->readAll();
        to.append(b.constData(), std::size_t(b.size()));
    }

    QTcpServer server_;
    bool listening_ = false;
};
