// Names in the user's own script: the bytes an archive holds in a legacy
// character set (Shift-JIS, for these games) turned into UTF-8 and back, and
// a UTF-8 name as the console shows it. Linux and the web page: the C
// library's iconv; Windows: its own code page conversions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The character set a user names (-O CP932, SHIFT_JIS, ...) as this host
// knows it; nullopt when it has no such set.
std::optional<std::string> charset_of(std::string_view name);

// `bytes` in `charset` as UTF-8; nullopt when they are not valid there.
std::optional<std::string> decode_to_utf8(const std::string& charset, std::string_view bytes);

// The other way; nullopt when `text` is not valid UTF-8 or has a character
// `charset` lacks.
std::optional<std::string> encode_from_utf8(const std::string& charset, std::string_view text);

// UTF-8 as the console shows it: in the locale's encoding (Linux), the
// console's code page (Windows); the UTF-8 itself where that can't hold it.
std::string utf8_for_console(const std::string& text);

// A name as the program got it on its command line (the system's ANSI code
// page on Windows, the bytes as they are elsewhere) as UTF-8.
std::string command_line_to_utf8(const std::string& text);

// Every byte of 0x80 and up, and every control byte, as \xNN: for a message
// about bytes that are no text.
std::string escaped_bytes(std::string_view bytes);
