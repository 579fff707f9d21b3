/*
 * Supplies a small automation class that returns the text it is given, fails on request and counts
 * its calls. EchoClass fills a description for the automation layer: interface XML, a factory and
 * a table from member names to bound methods. The member names stand both in the XML and in that
 * table, so rename them together.
 */
#include "platform/automation/tests/echoclass.h"

#include <stdexcept>

QString EchoObject::Echo(const QString& text) {
    // Counted before the checks below, so a call that throws counts too: after "a", "throw" and
    // "fail", Count returns 3.
    ++count_;
    if (text == "throw") throw std::runtime_error("thrown by Echo");
    if (text == "fail") throw platform::automation::Failure("Echo failed");
    emitEvent("Echoed", {text});
    return text;
}

QString EchoXml() {
    return QStringLiteral("<node>\n"
                          "  <interface name=\"org.pellix.DovrinTest.IEcho\">\n"
                          "    <annotation name=\"org.pellix.Automation.ClassId\" "
                          "value=\"{0B4E6C2A-1D3F-4A5B-8C7D-9E0F1A2B3C4D}\"/>\n"
                          "    <method name=\"Echo\">\n"
                          "      <arg name=\"Text\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"Result\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"Count\">\n"
                          "      <arg name=\"Value\" type=\"i\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n"
                          "  <interface name=\"org.pellix.DovrinTest.IEchoEvents\">\n"
                          "    <signal name=\"Echoed\">\n"
                          "      <arg name=\"Text\" type=\"s\"/>\n"
                          "    </signal>\n"
                          "  </interface>\n"
                          "</node>\n");
}

platform::automation::ClassDescription EchoClass(platform::automation::ExitRule exit) {
    using namespace platform::automation;
    ClassDescription d;
    d.progId = kEchoProgId;
    // The same id stands in the ClassId annotation of EchoXml; change both together.
    d.classId = "{0B4E6C2A-1D3F-4A5B-8C7D-9E0F1A2B3C4D}";
    d.typeLibraryId = "{5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D}";
    d.version = "1.0";
    d.description = "Dovrin Test Echo";
    d.interfaceXml = EchoXml();
    d.interfaceName = kEchoInterface;
    d.eventsInterface = kEchoEvents;
    d.exit = exit;
    d.create = [] { return std::make_unique<EchoObject>(); };
    d.members["Echo"] = bind(&EchoObject::Echo);
    d.members["Count"] = bind(&EchoObject::Count);
    // An empty message is kept as "(none)", so a failure without text still differs from the empty
    // string lastFailure starts with. The cast holds because create makes an EchoObject.
    d.onFailure = [](Object& self, const std::string& message) {
        static_cast<EchoObject&>(self).lastFailure = message.empty() ? "(none)" : message;
    };
    return d;
}
