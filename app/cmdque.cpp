// The timed line commands: each is due at a second, and a code is taken out again as a whole.

#include "app/cmdque.h"

#include "platform/clock.h"

int CCmdQue::Add(std::int64_t delaySeconds, std::int32_t code) {
    auto item = std::make_unique<CCmdQueItem>();
    item->Code = code;
    item->Due = platform::clock().unixTime() + delaySeconds;
    items_.push_back(std::move(item));
    return int(items_.size()) - 1;
}

CCmdQueItem* CCmdQue::At(int index) const {
    if (index < 0 || index >= int(items_.size())) return nullptr;
    return items_[std::size_t(index)].get();
}

void CCmdQue::RemoveCode(std::int32_t code) {
    try {
        std::erase_if(items_, [code](const auto& item) { return item->Code == code; });
    } catch (...) {
        items_.clear();
    }
}

void CCmdQue::Clear() {
    items_.clear();
}

bool CCmdQue::HasCode(std::int32_t code) const {
    for (const auto& item : items_)
        if (item->Code == code) return true;
    return false;
}
