// What the tools say on standard error beside their own output: warnings
// that change no byte, no file and no status, with the tool's name in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A name or path as a message shows it: one line, and nothing a terminal acts on.
std::string shown_name(std::string_view text);
// A word the user typed (a value, a member's name) as a message echoes it:
// as shown_name, cut to a readable length with "..." after it.
std::string echoed(std::string_view text);

// "<tool>: <text>" on standard error, flushed.
void print_notice(std::string_view tool, const std::string& text);

// How many bytes of `body`, a part of `image`, lie at or past `data_size`:
// what it reads of the image's zero fill rather than of the unpacked data.
std::size_t bytes_past_data(std::span<const std::uint8_t> image, std::span<const std::uint8_t> body,
                            std::size_t data_size);

// The warnings for a member that reads `bytes` of zero fill, and for a
// packed stream that stops inside a token.
void warn_past_data(std::string_view tool, std::string_view file_name, std::size_t bytes);
void warn_cut_short(std::string_view tool, std::string_view archive);
