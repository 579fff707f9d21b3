/*
 * Sets up widget tests in which code that opens mixer 0 meets an in-memory device. SetUp builds
 * one state with a single line, then installs a hook that wraps that same state in a fresh device
 * at each opening.
 */
#pragma once

// What the frame and dialog tests share: a memory mixer with a speakers line in place of the
// system's, and tags with a default text.

#include "foundation/core/mixer.h"
#include "foundation/testsupport/guitest.h"
#include "telephony/edittags.h"

#include <memory>
#include <string>

class WidgetsTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        mixer_ = std::make_shared<MemoryMixerDevice::State>();
        MemoryMixerDevice::Line speakers;
        speakers.name = "Speakers";
        speakers.values = {0, 0};
        MemoryMixerDevice::AddDestination(*mixer_, speakers);
        // The lambda holds its own shared pointer, so the state lives as long as the hook does.
        std::shared_ptr<MemoryMixerDevice::State> state = mixer_;
        hooks_.set(&FoundationHooks::mixer, [state](int id, std::unique_ptr<MixerDevice>& device) {
            // Ids other than 0 fail, as for a missing device.
            if (id != 0) return int(kMixerBadDeviceId);
            device = std::make_unique<MemoryMixerDevice>(state);
            return int(kMixerNoError);
        });
    }

    std::shared_ptr<MemoryMixerDevice::State> mixer_;
};

class DefaultTextTags : public CTagList {
public:
    int Count() const override { return 1; }
    std::string TagName(int) const override { return "<!mailbox>"; }
    std::string TagDescription(int) const override { return "The mailbox's name"; }
    std::string DefaultText() const override { return defaultText; }
    // Brackets make expansion visible: "Hi" becomes "[Hi]".
    std::string ExpandTags(const std::string& text) override { return "[" + text + "]"; }

    std::string defaultText = "Please leave a message after the beep.";
};
