#pragma once

// A window's child found by its object name, as a user's tool finds it; a missing one ends the
// test with its name.

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

template <class T> T* named(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) throw std::runtime_error(std::string("no child named ") + name);
    return found;
}
