/*
 * Docks a contact tree frame in the main window's panel and turns requests about a caller into
 * calls on that frame. The frame is held through a QPointer, so each request tests it first and
 * does nothing once it has been destroyed.
 */
#include "app/phonebookpage.h"

#include "app/mainform.h"
#include "contacts/contact.h"
#include "contacts/contacts.h"
#include "contacts/contacttreeframe.h"
#include "foundation/core/filename.h"
#include "foundation/gui/formkit.h"
#include "platform/clock.h"

TPhoneBookPage::TPhoneBookPage(TMainForm& form) : QObject(&form), form_(form) {
    frame_ = new TContactTreeFrame;
    frame_->HostMode = 0;
    // OnChange captures nothing and casts its host argument straight back to TMainForm, so Host
    // has to be the form itself.
    frame_->Host = &form;
    // A change of the phone book renames callers in the incoming list.
    frame_->OnChange = [](int code, void* host) {
        if (code == 1 && host)
            static_cast<TMainForm*>(host)->ScheduleIncomingRefresh(platform::clock().unixTime());
    };
    if (form.PhoneBookPanel()) formkit::dock(form.PhoneBookPanel(), frame_);
}

bool TPhoneBookPage::EditCaller(const std::string& name, const std::string& number) {
    if (!frame_ || !frame_->Store()) return false;
    CContact* entry = frame_->Store()->FindCaller(name, number);
    return entry && frame_->EditContact(entry);
}

bool TPhoneBookPage::AddNewCaller(const std::string& realName, const std::string& number,
                                  bool byNumber) {
    if (!frame_) return false;
    CContact templ;
    templ.CName = "New Caller";
    templ.RealName = realName;
    templ.Number = number;
    // Key 0 identifies the entry by its number, 1 by its name.
    templ.Key = byNumber ? 0 : 1;
    return frame_->AddContactToFolder("", &templ) != nullptr;
}

void TPhoneBookPage::Reload() {
    if (!frame_) return;
    frame_->SetSpeech(form_.Speech());
    frame_->LoadSettings(form_.Profile());
    // SetProfile comes before Contacts is read, as the phone book's file name depends on the
    // profile.
    CFileName names;
    names.SetProfile(form_.Profile());
    frame_->LoadPhoneBook(names.Contacts);
}
