#pragma once

// A small class on the automation layer for its tests: two members, one event, a failure hook
// that keeps the last failure, and an exit delay.

#include "platform/automation/automation.h"

#include <string>

inline constexpr const char* kEchoProgId = "DovrinTest.Echo";
inline constexpr const char* kEchoInterface = "org.pellix.DovrinTest.IEcho";
inline constexpr const char* kEchoEvents = "org.pellix.DovrinTest.IEchoEvents";

class EchoObject : public platform::automation::Object {
public:
    // Echo(s) -> s; raises Echoed(s) to its own client; "throw" throws, "fail" reports a Failure.
    QString Echo(const QString& text);
    // Count() -> i: the calls of Echo on this object.
    qint32 Count() { return count_; }

    std::string lastFailure;

private:
    qint32 count_ = 0;
};

// The class: exit rule and delay as given.
platform::automation::ClassDescription EchoClass(platform::automation::ExitRule exit = {});
QString EchoXml();
