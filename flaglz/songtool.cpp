// Loading, image and member output for the song tools. Every failure here is
// reported on stdout, as the tools' users have always read them there.
#include "songtool.hpp"

#include "flaglz.hpp"
#include "output_file.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace {

// The image is five times the archive; nothing may make that overflow.
constexpr std::size_t song_archive_limit = std::numeric_limits<std::size_t>::max() / song_image_factor;

void print_out_of_memory() {
    std::printf("error: out of memory\n");
    flush_console();
}

} // namespace

void print_song_banner(std::string_view text) {
    std::printf("%.*s %.*s\n", static_cast<int>(text.size()), text.data(),
                static_cast<int>(song_maker_mark.size()), song_maker_mark.data());
    flush_console();
}

int open_song_source(const char* path, bool raw, SongSource& source) {
    switch (read_whole_input(path, song_archive_limit, source.archive)) {
    case InputRead::ok:
        break;
    case InputRead::cant_open:
        std::printf("error: can't open %s\n", path);
        flush_console();
        return song_status_cant_open;
    case InputRead::out_of_memory:
        print_out_of_memory();
        return song_status_failed;
    }
    // An input as long as the limit may go on; its image could not be held.
    if (source.archive.size == song_archive_limit) {
        print_out_of_memory();
        return song_status_failed;
    }
    source.raw = raw;
    if (raw) return song_status_ok;

    // An archive packed tighter than 5:1 gets an image as long as its decoded
    // data, so no tail is lost; calloc keeps untouched zero pages free.
    const std::span<const std::uint8_t> archive = source.archive.bytes();
    const std::size_t decoded_length = flaglz_decoded_size(archive);
    source.decoded_size = std::max(song_image_factor * source.archive.size, decoded_length);
    source.decoded = allocate_bytes(source.decoded_size, true);
    if (!source.decoded) {
        print_out_of_memory();
        return song_status_failed;
    }
    std::size_t written = 0;
    flaglz_decode(archive, std::span<std::uint8_t>(source.decoded.get(), source.decoded_size), written);
    return song_status_ok;
}

void print_song_line(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    flush_console();
}

bool write_song_file(const std::string& file_name, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> body, const SongSource& source) {
    const bool ok = write_member_file(file_name, signature, body, source.archive.identity);
    if (!ok) print_song_line("error: can't write %s\n", file_name.c_str());
    return ok;
}

int finish_song_walk(bool damaged, bool write_failed) {
    if (damaged) print_song_line("error: damaged archive\n");
    return finish_console(damaged || write_failed ? song_status_failed : song_status_ok, song_status_failed);
}
