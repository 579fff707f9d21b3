#pragma once

// The real main window on the manual clock without an open line, its pending list filled by
// the test, with fake notification senders and a fake mail sender start.

#include "app/mainform.h"
#include "app/profile.h"
#include "app/tocall.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxnotify.h"
#include "notify/mailnotify.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/playorsayque.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace notifytest {

class NotifyFormTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        sim_ = std::make_unique<platform::tapi::SimModem>();
        platform::tapi::setProvider(sim_.get());
        Program() = ProgramState();
        SetMailSenderLauncher([this](std::string&) {
            ++senderStarts_;
            return true;
        });
        MainFormHooks h;
        FillOutgoingCallHooks(h);
        FillNotifyHooks(h);
        h.CursorPos = [](TMainForm&) { return QPoint(5, 5); };
        h.StartLanNotify = [this](TMainForm&, const LanNotifyRequest& r) { lan_.push_back(r); };
        h.YacBroadcast = [this](TMainForm&, const std::string& text) { yac_.push_back(text); };
        h.QueueFaxForward = [this](TMainForm&, const CMailBoxNotify& n) {
            faxForwards_.push_back(n.Number);
        };
        SetMainFormHooks(h);
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        s.WriteString("UseSpeech", "0");
        s.WriteString("Speakerphone", "0");
        s.SaveProfile();
        Program().Profile = "Default";
        form_ = std::make_unique<TMainForm>();
        form_->TimedBox = [this](const MainBoxRequest& r) {
            asked_.push_back(r);
            return boxAnswer_;
        };
        form_->Notes = std::make_unique<CNotes>();
        clock_.advance(TMainForm::kStartupMs);
        // Nobody at the computer unless a test says so.
        form_->Call.LastMouseMove = 0;
    }
    void TearDown() override {
        form_.reset();
        PlayOrSayShutdown();
        SetMainFormHooks({});
        SetMailSenderLauncher({});
        platform::tapi::setProvider(nullptr);
        clock_.advance(0);
        sim_.reset();
        Program() = ProgramState();
        GuiTest::TearDown();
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
        return form_->Notifies->Add(std::move(n));
    }
    CMailBoxNotify* addPhone(const std::string& numbers, double dueSeconds = -1) {
        return add(
            [&](CMailBoxNotify& n) {
                n.Phone = true;
                n.Number = numbers;
            },
            dueSeconds);
    }

    int rows() const { return form_->ToCallListView->topLevelItemCount(); }
    TOCALL* rec(int i) const {
        return TMainForm::ToCallRecordOf(form_->ToCallListView->topLevelItem(i));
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

    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<TMainForm> form_;
    std::vector<MainBoxRequest> asked_;
    MsgBoxResult boxAnswer_ = MsgBoxResult::Cancel;
    int senderStarts_ = 0;
    std::vector<LanNotifyRequest> lan_;
    std::vector<std::string> yac_;
    std::vector<std::string> faxForwards_;
};

} // namespace notifytest
