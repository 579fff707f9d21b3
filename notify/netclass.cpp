/*
 * Sends text messages to hosts on the local network, browses that network as a tree and looks up
 * host names, with the slow work on a worker thread. PrepareNetSend turns the nodes selected in a
 * target file into requests, Resume starts the worker, and Execute handles the requests in order
 * through a CNetClass of its own. Each event is posted to the UI thread while the worker waits for
 * the handler. Running threads are kept in a process-wide list until their end notice has run, and
 * StopAll empties it with a time limit.
 */
#include "notify/netclass.h"

#include "foundation/core/ctstring.h"
#include "notify/socket.h"
#include "platform/clock.h"
#include "platform/computer.h"
#include "platform/safeformat.h"
#include "platform/text.h"

#include <cctype>
#include <list>

NetBackends& netBackends() {
    // Created on first use and not destroyed, so code that runs during the program's exit can
    // still reach it.
    static NetBackends* backends = new NetBackends;
    return *backends;
}

namespace {

constexpr const char* kNetworkName = "Dovrin LAN";
constexpr const char* kTypedDomain = "hosts";

const char* kindName(int displayType) {
    switch (displayType) {
    case 1: return "domain";
    case 2: return "server";
    case 3: return "share";
    case 7: return "root";
    case 6: return "network";
    default: return "unknown";
    }
}

} // namespace

// =============================================================================================
// CNetClass

CNetClass::CNetClass(CNetThread* owner) : Owner(owner) {
    ComputerName = platform::hostName();
    NetBackends& backends = netBackends();
    try {
        // Without a membership backend the value is 2. A backend that throws gives 0, which leaves
        // DomainName unset and makes Execute refuse "netsend" requests.
        Membership = backends.membership ? backends.membership() : 2;
    } catch (...) {
        Membership = 0;
    }
    // A LAN of our own has no domain controller: its one domain is the local link.
    if (Membership != 0) DomainName = "local";
    if (backends.messenger) messenger_ = backends.messenger();
}

CNetClass::~CNetClass() = default;

std::string CNetClass::TakeErrorText() {
    std::string text;
    // The swap hands the text out and empties LastError, so a second call returns an empty text.
    text.swap(LastError);
    return text;
}

std::string CNetClass::ResultCodeText(int code) {
    switch (code) {
    case kNetOk: return "";
    case kNetAccessDenied: return "ERROR: You do not have access to the requested function!";
    case kNetNotSupported: return "ERROR: This network request is not supported!";
    case kNetInvalidParameter: return "ERROR: One of the passed parameters is invalid!";
    case 2136: return "A general failure occurred in the network hardware!";
    case kNetNameNotFound: return "The user name could not be found or is not logged in!";
    default: return "ERROR " + std::to_string(code) + " : Unknown error!!";
    }
}

bool CNetClass::progress(const std::string& text) {
    // The handler gets the current answer and may change it. Once the result is false, Cancel
    // stays set, and the loops that test it stop at their next entry.
    bool keepGoing = !Cancel.load();
    if (OnProgress) OnProgress(text, keepGoing);
    if (!keepGoing) Cancel = true;
    return keepGoing;
}

CNetEnums* CNetClass::NodeForEntry(CNetEnums& level, bool& rootFilled, const NetEntry& entry) {
    // Only the fresh root is filled in place; an entry of unknown kind must not make the next
    // entry overwrite it.
    CNetEnums* node = nullptr;
    if (!rootFilled && !level.Parent) {
        rootFilled = true;
        node = &level;
    } else {
        node = level.AddChild();
    }
    switch (entry.DisplayType) {
    case 1: node->Kind = CNetEnums::kDomain; break;
    case 2: node->Kind = CNetEnums::kServer; break;
    case 3: node->Kind = CNetEnums::kShare; break;
    case 7: node->Kind = CNetEnums::kRoot; break;
    case 6: node->Kind = CNetEnums::kNetwork; break;
    // An unknown kind is named "?" and returned early, so its Kind is not set here.
    default: node->SetName("?"); return node;
    }
    node->SetName(entry.Name);
    return node;
}

