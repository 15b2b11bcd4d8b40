#include "songtool/song_tool.hpp"

#include "flaglz/flaglz.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// The image is five times the archive; nothing may make that overflow.
constexpr std::size_t song_archive_limit = std::numeric_limits<std::size_t>::max() / flaglz_image_factor;

// A large image is written front to back once: on Linux, huge pages cut the
// page faults of that first touch (a quarter to a third of the tool's time).
// Only a hint, which changes no byte. It covers whole pages, the allocator's
// header page included, so the mapping stays one piece that realloc can
// still move without copying.
void advise_huge_pages([[maybe_unused]] std::uint8_t* area, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
    constexpr std::uintptr_t page = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(area) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(area) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

} // namespace

int run_song_tool(const SongToolRow& row, int argc, char** argv) {
    const std::string name(row.name);
    const std::string banner = std::string(row.banner_text) + " ripkit\n";
    const std::string usage = "usage: " + name + " <filename>\n";
    const std::string help_tail =
        "An archive named - is read from standard input.\n"
        "\n"
        "Exit status: 0 every song written; 255 (-1) usage or an unknown option;\n"
        "254 (-2) the archive can't be opened or DIR can't be used; 253 (-3) a file\n"
        "can't be written, the archive is damaged, memory ran out or stdout failed.\n"
        "Manual: man " +
        name + "\n";
    const ExtractorTool tool{
        .name = row.name,
        .banner = banner,
        .usage = usage,
        .list_help = "list the songs and check the archive; write nothing",
        .own_options = row.own_options,
        .help_head = row.help_head,
        .help_tail = help_tail,
        .status = {.ok = 0, .bare = -1, .usage = -1, .cant_open = -2, .failed = -3, .out_of_memory = -3},
        .cant_open = [](const char* path) { return "error: can't open " + std::string(path) + "\n"; },
        .out_of_memory = "error: out of memory\n",
        .cant_write = [](const std::string& file_name) { return "error: can't write " + file_name + "\n"; },
        .damaged = "error: damaged archive\n",
        .lines_when_writing = true,
        .raw_mode = row.raw_mode,
        .prepare = row.prepare,
        .load = load_song_image,
        .walk = row.walk,
    };
    return run_extractor(tool, argc, argv);
}

LoadEnd load_song_image(const char* path, ExtractSource& source) {
    const LoadEnd read = read_song_archive(path, source);
    return read == LoadEnd::ok ? decode_song_image(source) : read;
}

LoadEnd read_song_archive(const char* path, ExtractSource& source) {
    switch (read_whole_input(path, song_archive_limit, source.archive)) {
    case InputRead::ok:
        break;
    case InputRead::cant_open:
        return LoadEnd::cant_open;
    case InputRead::out_of_memory:
        return LoadEnd::out_of_memory;
    }
    // An input as long as the limit may go on; its image could not be held.
    if (source.archive.size == song_archive_limit) return LoadEnd::out_of_memory;
    return LoadEnd::ok;
}

LoadEnd decode_song_image(ExtractSource& source) {
    if (source.raw) return LoadEnd::ok;
    SongImage image;
    if (!decode_to_song_image(source.archive.bytes(), image)) return LoadEnd::out_of_memory;
    source.area = std::move(image.bytes);
    source.area_size = image.size;
    source.data_size = image.data_size;
    source.cut_short = image.cut_short;
    return LoadEnd::ok;
}

bool decode_to_song_image(std::span<const std::uint8_t> archive, SongImage& image) {
    if (archive.size() > song_archive_limit) return false;
    // calloc keeps untouched zero pages free.
    image.size = flaglz_image_factor * archive.size();
    image.bytes = allocate_bytes(image.size, true);
    if (!image.bytes) return false;
    advise_huge_pages(image.bytes.get(), image.size);
    FlaglzCursor at;
    FlaglzStop stop = flaglz_decode_from(archive, {image.bytes.get(), image.size}, at);
    if (stop != FlaglzStop::needs_room) {
        image.data_size = at.out_pos;
        image.cut_short = stop == FlaglzStop::cut_short;
        return true;
    }
    // Packed tighter than 5:1: the image grows by half at a time and the
    // decode goes on from where it stopped, with no pass to count the rest
    // first. Where memory can't hold the next step, it grows by just what is
    // left, counted. The image ends at the data: no zero fill past it.
    while (stop == FlaglzStop::needs_room) {
        std::size_t wanted = image.size / 2 > SIZE_MAX - image.size ? SIZE_MAX : image.size + image.size / 2;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(image.bytes.get(), wanted));
        if (!grown) {
            wanted = flaglz_decoded_size(archive, at);
            grown = static_cast<std::uint8_t*>(std::realloc(image.bytes.get(), wanted));
            if (!grown) return false;
        }
        static_cast<void>(image.bytes.release());
        image.bytes.reset(grown);
        advise_huge_pages(grown, wanted);
        // Zero, as the first image was: the decoder's wide copies may read
        // bytes past what it has written, and must find what it always found.
        std::memset(grown + image.size, 0, wanted - image.size);
        image.size = wanted;
        stop = flaglz_decode_from(archive, {image.bytes.get(), image.size}, at);
    }
    // Past 5 * n the image is the data, as long as it is.
    const std::size_t fitted_size = std::max(flaglz_image_factor * archive.size(), at.out_pos);
    if (image.size > fitted_size) {
        if (auto* fitted = static_cast<std::uint8_t*>(std::realloc(image.bytes.get(), fitted_size))) {
            static_cast<void>(image.bytes.release());
            image.bytes.reset(fitted);
        }
        image.size = fitted_size;
    }
    image.data_size = at.out_pos;
    image.cut_short = stop == FlaglzStop::cut_short;
    return true;
}
