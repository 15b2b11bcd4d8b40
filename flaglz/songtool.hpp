// The frame both song tools share: the command line's archive argument is
// loaded whole, turned into an image (decoded, or the raw bytes), and each
// member the directory walk hands out is written as a ZMD file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// The archive as read and the image the walk reads. In raw mode the image is
// the archive itself.
struct SongSource {
    ByteBuffer archive;
    std::size_t archive_size = 0;
    ByteBuffer decoded;
    std::size_t decoded_size = 0;
    bool raw = false;

    std::span<const std::uint8_t> image() const {
        return raw ? std::span<const std::uint8_t>(archive.get(), archive_size)
                   : std::span<const std::uint8_t>(decoded.get(), decoded_size);
    }
};

// Prints the banner line: the tool's text, a space, the maker's mark.
void print_song_banner(std::string_view text);

// Loads `path` whole and, unless `raw`, decodes it into a zero-filled image of
// max(5 * n, decoded length) bytes. On failure prints the message and returns
// the exit status; returns song_status_ok on success.
int open_song_source(const char* path, bool raw, SongSource& source);

// Writes signature then body to `file_name` in the current directory,
// replacing any file of that name. On failure prints "error: can't write".
bool write_song_file(const std::string& file_name, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> body);

// Prints the damage message if needed and gives the exit status of a walk.
int finish_song_walk(bool damaged, bool write_failed);
