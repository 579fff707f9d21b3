/*
 * Runs the real form against scripted surroundings: a test sets beforehand what the editor, the
 * file chooser and the hot key will answer, and afterwards reads what was recorded. SetUp installs
 * the hot key factory and the hooks; makeForm then loads the schedules and buttons, connects the
 * callbacks and shows the form, so files and records it should find must exist by then. Hooks and
 * callbacks write into the fixture itself, and for that reason TearDown destroys the form before
 * anything else.
 */
#pragma once

// The fixture of the speed-dial form tests: the window fixture in a time zone with summer time,
// the fake hot key, the phone book's hooks with a scripted schedule editor and file chooser, and
// callbacks that record what the form hands over.

#include "contacts/hooks.h"
#include "contacts/schedules.h"
#include "contacts/speeddialform.h"
#include "contacts/testsupport/scopedhooks.h"
#include "foundation/testsupport/guitest.h"
#include "platform/hotkey/hotkey.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SpeedDialTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        setEnv("TZ", "EST5EDT,M3.2.0,M11.1.0");
        ::tzset();
        platform::setHotKeyFactory([this] {
            auto key = std::make_unique<platform::FakeHotKey>();
            // The flags are copied when a key is made; changing them later does not affect a key
            // the form already has.
            key->isAvailable = hotKeyAvailable;
            key->refuse = hotKeyRefuses;
            return key;
        });
        // Starts from the hooks in force, so those not replaced here stay as they are.
        ContactsHooks h = GetContactsHooks();
        h.editSchedule = [this](const ScheduleEditRequest& r) {
            // Just the pointer is kept. After a cancelled edit the schedule may be gone, so count
            // the entries and do not follow them.
            edits.push_back(r.schedule);
            return editor ? editor(*r.schedule) : false;
        };
        h.chooseFile = [this](QWidget*, const ContactsFileChoice& c) {
            choices.push_back(c);
            return chosenFile;
        };
        h.hotKeyPressed = [this] { ++hotKeyPresses; };
        SetContactsHooks(std::move(h));
    }
    void TearDown() override {
        // The form goes while the hooks, the factory and the window fixture still exist; left to
        // the member's destructor, it would outlive GuiTest::TearDown.
        form_.reset();
        platform::setHotKeyFactory({});
        GuiTest::TearDown();
        ::tzset();
    }

    static TDateTime when(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return TDateTime::EncodeDateTime(y, mo, d, h, mi, s);
    }
    void setNow(int y, int mo, int d, int h, int mi) {
        // The fields are local time: 9:00 on 15 January 2024 is 14:00 UTC in the zone set by
        // SetUp. The clock wants milliseconds.
        clock_.setWallMs(when(y, mo, d, h, mi).ToUnixSeconds() * 1000);
    }
    std::string schedFile() const { return homePath("schedcalls.xml"); }

    // Writes schedules made by the builder to a file.
    void writeSchedules(const std::string& path,
                        const std::function<void(CScheduleTimes&)>& build) {
        CScheduleTimes list;
        build(list);
        list.Save(path);
    }
    static CScheduleTime* daily(CScheduleTimes& list, const std::string& name, TDateTime when) {
        // The schedule already belongs to the list, so a change through the returned pointer, such
        // as Enabled = 0, is in the file once the list is saved.
        CScheduleTime* s = list.NewSchedule();
        s->SetKind(CScheduleTime::kDaily);
        s->Name = name;
        s->DateTime = when;
        s->AddPerson("Anna", "555-0100");
        return s;
    }

    // The form as the main window makes it.
    TSpeedDialForm& makeForm(const std::string& profile = "Default") {
        // A second call destroys the form of the first, and references to it with it.
        form_ = std::make_unique<TSpeedDialForm>();
        form_->SetProfile(profile);
        form_->LoadSchedules(schedFile());
        // The callbacks are lambdas without captures; they find the fixture through this pointer.
        form_->UserValue = this;
        form_->OnDialButton = [](const SpeedDialRecord& r, void* user) {
            static_cast<SpeedDialTest*>(user)->dialled.push_back(r);
        };
        form_->OnRunSchedule = [](CScheduleTime& s, void* user) {
            auto* t = static_cast<SpeedDialTest*>(user);
            t->ran.push_back(s.Name);
            if (t->runThrows) t->runThrows(s);
        };
        form_->SetProfile(profile);
        form_->LoadSpeedDials();
        form_->ShowForm(true);
        return *form_;
    }

    QTreeWidgetItem* rowNamed(const std::string& name) const;
    void selectOnly(std::initializer_list<const char*> names) const;

    bool hotKeyAvailable = true;
    bool hotKeyRefuses = false;
    int hotKeyPresses = 0;
    std::function<bool(CScheduleTime&)> editor;
    std::vector<CScheduleTime*> edits;
    std::vector<ContactsFileChoice> choices;
    std::string chosenFile;
    std::vector<SpeedDialRecord> dialled;
    std::vector<std::string> ran;
    std::function<void(CScheduleTime&)> runThrows;
    ScopedContactsHooks contactsHooks_;
    std::unique_ptr<TSpeedDialForm> form_;
};
