#pragma once

// What a row of the main window's to-call list needs of the item it carries: a fax to send or
// a scheduled call with its do-not-call window. The row owns its item; the fax send window gets
// a weak handle, which the row's deletion clears.

#include "foundation/core/datetime.h"

#include <memory>
#include <string>

class ToCallItem {
public:
    virtual ~ToCallItem() = default;
    // 1 fax, 2 scheduled call.
    virtual int Kind() const = 0;
    virtual std::string StatusText() const = 0;
    virtual std::string Note() const = 0;
    virtual void SetNote(const std::string& note) = 0;
    // False while the do-not-call window covers now.
    virtual bool IsCallAllowedNow() const = 0;
    // The end of the do-not-call window that covers now.
    virtual TDateTime NextAllowedTime() const = 0;
    // The fax file the send window sends ("" for a call).
    virtual std::string FaxFile() const = 0;
};

// The handle the fax send window keeps: empty once the row is gone.
using ToCallItemHandle = std::weak_ptr<ToCallItem>;
