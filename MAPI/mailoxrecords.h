/*
 * Carries messages and contacts over D-Bus as structures and holds the names by which clients
 * address the class and tell its errors apart. Writing and reading go through the fields in the
 * same order, so a new field must go into the struct, both operators and the signature in the
 * interface together. RegisterMailoxRecords has to run before the first record is sent.
 */
#pragma once

// The records of the e-mail reader's automation class as they cross the bus: structs of their
// fields in order, MAPIMessage (ssssdsss) and MAPIContact (sssssssi).

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QMetaType>
#include <QString>

inline constexpr const char* kMailoxProgId = "Mailox.DVMailox";
inline constexpr const char* kMailoxInterface = "org.pellix.Mailox.IDVMailox";
inline constexpr const char* kMailoxEventsInterface = "org.pellix.Mailox.IDVMailoxEvents";
inline constexpr const char* kMailoxFailedError = "org.pellix.Mailox.Error.Failed";
inline constexpr const char* kMailoxExceptionError = "org.pellix.Mailox.Error.Exception";

struct MailoxMessageRecord {
    QString From, To, Subject, Body;
    // The one field that is not text, the "d" in fifth place of the signature.
    double DateTime = 0;
    QString Attachments, LoginName, LoginPassword;
};

struct MailoxContactRecord {
    QString DisplayName, HomeNumber, MobileNumber, OfficeNumber, BusinessFaxNumber, Folder,
        EMailAddress;
    qint32 IsFolder = 0;
};

// The begin and end calls make the eight fields one structure; without them they would travel as
// eight separate values.
inline QDBusArgument& operator<<(QDBusArgument& a, const MailoxMessageRecord& m) {
    a.beginStructure();
    a << m.From << m.To << m.Subject << m.Body << m.DateTime << m.Attachments << m.LoginName
      << m.LoginPassword;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, MailoxMessageRecord& m) {
    a.beginStructure();
    a >> m.From >> m.To >> m.Subject >> m.Body >> m.DateTime >> m.Attachments >> m.LoginName >>
        m.LoginPassword;
    a.endStructure();
    return a;
}
inline QDBusArgument& operator<<(QDBusArgument& a, const MailoxContactRecord& c) {
    a.beginStructure();
    a << c.DisplayName << c.HomeNumber << c.MobileNumber << c.OfficeNumber << c.BusinessFaxNumber
      << c.Folder << c.EMailAddress << c.IsFolder;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, MailoxContactRecord& c) {
    a.beginStructure();
    a >> c.DisplayName >> c.HomeNumber >> c.MobileNumber >> c.OfficeNumber >>
        c.BusinessFaxNumber >> c.Folder >> c.EMailAddress >> c.IsFolder;
    a.endStructure();
    return a;
}

// Must stand outside any namespace and ahead of the registration below, which needs the types
// declared.
Q_DECLARE_METATYPE(MailoxMessageRecord)
Q_DECLARE_METATYPE(MailoxContactRecord)

// Registers both with QtDBus (once per process).
inline void RegisterMailoxRecords() {
    // The initialiser of a local static runs once, so repeated calls cost nothing and do not
    // register again.
    static const bool done = [] {
        qDBusRegisterMetaType<MailoxMessageRecord>();
        qDBusRegisterMetaType<MailoxContactRecord>();
        return true;
    }();
    (void)done;
}
