#include "notify/tcpipthread.h"

#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "platform/clock.h"
#include "platform/safeformat.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <list>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The address of the host: a dotted address as it stands, else the first IPv4 address of the
// name. inet_addr gives INADDR_NONE for 255.255.255.255, which is then looked up as a name.
bool lookUp(const std::string& host, in_addr& address) {
    address.s_addr = ::inet_addr(host.c_str());
    if (address.s_addr != INADDR_NONE) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

// A non-blocking connect that gives up after timeoutMs; the socket is blocking again after it.
bool connectWithin(int fd, const sockaddr_in& to, int timeoutMs) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (rc != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        // A peer that accepted and closed at once may have reset the connection before the
        // wait ended: it was connected all the same.
        if (error != 0 && error != ECONNRESET && error != EPIPE) return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

struct Entry {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    platform::WorkerThread worker;
};

// The process-wide list of senders. Never freed: threads still running at exit are not joined
// from a static destructor, after the clock may have gone.
struct SenderList {
    std::mutex mutex;
    std::list<Entry> entries;

    void dropFinished() {
        std::list<Entry> finished;
        {
            std::lock_guard lock(mutex);
            for (auto it = entries.begin(); it != entries.end();) {
                auto next = std::next(it);
                if (it->done->load()) finished.splice(finished.end(), entries, it);
                it = next;
            }
        }
        // The finished workers are joined outside the lock.
    }
};

SenderList& senders() {
    static SenderList* list = new SenderList;
    return *list;
}

} // namespace

bool CTCPIPThread::Execute() {
    ErrorText.clear();
    succeeded_ = false;
    in_addr address{};
    if (!lookUp(Host, address)) {
        ErrorText = kLookupFailed;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ErrorText = kConnectFailed;
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    to.sin_addr = address;
    if (!connectWithin(fd, to, ConnectTimeoutMs)) {
        ErrorText = kConnectFailed;
    } else {
        // A listener that never reads must not hold the thread for ever.
        timeval limit{SendTimeoutMs / 1000, (SendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (OnConnected) OnConnected();
        // A peer that closed at once must not end the program with SIGPIPE. What send returns
        // does not count: once connected the message counts as delivered.
        if (!Message.empty()) (void)::send(fd, Message.data(), Message.size(), MSG_NOSIGNAL);
        succeeded_ = true;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return succeeded_;
}

void CTCPIPThread::Start(std::shared_ptr<CTCPIPThread> sender) {
    if (!sender) return;
    SenderList& list = senders();
    list.dropFinished();
    std::lock_guard lock(list.mutex);
    Entry& entry = list.entries.emplace_back();
    entry.worker = platform::WorkerThread([sender, done = entry.done] {
        try {
            const bool ok = sender->Execute();
            if (sender->Finished) sender->Finished->set();
            if (sender->ShowResult || sender->OnDone) {
                platform::clock().post([sender, ok] {
                    if (sender->ShowResult) {
                        const std::string text =
                            ok ? platform::safeFormat("Success sending message to \"%s\"",
                                                      sender->Host)
                               : platform::safeFormat(
                                     "Failed to send message to \"%s\"\rReason: %s", sender->Host,
                                     sender->ErrorText);
                        ShowPlainBox(text, "", kBoxSystemModal);
                    }
                    if (sender->OnDone) sender->OnDone(sender.get(), sender->UserData, ok);
                });
            }
        } catch (...) {
            WriteDebugLine("TCP sender: an exception ended the send to " + sender->Host);
        }
        done->store(true);
    });
}

void CTCPIPThread::JoinAll() {
    SenderList& list = senders();
    std::list<Entry> all;
    {
        std::lock_guard lock(list.mutex);
        all.splice(all.end(), list.entries);
    }
    for (Entry& e : all)
        e.worker.join();
    // The calls the workers posted to the UI thread.
    if (!all.empty()) platform::clock().waitDispatching(0);
}
