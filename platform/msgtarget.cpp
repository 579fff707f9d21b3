/*
 * Keeps a table of class names with their procedures and a table of live targets, and routes
 * messages from one to the other. create copies the procedure out of the class table into the
 * target, after which the two are independent. send calls straight into deliver, while post queues
 * a call to deliver on the clock. One mutex guards both tables and the id counter, and it is not
 * held while a procedure runs.
 */
#include "platform/msgtarget.h"

#include "platform/clock.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform {

namespace {

class TargetRegistry final : public MessageTargets {
public:
    // A second registration under the same name returns false and leaves the first procedure in
    // place, as emplace does not overwrite.
    bool registerClass(std::string_view name, TargetProc proc) override {
        if (!proc) return false;
        std::lock_guard lock(mutex_);
        return classes_.emplace(std::string(name), proc).second;
    }

    bool unregisterClass(std::string_view name) override {
        std::lock_guard lock(mutex_);
        auto it = classes_.find(name);
        if (it == classes_.end()) return false;
        classes_.erase(it);
        return true;
    }

    bool classRegistered(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        return classes_.find(name) != classes_.end();
    }

    TargetId create(std::string_view className) override {
        std::lock_guard lock(mutex_);
        auto it = classes_.find(className);
        if (it == classes_.end()) return 0;
        // Counting up before use makes the first id 1, which leaves 0 free to mean no target.
        TargetId id = ++next_;
        targets_.emplace(id, Target{it->second, nullptr});
        return id;
    }

    // The target stays in the table during both messages, so its procedure can still read the user
    // data. The lock is taken only afterwards, because deliver takes the same non-recursive mutex.
    // The result is false if another call removed the target in the meantime.
    bool destroy(TargetId target) override {
        if (!exists(target)) return false;
        deliver(target, kMsgDestroy, 0, 0);
        deliver(target, kMsgNcDestroy, 0, 0);
        std::lock_guard lock(mutex_);
        return targets_.erase(target) != 0;
    }

    bool exists(TargetId target) const override {
        std::lock_guard lock(mutex_);
        return targets_.count(target) != 0;
    }

    // An unknown target is ignored silently. The pointer is only stored; the registry does not
    // free it.
    void setUserData(TargetId target, void* data) override {
        std::lock_guard lock(mutex_);
        if (auto it = targets_.find(target); it != targets_.end()) it->second.user = data;
    }

    void* userData(TargetId target) const override {
        std::lock_guard lock(mutex_);
        auto it = targets_.find(target);
        return it == targets_.end() ? nullptr : it->second.user;
    }

    bool post(TargetId target, unsigned message, std::uintptr_t wParam,
              std::intptr_t lParam) override {
        if (!exists(target)) return false;
        // The check is made again on delivery: the target may be gone by then.
        clock().post(
            [this, target, message, wParam, lParam] { deliver(target, message, wParam, lParam); });
        return true;
    }

    std::intptr_t send(TargetId target, unsigned message, std::uintptr_t wParam,
                       std::intptr_t lParam) override {
        return deliver(target, message, wParam, lParam);
    }

private:
    struct Target {
        TargetProc proc;
        void* user;
    };

    // Copies the procedure under the lock and calls it after the lock is released, so a procedure
    // may itself create, post or send without a deadlock. A target that is gone yields 0, the same
    // value a procedure may return.
    std::intptr_t deliver(TargetId target, unsigned message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
        TargetProc proc = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = targets_.find(target);
            if (it == targets_.end()) return 0;
            proc = it->second.proc;
        }
        // A procedure that throws must not take the caller's loop down with it.
        try {
            return proc(target, message, wParam, lParam);
        } catch (...) {
            return defaultProc(target, message, wParam, lParam);
        }
    }

    mutable std::mutex mutex_;
    // std::less<> allows look-ups by string_view without building a std::string first.
    std::map<std::string, TargetProc, std::less<>> classes_;
    std::unordered_map<TargetId, Target> targets_;
    TargetId next_ = 0;
};

} // namespace

MessageTargets& messageTargets() {
    static TargetRegistry registry;
    return registry;
}

} // namespace platform
