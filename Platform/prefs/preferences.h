// Application preferences: a file-backed key/value store.
//
// The file is $ZORL_PREFS when set, otherwise
// $XDG_CONFIG_HOME/transport-decoder/preferences (~/.config/... when
// XDG_CONFIG_HOME is unset). Values are cached in memory; writes are kept
// until PreferencesAppSynchronize, which merges them into what is on disk
// under an exclusive file lock (so two processes never lose each other's
// keys) and replaces the file through a temporary file and a rename, so the
// file is never left half written. A symbolic link at the path stays a link:
// the file it leads to is the one replaced. A path (or lock file) that is
// not a regular file - a FIFO, a device, a folder - is refused with one
// message on standard error; the values then live in memory only, starting
// from the callers' defaults. A settings file its user may not write (made
// read-only) is read but never replaced: one message, the values written
// live in memory only. Every call is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorl::platform {

// The file the store uses now (read from the environment at each call, so a
// test that points ZORL_PREFS elsewhere gets a fresh store).
std::string PreferencesPath();

// The value stored under the key, or nothing when the key is absent.
std::optional<std::string> PreferencesCopyAppValue(std::string_view key);

// Stores the value in memory; PreferencesAppSynchronize puts it on disk.
void PreferencesSetAppValue(std::string_view key, std::string_view value);

// Writes the pending values to the file and reloads the file's contents.
// Returns false (after a message on standard error) when the file cannot be
// written; the pending values are kept for the next attempt, except on a
// refused path, where nothing is ever written.
bool PreferencesAppSynchronize();

// The same when values are pending; otherwise does nothing (no reload).
bool PreferencesWritePending();

// Test hook: called when the settings file's new contents are written and
// about to be flushed (the stand-in for a slow disk); null turns it off.
void SetPreferencesFlushHookForTest(void (*hook)());

}  // namespace zorl::platform
