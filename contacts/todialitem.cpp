/*
 * Builds fax and scheduled-call items from the stored fax settings, decides when their do-not-call
 * window lets a call through, and keeps copies of them in a linked list. A new item reads the
 * settings once and is then independent of them. The window is held as two times of day, so each
 * check first reduces the given moment to its time of day.
 */
#include "contacts/todialitem.h"

#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"

FaxDefaults FaxDefaults::Read() {
    CRegSetup setup;
    setup.SetProfile("Fax");
    FaxDefaults d;
    d.Banner = setup.ReadValue("Banner");
    d.RecipientCompany = setup.ReadValue("Company");
    d.Comments = setup.ReadValue("Comments");
    d.FromCompany = setup.ReadValue("This Company");
    CTFile file;
    d.CoverPage = setup.ReadString("CoverPage", file.AppFolder() + "Fax Covers/Generic.cpe");
    d.Retries = setup.ReadInt("Retry", "10");
    d.RecipientName = setup.ReadValue("Recipient");
    d.Subject = setup.ReadString("Subject", "New Fax");
    d.FromFaxNumber = setup.ReadValue("FaxNumber");
    d.FromVoiceNumber = setup.ReadValue("Voice");
    d.HiResolution = setup.ReadInt("Resolution", "0") != 0;
    return d;
}

CToDialItem::CToDialItem() {
    const FaxDefaults d = FaxDefaults::Read();
    Banner = d.Banner;
    RecipientCompany = d.RecipientCompany;
    Comments = d.Comments;
    FromCompany = d.FromCompany;
    CoverPage = d.CoverPage;
    Retries = d.Retries;
    RecipientName = d.RecipientName;
    Subject = d.Subject;
    FromFaxNumber = d.FromFaxNumber;
    FromVoiceNumber = d.FromVoiceNumber;
    HiResolution = d.HiResolution;
    // TDateTime counts in days, so 5.0 / 86400.0 is five seconds.
    SendTime = TDateTime::Now() + 5.0 / 86400.0;
}

// A member added to the class must be listed here too, or the copies made by CToDial::Add start
// with its default.
CToDialItem::CToDialItem(const CToDialItem& other)
    : ToCallItem(), KindValue(other.KindValue), FromName(other.FromName),
      RecipientNumber(other.RecipientNumber), FaxFileName(other.FaxFileName), Banner(other.Banner),
      RecipientCompany(other.RecipientCompany), FromCompany(other.FromCompany),
      CoverPage(other.CoverPage), RecipientName(other.RecipientName), Subject(other.Subject),
      FromFaxNumber(other.FromFaxNumber), FromVoiceNumber(other.FromVoiceNumber),
      Comments(other.Comments), Retries(other.Retries), SendTime(other.SendTime),
      HiResolution(other.HiResolution) {}

void CToDialItem::SetDNDFrom(TDateTime when) {
    DNDFrom = when.TimeOnly();
}
void CToDialItem::SetDNDTo(TDateTime when) {
    DNDTo = when.TimeOnly();
}

void CToDialItem::SetStatus(std::int32_t code) {
    Status = code;
    if (code == kWaiting)
        StatusTextValue = "Waiting";
    else if (code == kSending)
        StatusTextValue = "Sending";
}

bool CToDialItem::IsCallAllowedAt(TDateTime now) const {
    // Two zero times mean that no window is set.
    if (DNDFrom.value == 0.0 && DNDTo.value == 0.0) return true;
    const double t = now.TimeOnly().value;
    // A same-day window, such as 12:00 to 13:00, blocks both of its end times. A window past
    // midnight, such as 22:00 to 07:00, blocks 23:00 and 03:00 but leaves exactly 22:00 and 07:00
    // open.
    if (DNDTo >= DNDFrom) return !(DNDFrom.value <= t && t <= DNDTo.value);
    return !(t > DNDFrom.value || t < DNDTo.value);
}

TDateTime CToDialItem::NextAllowedTimeAt(TDateTime now) const {
    if (IsCallAllowedAt(now)) return now;
    TDateTime day = now.DateOnly();
    // In a 22:00 to 07:00 window, 23:00 waits for 07:00 tomorrow, while 03:00 waits for 07:00
    // today.
    if (DNDTo < DNDFrom && now.TimeOnly() > DNDFrom) day = day + 1.0;
    return TDateTime::Compose(day, DNDTo);
}

bool CToDialItem::IsCallAllowedNow() const {
    return IsCallAllowedAt(TDateTime::Now());
}
TDateTime CToDialItem::NextAllowedTime() const {
    return NextAllowedTimeAt(TDateTime::Now());
}

CToDial::~CToDial() {
    while (head_) {
        // Next is read before its item is deleted.
        CToDialItem* next = head_->Next;
        delete head_;
        head_ = next;
    }
}

std::int32_t CToDial::Add(const CToDialItem& item) {
    auto* copy = new CToDialItem(item);
    if (tail_)
        tail_->Next = copy;
    else
        head_ = copy;
    tail_ = copy;
    return ++count_;
}

CToDialItem* CToDial::Item(std::int32_t index) const {
    if (index < 0 || index >= count_) return nullptr;
    CToDialItem* p = head_;
    while (index-- > 0)
        p = p->Next;
    return p;
}
