/*
 * Fills the automation start-up hook and seams, then hands the parts to RunDovrin, whose result is
 * the exit code.
 */
#include "app/dovrincom.h"
#include "app/program.h"

int main(int argc, char** argv) {
    ProgramParts parts;
    parts.AutomationStartup = [](const std::vector<std::string>& arguments) {
        return AutomationStartup(arguments);
    };
    FillAutomationSeams();
    FillAutomationLinks(parts.Window);
    return RunDovrin(argc, argv, std::move(parts));
}