void CNetClass::fill(CNetEnums& level, bool& rootFilled, const std::vector<NetEntry>& entries) {
    for (const NetEntry& entry : entries) {
        if (Cancel) return;
        CNetEnums* node = NodeForEntry(level, rootFilled, entry);
        progress(platform::safeFormat("   found %s %s", kindName(entry.DisplayType), entry.Name));
        if (!entry.Children.empty() && !Cancel) {
            progress(platform::safeFormat("getting items in %s %s", kindName(entry.DisplayType),
                                          entry.Name));
            // Starts as true so that the children are added below the node. The root has no Parent
            // either, and with false its first child would overwrite it.
            bool filled = true;
            fill(*node, filled, entry.Children);
        }
    }
}

void CNetClass::collectHosts(const std::vector<NetEntry>& entries) {
    for (const NetEntry& domain : entries) {
        // Only servers directly below a domain are collected, paired with that domain's name. The
        // recursion finds domains at any depth, such as those inside a network entry.
        if (domain.DisplayType == 1) {
            for (const NetEntry& host : domain.Children)
                if (host.DisplayType == 2)
                    foundHosts_.push_back({domain.Name, Host{host.Name, host.Address, host.Port}});
        }
        collectHosts(domain.Children);
    }
}

CNetEnums* CNetClass::EnumerateNetwork() {
    if (!NetworkRoot) NetworkRoot = std::make_unique<CNetEnums>();
    // The root object is reused, so a pointer returned by an earlier call now shows the new tree.
    NetworkRoot->Clear();
    NetworkRoot->Kind = CNetEnums::kNone;
    NetworkRoot->Name.clear();
    if (Cancel) return NetworkRoot.get();
    std::vector<NetEntry> entries;
    try {
        std::unique_ptr<NetEnumerator> enumerator =
            netBackends().enumerator ? netBackends().enumerator() : nullptr;
        if (enumerator) entries = enumerator->Browse(Cancel);
    } catch (...) {
        // A null result means that browsing failed, while an empty network still returns a root.
        // browsed_ is left as it was, so after a first failure hostsOf tries again.
        LastError = "the network could not be browsed";
        return nullptr;
    }
    // Copied before the typed hosts are added below: those carry no address, and hostsOf takes
    // them straight from TypedHosts.
    found_ = entries;
    foundHosts_.clear();
    collectHosts(found_);
    browsed_ = true;
    if (!TypedHosts.empty()) {
        NetEntry typed{1, kTypedDomain, {}, 0, {}};
        for (const std::string& host : TypedHosts)
            if (!host.empty()) typed.Children.push_back(NetEntry{2, host, {}, 0, {}});
        // The typed hosts go below the first entry. If browsing found nothing, a network entry is
        // made to hold them, and fill then turns it into the root.
        if (entries.empty()) entries.push_back(NetEntry{6, kNetworkName, {}, 0, {}});
        entries.front().Children.push_back(std::move(typed));
    }
    bool rootFilled = false;
    fill(*NetworkRoot, rootFilled, entries);
    return NetworkRoot.get();
}

std::vector<CNetClass::Host> CNetClass::hostsOf(const std::string& target) {
    auto typed = [this](const std::string& name) {
        for (const std::string& h : TypedHosts)
            if (CTString::EqualsNoCase(h, name)) return true;
        return false;
    };
    auto browse = [this] {
        if (!browsed_) {
            // Browsing rebuilds NetworkRoot, so the current tree is set aside and put back; a tree
            // that a caller already got from EnumerateNetwork stays as it was.
            std::unique_ptr<CNetEnums> keep = std::move(NetworkRoot);
            EnumerateNetwork();
            NetworkRoot = std::move(keep);
        }
    };
    std::vector<Host> hosts;
    // A trailing "*" means a whole domain: "Office*" gives the hosts found in Office, "hosts*" the
    // typed ones, and a plain name gives exactly one host.
    if (!target.empty() && target.back() == '*') {
        const std::string domain = target.substr(0, target.size() - 1);
        if (CTString::EqualsNoCase(domain, kTypedDomain)) {
            for (const std::string& h : TypedHosts)
                if (!h.empty()) hosts.push_back(Host{h, {}, 0});
            return hosts;
        }
        browse();
        for (const auto& [d, host] : foundHosts_)
            if (CTString::EqualsNoCase(d, domain)) hosts.push_back(host);
        return hosts;
    }
    // A typed name needs no browsing. It is returned with an empty address and port 0, as is a
    // name that browsing did not find, and NetSend fills both in.
    if (!typed(target)) {
        browse();
        for (const auto& [d, host] : foundHosts_)
            if (CTString::EqualsNoCase(host.Name, target)) return {host};
    }
    return {Host{target, {}, 0}};
}

