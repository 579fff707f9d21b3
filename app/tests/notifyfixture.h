#pragma once

// The real main window on the manual clock without an open line, its pending list filled by
// the test, with fake LAN and YAC senders and a fake mail sender start.

#include "app/tests/formfixture.h"
#include "app/notifydispatch.h"
#include "app/tocall.h"
#include "mailbox/mailboxnotify.h"
#include "notify/mailnotify.h"
#include "notify/testsupport/scopedhooks.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace notifytest {

class NotifyFormTest : public SimWindowTest {
protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        notifyHooks_.set(&NotifyHooks::mailSender, [this](std::string&) {
            ++senderStarts_;
            return true;
        });
        MainFormHooks& h = hooks_main_;
        FillNotifyHooks(h);
        h.CursorPos = [](TMainForm&) { return QPoint(5, 5); };
        h.StartLanNotify = [this](TMainForm&, const LanNotifyRequest& r) { lan_.push_back(r); };
        h.YacBroadcast = [this](TMainForm&, const std::string& text) { yac_.push_back(text); };
        writeProfile();
        newForm();
        form_->SetTimedBox([this](const MainBoxRequest& r) {
            asked_.push_back(r);
            return boxAnswer_;
        });
        // Nobody at the computer unless a test says so.
        form_->Call().State().LastMouseMove = 0;
    }
    void TearDown() override {
        SimWindowTest::TearDown();
        notifyHooks_.set(&NotifyHooks::mailSender, nullptr);
    }

    // A notification due in dueSeconds (negative: overdue), with its call record's mailbox and
    // message id.
    CMailBoxNotify* add(const std::function<void(CMailBoxNotify&)>& edit,
                        double dueSeconds = -1) {
        auto n = std::make_unique<CMailBoxNotify>();
        n->MailboxName = "Main";
        n->DueTime = TDateTime::Now() + dueSeconds / 86400.0;
        RXCALL::SetField(n->Call.MailBoxGUID, "5B00A01");
        RXCALL::SetField(n->Call.Number, "555-123-4567");
        n->Call.Kind = kRxVoice;
        edit(*n);
        return form_->Notifies()->Add(std::move(n));
    }
    CMailBoxNotify* addPhone(const std::string& numbers, double dueSeconds = -1) {
        return add(
            [&](CMailBoxNotify& n) {
                n.Phone = true;
                n.Number = numbers;
            },
            dueSeconds);
    }

    int rows() const { return form_->Outgoing().ToCallList()->topLevelItemCount(); }
    TOCALL* rec(int i) const {
        return OutgoingCalls::ToCallRecordOf(form_->Outgoing().ToCallList()->topLevelItem(i));
    }
    // Seconds from now until the record is due.
    static long dueIn(const TOCALL* r) {
        return std::lround((r->DueTime - TDateTime::Now()) * 86400.0);
    }
    std::vector<long> dueTimes() const {
        std::vector<long> out;
        for (int i = 0; i < rows(); ++i)
            out.push_back(dueIn(rec(i)));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<MainBoxRequest> asked_;
    MsgBoxResult boxAnswer_ = MsgBoxResult::Cancel;
    ScopedNotifyHooks notifyHooks_{GetNotifyHooks()};
    int senderStarts_ = 0;
    std::vector<LanNotifyRequest> lan_;
    std::vector<std::string> yac_;
};

} // namespace notifytest
