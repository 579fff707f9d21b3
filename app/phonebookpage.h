#pragma once

// The main window's "Phone Book" page: the phone book frame docked in the page, as the
// incoming call list and the start-up steps see it.

#include "app/phonebooktab.h"

#include <QObject>
#include <QPointer>

class TContactTreeFrame;
class TMainForm;

class TPhoneBookPage : public QObject, public MainPhoneBookTab {
public:
    // Docks a new frame in the window's page; the page goes with the window.
    explicit TPhoneBookPage(TMainForm& form);

    bool EditCaller(const std::string& name, const std::string& number) override;
    bool AddNewCaller(const std::string& realName, const std::string& number,
                      bool byNumber) override;
    void Reload() override;

    TContactTreeFrame* Frame() const { return frame_; }

private:
    TMainForm& form_;
    QPointer<TContactTreeFrame> frame_;
};
