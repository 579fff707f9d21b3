#pragma once

// What the schedule editor's source files share: text and date conversions.

#include "foundation/core/cttime.h"
#include "foundation/core/datetime.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <algorithm>
#include <cctype>
#include <string>

namespace selecttime {

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string s(const QString& text) {
    return text.toStdString();
}

// A number typed into an edit: the decimal integer at the start of the text, 0 for none.
inline int leadingNumber(const QString& text) {
    const std::string t = s(text).substr(0, 16);
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    long long value = 0;
    bool any = false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        value = std::min<long long>(value * 10 + (t[i++] - '0'), 2000000000LL);
        any = true;
    }
    if (!any) return 0;
    return static_cast<int>(negative ? -value : value);
}

inline QDate toQDate(TDateTime when) {
    int y = 0, m = 0, d = 0;
    when.DecodeDate(y, m, d);
    return QDate(y, m, d);
}
inline QTime toQTime(TDateTime when) {
    int h = 0, mi = 0, sec = 0, ms = 0;
    when.DecodeTime(h, mi, sec, ms);
    return QTime(h, mi, sec);
}
inline TDateTime dateOf(const QDate& date) {
    return date.isValid() ? TDateTime::EncodeDate(date.year(), date.month(), date.day())
                          : TDateTime::Today();
}
inline TDateTime timeOf(const QTime& time) {
    return time.isValid() ? TDateTime::EncodeTime(time.hour(), time.minute(), time.second())
                          : TDateTime();
}

// The short date followed by the long time, the time left out at midnight.
inline std::string dateTimeText(TDateTime when) {
    std::string text = ShortDateText(when);
    int h = 0, m = 0, sec = 0, ms = 0;
    when.DecodeTime(h, m, sec, ms);
    if (h || m || sec || ms) text += " " + LongTimeText(when);
    return text;
}

} // namespace selecttime
