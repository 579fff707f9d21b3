#pragma once

// The main window's timed line commands: answers and hang-ups due at a later second, run by the
// main timer. Due times are seconds since 1970 on the process clock.

#include <cstdint>
#include <memory>
#include <vector>

struct CCmdQueItem {
    std::int32_t Code = 0; // CCmdQue::kHangUp, CCmdQue::kAnswer; others are ignored
    std::int64_t Due = 0;
};

class CCmdQue {
public:
    static constexpr std::int32_t kHangUp = 2;
    static constexpr std::int32_t kAnswer = 3;

    CCmdQue() = default;
    ~CCmdQue() { Clear(); }
    CCmdQue(const CCmdQue&) = delete;
    CCmdQue& operator=(const CCmdQue&) = delete;

    // Appends {code, now + delay}; returns its index.
    int Add(std::int64_t delaySeconds, std::int32_t code);
    // The command at the index, or null at or past the end.
    CCmdQueItem* At(int index) const;
    // Deletes every command with the code, in order.
    void RemoveCode(std::int32_t code);
    void Clear();
    int Count() const { return int(items_.size()); }
    bool HasCode(std::int32_t code) const;

private:
    std::vector<std::unique_ptr<CCmdQueItem>> items_;
};
