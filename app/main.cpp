#include "app/dovrincom.h"
#include "app/program.h"

int main(int argc, char** argv) {
    FillAutomationSeams();
    return RunDovrin(argc, argv);
}