bool CNetClass::NetSend(const std::string& target, const std::string& message) {
    LastError.clear();
    // "*" alone would be a domain without a name and is refused, like an empty target.
    if (target.empty() || target == "*") {
        LastError = ResultCodeText(kNetInvalidParameter);
        return false;
    }
    const std::vector<Host> hosts = hostsOf(target);
    // Happens for a domain target alone, as a plain name yields one host even when it is not
    // found.
    if (hosts.empty()) {
        LastError = ResultCodeText(kNetNameNotFound);
        return false;
    }
    // Holds the first error while the loop goes on to the remaining hosts. If the second of three
    // hosts fails, the third is still tried and the result is false.
    int first = kNetOk;
    for (const Host& host : hosts) {
        if (Cancel) {
            // Hosts left out are no success, least of all when none was reached.
            if (first == kNetOk) {
                LastError = "Cancelled before it was sent to " + host.Name;
                return false;
            }
            break;
        }
        const std::uint16_t port = host.Port
                                       ? host.Port
                                       : static_cast<std::uint16_t>(netBackends().defaultPort.load());
        // Without a browsed address the name itself is handed to the messenger.
        const std::string& address = host.Address.empty() ? host.Name : host.Address;
        int code = kNetNotSupported;
        try {
            // With no messenger the code stays at "not supported"; one that throws is reported the
            // same way.
            if (messenger_) code = messenger_->Send(address, port, ComputerName, message);
        } catch (...) {
            code = kNetNotSupported;
        }
        if (code != kNetOk && first == kNetOk) first = code;
    }
    if (first == kNetOk) return true;
    LastError = ResultCodeText(first);
    return false;
}

// =============================================================================================
// CNetThread

namespace {

// Members are destroyed in reverse order, so the worker goes first, while the thread object it
// uses still exists.
struct ThreadEntry {
    std::shared_ptr<CNetThread> thread;
    platform::WorkerThread worker;
};

// The process-wide list of running threads; never freed (no join from a static destructor).
struct ThreadList {
    std::mutex mutex;
    std::list<ThreadEntry> entries;

    // Joins the threads that have ended (UI thread).
    void dropFinished() {
        // Declared outside the lock: the entries are moved here under the mutex and destroyed
        // after it is released, so no join holds up other users of the list.
        std::list<ThreadEntry> finished;
        {
            std::lock_guard lock(mutex);
            for (auto it = entries.begin(); it != entries.end();) {
                // Taken before the splice, because the splice moves the element into the other
                // list and its successor would then be looked for there.
                auto next = std::next(it);
                if (it->thread->Finished()) finished.splice(finished.end(), entries, it);
                it = next;
            }
        }
    }
};

ThreadList& threads() {
    static ThreadList* list = new ThreadList;
    return *list;
}

// One event's hand-over to the UI thread.
struct SyncCall {
    // Protects the two flags, so that either the handler starts or the worker gives up waiting,
    // but not both.
    std::mutex mutex;
    bool started = false;
    bool abandoned = false;
    platform::Signal done{true};
};

} // namespace

std::shared_ptr<CNetThread> CNetThread::Create() {
    std::shared_ptr<CNetThread> thread(new CNetThread);
    // Lets the object's own methods obtain a shared pointer to it, which posted work holds to keep
    // the thread alive. A thread has to come from Create for this to work.
    thread->self_ = thread;
    return thread;
}

CNetThread::~CNetThread() = default;

void CNetThread::Detach() {
    std::lock_guard lock(mutex_);
    // Later reports find no handler and return; the work itself goes on until Terminate stops it.
    OnNetEvent = {};
    OnTerminate = {};
}

void CNetThread::Terminate() {
    // Set before the lock is taken. Execute tests the flag under the same mutex right after it
    // creates net_, so either this call finds net_ or Execute sees the flag.
    terminated_ = true;
    std::lock_guard lock(mutex_);
    if (net_) net_->Cancel = true;
}

void CNetThread::report(int type, int step, const std::string& text, CNetRequestItem* request) {
    NetEventFn fn;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied and called outside the lock, so it can itself call Detach or
        // Terminate, which take the same mutex.
        fn = OnNetEvent;
    }
    if (!fn || ownerGone()) return;
    fn(UserData, type, step, text, request);
}

