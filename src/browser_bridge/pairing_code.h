#pragma once
// The six-digit pairing code and its record "browser_bridge.json" ({"code":"123456"}).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvu::browser_bridge {

// The record's "code" when the whole file is one JSON object whose "code" is a string of exactly
// six ASCII digits; nullopt in every other case. Logs nothing.
std::optional<std::string> read_pairing_code(const std::filesystem::path& record);

// Six decimal digits drawn from the system CSPRNG without modulo bias (leading zeros kept).
std::string make_pairing_code();

// The stored code, or a fresh one (not written).
std::string load_or_make_pairing_code(const std::filesystem::path& record);

// Writes {"code":code} atomically with mode 0600 unless the record already holds this code;
// creates the folder. Failures are ignored: the pairing goes on, the code is just not kept.
void save_pairing_code(const std::filesystem::path& record, const std::string& code);

}  // namespace corvu::browser_bridge
