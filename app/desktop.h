#pragma once

// The display layer on a given bus (the bus's org.freedesktop.ScreenSaver); the session bus's
// is MakeDisplayLayer().

#include "app/appservices.h"

#include <memory>

class QDBusConnection;

std::unique_ptr<DisplayLayer> MakeDisplayLayer(const QDBusConnection& bus);
