#pragma once

// Passwords of the settings. Where the desktop's secret store (a Secret Service on the session
// bus) runs, the password is kept there and the setting holds only a reference to it
// ("secret-store:" and a token). Without one the setting holds the scrambled form, in the settings
// store that only its owner can read. Settings of the older forms (scrambled, or typed in plain)
// still read, and Migrate moves them into the secret store once one runs.

#include <string>
#include <string_view>

namespace secrets {

// True while a Secret Service owns its name on the session bus. Nothing is started for it.
bool ServiceRuns();

// True for a stored form that refers into the secret store.
bool IsReference(std::string_view stored);

// The password of a stored form: looked up for a reference, unscrambled for the scrambled form,
// plain text as it is. A reference that cannot be looked up gives "" and the reason in *error.
std::string Reveal(std::string_view stored, std::string* error = nullptr);

// The stored form for a new password: a fresh reference where the secret store runs and took it
// (under the label the user sees there), else the scrambled form. "" for an empty password.
std::string Keep(std::string_view plain, const std::string& label);

// The stored form that replaces an older one: where the secret store runs, a reference to the
// same password (the same one for the same older form, so moving it twice adds nothing); else
// the scrambled form. A reference, and an empty text, stay as they are.
std::string Migrate(std::string_view stored, const std::string& label);

} // namespace secrets