void CNetThread::event(int type, int step, const std::string& text, CNetRequestItem* request) {
    std::shared_ptr<CNetThread> self = self_.lock();
    auto sync = std::make_shared<SyncCall>();
    platform::clock().post([self, sync, type, step, text, request] {
        {
            std::lock_guard lock(sync->mutex);
            if (sync->abandoned) return;
            sync->started = true;
        }
        // An exception from the handler stops here; otherwise done would not be set and the worker
        // would go on waiting.
        try {
            self->report(type, step, text, request);
        } catch (...) {
        }
        sync->done.set();
    });
    // The owner's handler runs on the UI thread; the worker goes on once it has returned. A
    // thread asked to stop does not wait for a loop that no longer runs.
    while (!platform::clock().waitSignal(sync->done, 100)) {
        if (!terminated_) continue;
        std::lock_guard lock(sync->mutex);
        // A handler that has begun still uses the request, so the worker keeps waiting even when
        // asked to stop. One that has not begun is abandoned: if the posted call runs later, it
        // returns before it touches the request, which may be gone by then.
        if (!sync->started) {
            sync->abandoned = true;
            return;
        }
    }
}

void CNetThread::walk(CNetEnums& node, int& count) {
    std::string text;
    if (node.State == CNetEnums::kSelected && node.Kind == CNetEnums::kDomain) {
        CNetRequestItem* r = Requests.Add();
        r->Kind = "netsend";
        // The "*" makes hostsOf expand the name to the hosts of the domain when the message is
        // sent.
        r->Target = node.Name + "*";
        r->Text = MessageText;
        ++count;
        text = platform::safeFormat("Will send to all in domain %s", node.Name);
        // Done before the children are visited, so that servers below take the covered branch and
        // get no second request. A selected domain with two servers counts as 1.
        node.SetStateAll(CNetEnums::kCovered);
    } else if (node.State == CNetEnums::kSelected && node.Kind == CNetEnums::kServer) {
        CNetRequestItem* r = Requests.Add();
        r->Kind = "netsend";
        r->Target = node.Name;
        r->Text = MessageText;
        ++count;
        text = platform::safeFormat("Will send to %s", node.Name);
    } else if (node.State == CNetEnums::kSelected) {
        text = platform::safeFormat(
            "Will not send to network item %s it's not a domain or server", node.Name);
    } else if (node.State == CNetEnums::kCovered) {
        if (node.Parent)
            text = platform::safeFormat(
                "Not sending specifically to %s instead sending to all in it's domain %s",
                node.Name, node.Parent->Name);
    } else {
        text = platform::safeFormat("Will not send to network item %s it's not selected",
                                    node.Name);
    }
    // Called directly and not through event, because this runs in the thread that calls
    // PrepareNetSend.
    if (!text.empty()) report(0, 0, text, nullptr);
    for (int i = 0; i < node.Count(); ++i)
        walk(*node.Item(i), count);
}

int CNetThread::PrepareNetSend(const std::string& targetFile, const std::string& messageText) {
    MessageText = messageText;
    // Requests from an earlier preparation are dropped first. 0 is returned when the file cannot
    // be loaded and also when it has no selected domain or server.
    Requests.Clear();
    if (!Targets) Targets = std::make_unique<CNetworkContainer>();
    if (!Targets->Load(targetFile)) {
        report(0, 0, platform::safeFormat("DoRead %s file=%s items=%d", "FAILED", targetFile, 0),
               nullptr);
        return 0;
    }
    // Kept for Execute, which passes them on to the CNetClass it creates.
    TypedHosts = Targets->UserText;
    int count = 0;
    walk(*Targets, count);
    report(0, 0, platform::safeFormat("DoRead %s file=%s items=%d", "OK", targetFile, count),
           nullptr);
    return count;
}

