#include "setup/editors.h"

SetupEditors& setupEditors() {
    static SetupEditors editors;
    return editors;
}
