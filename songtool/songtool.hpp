// The frame both song tools share: the options, the archive loaded whole and
// turned into an image (decoded, or the raw bytes), each member the
// directory walk hands out printed and written as a ZMD file, and the exit
// status. A tool gives its texts and its walk; run_song_tool does the rest.
#pragma once

#include "flaglz.hpp"
#include "input_file.hpp"
#include "walk_end.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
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

inline constexpr std::size_t song_image_factor = flaglz_image_factor;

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

// Loads `path` whole ("-" is standard input; a pipe reads like a file). On
// failure prints the message and returns the exit status; returns
// song_status_ok on success.
int load_song_archive(const char* path, bool raw, SongSource& source);

// Unless the source is raw, decodes the archive into a zero-filled image of
// max(5 * n, decoded length) bytes. Prints "error: out of memory" and returns
// song_status_failed when the image can't be had.
int decode_song_image(SongSource& source);

// One member as the walk hands it out: its printed line ("\n" included), the
// plain file name it is written under, and its body inside the image.
struct SongMember {
    std::string line;
    std::string file_name;
    std::span<const std::uint8_t> body;
};

using SongEmit = std::function<void(const SongMember&)>;

struct SongTool {
    std::string_view name;    // "tundraunpack"
    std::string_view banner;  // the banner's text, before the maker's mark
    std::string_view summary; // one line for the help: what the tool writes
    bool raw_mode;            // a second argument means "already unpacked"
    std::span<const std::uint8_t> signature;
    // Walks the image's directory, handing each member to `emit`, in order.
    std::function<WalkEnd(std::span<const std::uint8_t> image, const SongEmit& emit)> walk;
};

// Turns a tool's own walk, which hands out its own kind of song (with a
// file_name and a body), into the frame's, with `line` printing each one.
template <class Song, class Walk, class Line>
auto song_walk(Walk walk, Line line) {
    return [walk, line](std::span<const std::uint8_t> image, const SongEmit& emit) {
        return walk(image, [&](const Song& song) {
            emit(SongMember{line(song), song.file_name, song.body});
        });
    };
}

// The whole main flow of a song tool: banner, options, archive, walk, and
// the exit status as main returns it.
int run_song_tool(const SongTool& tool, int argc, char** argv);