void CNetThread::Execute() {
    try {
        {
            std::lock_guard lock(mutex_);
            net_ = std::make_unique<CNetClass>(this);
            net_->TypedHosts = TypedHosts;
            if (terminated_) net_->Cancel = true;
        }
        net_->OnProgress = [this](const std::string& text, bool& keepGoing) {
            // The answer depends on terminated_ alone, and a stop then reaches the browsing
            // through Cancel.
            keepGoing = !terminated_;
            if (!text.empty()) event(0, 0, text);
        };
        event(0, 0, "Thread Started");
        for (int i = 0; i < Requests.Count() && !terminated_; ++i) {
            CNetRequestItem* r = Requests.Item(i);
            // Kinds are compared without regard to case. An unknown kind is skipped without an
            // event or a result.
            const std::string kind = platform::text::asciiLower(r->Kind);
            if (kind == "netsend") {
                event(1, 1, {}, r);
                // Membership is 0 when it could not be determined; the request then fails without
                // a send attempt.
                if (net_->Membership == 1 || net_->Membership == 2) {
                    if (net_->NetSend(r->Target, r->Text)) {
                        r->Result = 1;
                        r->ResultText = "Success";
                    } else {
                        r->Result = 2;
                        r->ResultText = "Failed: " + net_->TakeErrorText();
                    }
                } else {
                    r->Result = 2;
                    r->ResultText = "not part of a workgroup";
                }
                event(1, 2, {}, r);
            } else if (kind == "dnsname") {
                event(2, 1, {}, r);
                CIPResolver resolver;
                const std::string name = resolver.NameOfAddress(r->Target);
                if (!name.empty()) {
                    r->Result = 1;
                    r->ResultText = name;
                } else {
                    r->Result = 2;
                    r->ResultText = resolver.ErrorText;
                }
                event(2, 2, {}, r);
            } else if (kind == "network") {
                event(3, 1, {}, r);
                CNetEnums* tree = net_->EnumerateNetwork();
                if (terminated_) break;
                if (tree) {
                    r->Tree = std::make_unique<CNetEnums>();
                    // A copy, because net_ owns the tree, rebuilds it at the next browse and is
                    // destroyed when the worker ends.
                    r->Tree->Assign(tree);
                    r->Result = 1;
                } else {
                    r->Result = 2;
                    r->ResultText = net_->TakeErrorText();
                }
                event(3, 2, {}, r);
            }
        }
        // Event 10 marks a run that got through its requests; a stopped run ends without it, and a
        // run broken off by an exception reports 20.
        if (!terminated_) event(10, 0);
    } catch (...) {
        // Even the error event may throw. Nothing may leave Execute, or the clean-up and the end
        // notice in Resume would be skipped.
        try {
            event(20, 0, "Exception in CNET Execute()");
        } catch (...) {
        }
    }
}

void CNetThread::endNotice() {
    std::function<void(CNetThread*)> fn;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock and called after it, so the notice runs at most once and the
        // handler can use the thread's locking methods.
        fn = std::move(OnTerminate);
        OnTerminate = {};
        OnNetEvent = {};
    }
    if (fn && !ownerGone()) fn(this);
}

void CNetThread::Resume() {
    // The first call starts the worker; a repeated one returns without effect.
    if (started_.exchange(true)) return;
    ThreadList& list = threads();
    list.dropFinished();
    std::shared_ptr<CNetThread> self = self_.lock();
    // Held until the entry is complete, so StopAll and RunningCount do not meet an entry without
    // its thread.
    std::lock_guard lock(list.mutex);
    ThreadEntry& entry = list.entries.emplace_back();
    entry.thread = self;
    entry.worker = platform::WorkerThread([self] {
        self->Execute();
        {
            // Terminate may be using net_ at this moment, so it is destroyed under the same mutex.
            std::lock_guard lock(self->mutex_);
            self->net_.reset();
        }
        // The requests are gone before the end notice is posted, so results have to be read in the
        // event handlers, not in OnTerminate.
        self->Requests.Clear();
        self->Targets.reset();
        // The end notice on the UI thread; the list lets the thread go once it has run.
        platform::clock().post([self] {
            self->endNotice();
            // Set last, so the thread counts as running until its end handler has returned and is
            // not joined earlier.
            self->finished_ = true;
        });
    });
}

int CNetThread::RunningCount() {
    ThreadList& list = threads();
    // Ended threads are joined first, so the count covers those still working or still waiting for
    // their end notice.
    list.dropFinished();
    std::lock_guard lock(list.mutex);
    return static_cast<int>(list.entries.size());
}

void CNetThread::StopAll(std::int64_t ms) {
    ThreadList& list = threads();
    {
        std::lock_guard lock(list.mutex);
        for (ThreadEntry& e : list.entries) {
            // Detached before it is stopped, so that later events and the end notice find no
            // handler of an owner that may be going away.
            e.thread->Detach();
            e.thread->Terminate();
        }
    }
    platform::Clock& clock = platform::clock();
    const std::int64_t until = clock.ticks() + ms;
    // The wait must dispatch posted calls, since finished_ is set by one of them; a plain sleep
    // would use up the whole time. Threads still running after ms milliseconds stay in the list.
    while (RunningCount() > 0 && clock.ticks() < until)
        clock.waitDispatching(20);
}
