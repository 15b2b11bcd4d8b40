/*
 * Builds the messages for standard error. The warnings pass names through shown_name and end in
 * print_notice, the one place that writes. bytes_past_data only compares addresses and sizes and
 * prints nothing.
 */
#include "frame/notices.hpp"

#include <algorithm>
#include <cstdio>

std::string shown_name(std::string_view text) {
    std::string line(text);
    // The cast matters where char is signed: bytes from 0x80 up would be negative, and UTF-8 names
    // would turn into question marks.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return line;
}

std::string echoed(std::string_view text) {
    constexpr std::size_t most = 64;
    if (text.size() <= most) return shown_name(text);
    // Cut where a character starts, so a UTF-8 name is not left with half of one.
    std::size_t cut = most;
    // With a three-byte character at bytes 63 to 65, text[64] is a continuation byte, so cut steps
    // back to 63.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return shown_name(text.substr(0, cut)) + "...";
}

void print_notice(std::string_view tool, const std::string& text) {
    std::fputs((std::string(tool) + ": " + text).c_str(), stderr);
    std::fflush(stderr);
}

std::size_t bytes_past_data(std::span<const std::uint8_t> image, std::span<const std::uint8_t> body,
                            std::size_t data_size) {
    if (body.empty()) return 0;
    const auto base = reinterpret_cast<std::uintptr_t>(image.data());
    const auto start = reinterpret_cast<std::uintptr_t>(body.data());
    // Tested in this order so that neither subtraction wraps; a body not wholly inside the image
    // counts as 0.
    if (start < base || start - base > image.size() || body.size() > image.size() - (start - base)) return 0;
    const std::size_t end = static_cast<std::size_t>(start - base) + body.size();
    if (end <= data_size) return 0;
    // With data_size 60, a body at 50 of 20 bytes ends at 70 and gives 70 - 60 = 10.
    return end - std::max(static_cast<std::size_t>(start - base), data_size);
}

void warn_past_data(std::string_view tool, std::string_view file_name, std::size_t bytes) {
    print_notice(tool,
                 "warning: " + shown_name(file_name) + ": its last " + std::to_string(bytes) +
                     " bytes lie past the unpacked data and read as zeros; the archive may be cut short\n");
}

void warn_cut_short(std::string_view tool, std::string_view archive) {
    print_notice(tool, "warning: " + shown_name(archive) +
                           ": the packed data stops inside a token; the archive is cut short\n");
}
