#include "foundation/core/secretstore.h"

// Before Qt, whose "signals" keyword would meet GLib's field of that name.
#include <libsecret/secret.h>

#include "foundation/core/ctstring.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace secrets {

namespace {

constexpr std::string_view kPrefix = "secret-store:";
constexpr const char* kSecretsName = "org.freedesktop.secrets";

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema out{};
        out.name = "org.pellix.Dovrin.Password";
        out.flags = SECRET_SCHEMA_NONE;
        out.attributes[0].name = "token";
        out.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        out.attributes[1].name = "kind";
        out.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return out;
    }();
    return &s;
}

std::string takeError(GError*& error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

std::string randomHex(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return data.toHex().toStdString();
}

// The password kept under the attribute; false with the reason when there is none.
bool lookup(const char* attribute, const std::string& value, std::string& out, std::string* error) {
    GError* failure = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &failure, attribute,
                                               value.c_str(), nullptr);
    if (!found) {
        const std::string why = takeError(failure, "the secret store holds no such password");
        if (error) *error = why;
        return false;
    }
    out = found;
    secret_password_free(found);
    return true;
}

bool store(const std::string& token, const char* kind, std::string_view secret,
           const std::string& label, std::string* error) {
    GError* failure = nullptr;
    const std::string text(secret);
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                   label.c_str(), text.c_str(), nullptr, &failure,
                                                   "token", token.c_str(), "kind", kind, nullptr);
    if (!ok) {
        const std::string why = takeError(failure, "the secret store did not take the password");
        if (error) *error = why;
        return false;
    }
    return true;
}

std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}

// The older forms moved in this process and the references that replaced them.
std::map<std::string, std::string>& movedForms() {
    static std::map<std::string, std::string> moved;
    return moved;
}

// A random key kept in the secret store itself: the token of a moved older form is keyed with
// it, so the same form gets the same token in every program, and the token tells nothing of
// the password to one who reads only the settings.
bool migrationKey(std::string& key, std::string* error) {
    if (lookup("kind", "migration-key", key, nullptr) && !key.empty()) return true;
    key = randomHex(32);
    return store("migration-key", "migration-key", key, "Dovrin Pro: key of moved passwords",
                 error);
}

} // namespace

bool ServiceRuns() {
    // No bus is started for the question (GIO would launch one without an address).
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        if (!runtime || !*runtime || ::stat((std::string(runtime) + "/bus").c_str(), &st) != 0)
            return false;
    }
    // One connection for the process, made again when the bus went or changed.
    static std::mutex mutex;
    static GDBusConnection* bus = nullptr;
    static std::string busAddress;
    std::lock_guard lock(mutex);
    const std::string wanted = address ? address : "";
    if (bus && (g_dbus_connection_is_closed(bus) || busAddress != wanted)) {
        g_object_unref(bus);
        bus = nullptr;
    }
    GError* failure = nullptr;
    if (!bus) {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
        if (!bus) {
            g_clear_error(&failure);
            return false;
        }
        // The shared connection must not end the program when the bus goes.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        busAddress = wanted;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &failure);
    if (!reply) {
        g_clear_error(&failure);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

bool IsReference(std::string_view stored) {
    return stored.size() > kPrefix.size() && stored.substr(0, kPrefix.size()) == kPrefix;
}

std::string Reveal(std::string_view stored, std::string* error) {
    if (!IsReference(stored)) return CTString::Unscramble(stored);
    if (!ServiceRuns()) {
        if (error) *error = "the desktop's secret store is not running";
        return {};
    }
    std::string password;
    if (!lookup("token", std::string(stored.substr(kPrefix.size())), password, error)) return {};
    return password;
}

std::string Keep(std::string_view plain, const std::string& label) {
    if (plain.empty()) return {};
    if (ServiceRuns()) {
        const std::string token = randomHex(16);
        if (store(token, "password", plain, label, nullptr)) return std::string(kPrefix) + token;
    }
    return CTString::Scramble(plain);
}

std::string Migrate(std::string_view stored, const std::string& label) {
    if (stored.empty() || IsReference(stored)) return std::string(stored);
    const std::string plain = CTString::Unscramble(stored);
    const std::string scrambled = CTString::Scramble(plain);
    if (!ServiceRuns()) return scrambled;
    const std::string form(stored);
    std::lock_guard lock(cacheMutex());
    if (auto it = movedForms().find(form); it != movedForms().end()) return it->second;
    std::string key;
    if (!migrationKey(key, nullptr)) return scrambled;
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(scrambled), QByteArray::fromStdString(key),
        QCryptographicHash::Sha256);
    const std::string token = mac.toHex().left(32).toStdString();
    std::string kept;
    if (!(lookup("token", token, kept, nullptr) && kept == plain) &&
        !store(token, "password", plain, label, nullptr))
        return scrambled;
    const std::string reference = std::string(kPrefix) + token;
    movedForms()[form] = reference;
    return reference;
}

} // namespace secrets
