#pragma once
// The six-digit pairing code and its record "browser_bridge.json":
// {"code":"123456"} before any pairing, {"code":"654321","link":"<sha256 hex>"} after one.
//
// A code is spent by the pairing it makes: the record then holds a fresh, unused code for the
// next pairing and the SHA-256 of the link key the paired extension was given. The paired browser
// comes back with that key, never with a code, so codes a stranger guesses cannot shut it out.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvu::browser_bridge {

// The record's "code" when the whole file is one JSON object whose "code" is a string of exactly
// six ASCII digits; nullopt in every other case. Logs nothing.
std::optional<std::string> read_pairing_code(const std::filesystem::path& record);

// The record's "link": 64 lower-case hex digits (the SHA-256 of the paired extension's key);
// nullopt when there is none or it has another form.
std::optional<std::string> read_link_digest(const std::filesystem::path& record);

// Six decimal digits drawn from the system CSPRNG without modulo bias (leading zeros kept).
std::string make_pairing_code();

// The stored code, or a fresh one (not written).
std::string load_or_make_pairing_code(const std::filesystem::path& record);

// Writes {"code":code} atomically with mode 0600 unless the record already holds this code and no
// link; creates the folder. Failures are ignored: the pairing goes on, the code is just not kept.
void save_pairing_code(const std::filesystem::path& record, const std::string& code);

// A new link key: 32 bytes from the system CSPRNG as 64 lower-case hex digits.
std::string make_link_key();
// SHA-256 of the key's text, as 64 lower-case hex digits.
std::string link_digest(std::string_view key);
// Whether `key` hashes to `digest`, compared in constant time.
bool link_key_matches(std::string_view key, std::string_view digest);

// Writes {"code":next_code,"link":digest} atomically with mode 0600 (failures ignored, as above).
void save_pairing_link(const std::filesystem::path& record, const std::string& next_code, const std::string& digest);

}  // namespace corvu::browser_bridge
