#pragma once

// The main window on the manual clock and the simulated modem, with its timed boxes recorded:
// the fixture of the window's messages, keys, tray, skins and help tests.

#include "app/appservices.h"
#include "app/mainform.h"
#include "app/profile.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/ctapi.h"
#include "telephony/playorsayque.h"
#include "telephony/tapievents.h"
#include "tests/support/callrig.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The real main window on the simulated modem and the manual clock, everything put back after
// the test: the base of the window's line, call and schedule tests.
class SimWindowTest : public GuiTest {
protected:
    static constexpr const char* kSimModem = "Simulated Voice Modem";

    void SetUp() override {
        GuiTest::SetUp();
        services_ = std::make_unique<ProgramServices>();
        sim_ = std::make_unique<platform::tapi::SimModem>();
        platform::tapi::setProvider(sim_.get());
        Program() = ProgramState();
    }
    void TearDown() override {
        form_.reset();
        services_.reset();
        PlayOrSayShutdown();
        platform::tapi::setProvider(nullptr);
        clock_.advance(0);
        sim_.reset();
        Program() = ProgramState();
        GuiTest::TearDown();
    }

    // The profile "Default" on the simulated modem, speech and speakerphone off, with the edits;
    // the program's profile from now on.
    static void writeProfile(const std::function<void(CRegSetup&)>& edit = nullptr) {
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        s.WriteString("UseSpeech", "0");
        s.WriteString("Speakerphone", "0");
        SetRecordText(s.Record().ModemName, kSimModem);
        if (edit) edit(s);
        s.SaveProfile();
        Program().Profile = "Default";
    }

    // A new window whose timed boxes go to the handler (OK when there is none), with its notes;
    // started up unless told otherwise.
    TMainForm& newForm(std::function<void(const MainBoxRequest&)> onBox = nullptr,
                       bool startUp = true) {
        form_ = std::make_unique<TMainForm>(hooks_main_);
        form_->SetTimedBox([onBox = std::move(onBox)](const MainBoxRequest& r) {
            if (onBox) onBox(r);
            return MsgBoxResult::Ok;
        });
        form_->SetNotes(std::make_unique<CNotes>());
        if (startUp) clock_.advance(TMainForm::kStartupMs);
        return *form_;
    }

    // The program's services, as the program makes them: before the window, gone after it.
    ProgramServices& services() { return *services_; }

    std::unique_ptr<ProgramServices> services_;
    std::unique_ptr<platform::tapi::SimModem> sim_;
    // The window's links to the rest of the program (none unless a test puts them in).
    MainFormHooks hooks_main_;
    std::unique_ptr<TMainForm> form_;
};

class FormTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        services_ = std::make_unique<ProgramServices>();
        cwd_ = std::filesystem::current_path();
        sim_ = std::make_unique<platform::tapi::SimModem>();
        platform::tapi::setProvider(sim_.get());
        Program() = ProgramState();
    }
    void TearDown() override {
        form_.reset();
        engineOwner_.reset();
        services_.reset();
        CallRig::FreeDeferred();
        PlayOrSayShutdown();
        platform::tapi::setProvider(nullptr);
        sim_.reset();
        Program() = ProgramState();
        std::filesystem::current_path(cwd_);
        GuiTest::TearDown();
    }

    // A profile made before the window, its record and named values edited.
    static void prepareProfile(const std::function<void(CRegSetup&)>& edit = nullptr) {
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        s.WriteString("UseSpeech", "0");
        if (edit) edit(s);
        s.SaveProfile();
    }

    TMainForm& makeForm() {
        Program().Profile = "Default";
        form_ = std::make_unique<TMainForm>(hooks_main_);
        form_->SetTimedBox([this](const MainBoxRequest& r) {
            asked_.push_back(r);
            return MsgBoxResult::Ok;
        });
        return *form_;
    }
    void startUp() { clock_.advance(TMainForm::kStartupMs); }

    // Opens the window's line on the simulated modem and lets a call connect.
    void connectCall() {
        struct Owner {
            CTAPI* tapi = nullptr;
            int rings = 0;
            bool connected = false;
        };
        engineOwner_ = std::make_shared<Owner>();
        auto* owner = static_cast<Owner*>(engineOwner_.get());
        callbacks_.OnLineEvent = [](int code, const char*, void* user) {
            auto* o = static_cast<Owner*>(user);
            if (code == kEvRing && ++o->rings == 2) o->tapi->Answer();
            if (code == kEvConnected) o->connected = true;
        };
        auto engine = std::make_unique<CTAPI>(sim_.get());
        engine->m_pUser = owner;
        engine->m_pCallbacks = &callbacks_;
        owner->tapi = engine.get();
        ASSERT_GE(engine->InitLine(), 0);
        ASSERT_EQ(engine->OpenLine(0), 0);
        form_->Call().State().Line = std::move(engine);
        platform::tapi::FarEnd& far = sim_->farEnd(0);
        far.offer();
        far.rings(2, 6000);
        for (int i = 0; i < 1000 && !owner->connected; ++i)
            clock_.advance(20);
        ASSERT_TRUE(owner->connected);
    }

    // The program's services, as the program makes them: before the window, gone after it.
    ProgramServices& services() { return *services_; }

    std::filesystem::path cwd_;
    std::unique_ptr<ProgramServices> services_;
    std::unique_ptr<platform::tapi::SimModem> sim_;
    MainFormHooks hooks_main_;
    std::unique_ptr<TMainForm> form_;
    std::vector<MainBoxRequest> asked_;
    CTAPICallbacks callbacks_;
    std::shared_ptr<void> engineOwner_;
};
