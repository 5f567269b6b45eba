#pragma once
// What the client reads back from RustDesk: its configuration files and the output
// of its ID query.
#include <string>
#include <string_view>

namespace tervan::rustdesk {

// (?m)^key_confirmed = true
bool keyConfirmed(std::string_view toml);
// (?m)^password = '[^']+'
bool passwordSet(std::string_view toml);
// Whether a line, trimmed of white space, is exactly an ID: 6 to 12 ASCII digits.
bool isIDLine(std::string_view line);
// The first line that is exactly an ID; when no line is, the leftmost \b\d{6,12}\b
// (ASCII classes); else empty.
std::string parseID(std::string_view out);
// Whether dir's RustDesk2.toml contains the relay between apostrophes; false when
// the file cannot be read.
bool hasRelay(const std::string& dir, std::string_view relay);
// Whether dir may hold our configuration, for cleanup: the relay is there, or the file
// is there but tells nothing (cannot be read, or is empty or all zero bytes, as a file
// whose data a power cut lost reads back). False when it (or dir) does not exist, or
// holds text without the relay.
bool markedOurs(const std::string& dir, std::string_view relay);

}  // namespace tervan::rustdesk
