// The frame both song tools share: the command line's archive argument is
// loaded whole, turned into an image (decoded, or the raw bytes), and each
// member the directory walk hands out is written as a ZMD file.
#pragma once

#include "input_file.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Exit statuses as main returns them (a POSIX shell sees 255, 254 and 253).
inline constexpr int song_status_ok = 0;
inline constexpr int song_status_usage = -1;
inline constexpr int song_status_cant_open = -2;
inline constexpr int song_status_failed = -3;

// Printed after each tool's banner text.
inline constexpr std::string_view song_maker_mark = "ripkit";

inline constexpr std::size_t song_image_factor = 5;

// The archive as read and the image the walk reads. In raw mode the image is
// the archive itself.
struct SongSource {
    InputBytes archive;
    ByteBuffer decoded;
    std::size_t decoded_size = 0;
    bool raw = false;

    std::span<const std::uint8_t> image() const {
        return raw ? archive.bytes() : std::span<const std::uint8_t>(decoded.get(), decoded_size);
    }
};

// Prints the banner line: the tool's text, a space, the maker's mark.
void print_song_banner(std::string_view text);

// Loads `path` whole ("-" is standard input; a pipe reads like a file) and,
// unless `raw`, decodes it into a zero-filled image of max(5 * n, decoded
// length) bytes. On failure prints the message and returns the exit status;
// returns song_status_ok on success.
int open_song_source(const char* path, bool raw, SongSource& source);

// Prints a member's line and flushes it, so the log never claims less than
// what is on disk.
void print_song_line(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes signature then body to `file_name` in the current directory through
// the safe writer: a complete file replaces the name, or nothing changes. On
// failure, and for the name of the archive itself, prints "error: can't
// write".
bool write_song_file(const std::string& file_name, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> body, const SongSource& source);

// Prints the damage message if needed and gives the exit status of a walk,
// which an error on stdout turns into song_status_failed if it was ok.
int finish_song_walk(bool damaged, bool write_failed);
