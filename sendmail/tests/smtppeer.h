/*
 * Runs a Python SMTP server as a child process and reads back what it took from a file. The
 * constructor blocks until the child prints its port, so a test can send at once; port() stays 0
 * when that fails and should be checked first. The destructor ends the child.
 */
#pragma once

// The SMTP peer of the tests: smtppeer.py (python3-aiosmtpd) on 127.0.0.1, one JSON line per
// message taken.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

class SmtpPeerServer {
public:
    explicit SmtpPeerServer(const QStringList& extra = {}) {
        out_ = dir_.filePath("mail.jsonl");
        QStringList args{SMTP_PEER_SCRIPT, "--out", out_};
        args += extra;
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3", args);
        if (!process_.waitForStarted(10000)) return;
        // Buffered lines are used up before waiting again, since one read can bring several. The
        // wait fails after 15 s of silence or when the child ends, and port_ then stays 0.
        while (process_.canReadLine() || process_.waitForReadyRead(15000)) {
            if (!process_.canReadLine()) continue;
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (line.startsWith("PORT ")) {
                port_ = line.mid(5).toInt();
                break;
            }
        }
    }
    ~SmtpPeerServer() {
        // A child still running 5 s after its input closes is killed and waited for, so that none
        // outlives the test.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    int port() const { return port_; }
    std::vector<QJsonObject> messages() const { return lines(out_); }
    std::vector<QJsonObject> logins() const { return lines(out_ + ".auth"); }

private:
    static std::vector<QJsonObject> lines(const QString& path) {
        std::vector<QJsonObject> out;
        QFile f(path);
        // A file that is not there yet means no messages, so callers can poll from the start.
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
        return out;
    }

    // Declared before process_ and so destroyed after it.
    QTemporaryDir dir_;
    QString out_;
    QProcess process_;
    int port_ = 0;
};
