// The user's settings file and the administrator's policy file: the Mark-of-the-Web choice and
// the default size of the recovery record. The policy wins over the user.
#pragma once

#include <filesystem>
#include <string>

namespace vorn {

// "/etc/avelor/policy.conf"
extern const char* const kPolicyPath;

// $XDG_CONFIG_HOME/Avelor, else $HOME/.config/Avelor, else .config/Avelor below the current folder.
std::filesystem::path SettingsFolder();

// Points the policy reads at another file (tests); the fixed path is used until it is called.
void SetPolicyPath(const std::filesystem::path& path);

// The value of the first line "name=value" of the policy file, trimmed of spaces and tabs.
bool PolicyText(const char* name, std::string* value);
// The same, when the whole value is a decimal number; values beyond 32 bits read as the
// largest 32-bit number.
bool PolicyNumber(const char* name, unsigned* value);
// -1 when the policy sets no number for "MarkOfTheWeb", else 1 for non-zero and 0 for zero.
int MarkOfTheWebPolicy();
// The policy's choice when it makes one, else `wanted`.
bool MarkOfTheWeb(bool wanted);

// The user's Mark-of-the-Web choice: off only for the exact value "0".
bool MarkOfTheWebDefault();
// The default recovery percentage, 0..100: the policy's when it sets one, else the user's.
int RecoveryDefault();
// Stores the user's default recovery percentage; whether the file could be written.
bool SetRecoveryDefault(int percent);

}  // namespace vorn
