// Options, loading, image and member output for the song tools. Every
// message goes to stdout, as the tools' users have always read them there.
#include "songtool.hpp"

#include "flaglz.hpp"
#include "output_file.hpp"
#include "tool_args.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif
#include <limits>

namespace {

// The image is five times the archive; nothing may make that overflow.
constexpr std::size_t song_archive_limit = std::numeric_limits<std::size_t>::max() / song_image_factor;

// Every line is flushed as it is printed, so the log never claims less than
// what is on disk.
void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    flush_console();
}

void print_usage(const SongTool& tool) {
    print_line("usage: " + std::string(tool.name) + " <filename>\n");
}

void print_help(const SongTool& tool) {
    const std::string name(tool.name);
    std::string help = "usage: " + name + " [options] <filename>\n";
    if (tool.raw_mode)
        help += "       " + name + " [options] <filename> <any>   the archive is already unpacked\n";
    help += std::string(tool.summary) +
            "\n"
            "\n"
            "  -t, --list             list the songs and check the archive; write nothing\n"
            "  -C, --directory DIR    write the files into DIR (made if it does not exist)\n"
            "  -h, --help             print this help\n"
            "  -V, --version          print the version\n"
            "  --                     end of the options (an archive named -x: -- -x)\n"
            "An archive named - is read from standard input.\n"
            "\n"
            "Exit status: 0 every song written; 255 (-1) usage or an unknown option;\n"
            "254 (-2) the archive can't be opened or DIR can't be used; 253 (-3) a file\n"
            "can't be written, the archive is damaged, memory ran out or stdout failed.\n"
            "Manual: man " +
            name + "\n";
    print_line(help);
}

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

void print_out_of_memory() {
    print_line("error: out of memory\n");
}

} // namespace

int load_song_archive(const char* path, bool raw, SongSource& source) {
    switch (read_whole_input(path, song_archive_limit, source.archive)) {
    case InputRead::ok:
        break;
    case InputRead::cant_open:
        print_line("error: can't open " + std::string(path) + "\n");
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
    return song_status_ok;
}

int decode_song_image(SongSource& source) {
    if (source.raw) return song_status_ok;
    // One pass through the 5 * n image; only an archive packed tighter than
    // 5:1 has its rest counted, then the image grows to hold it all, zero
    // past the data, and the decode goes on from where it stopped. calloc
    // keeps untouched zero pages free.
    const std::span<const std::uint8_t> archive = source.archive.bytes();
    source.decoded_size = song_image_factor * source.archive.size;
    source.decoded = allocate_bytes(source.decoded_size, true);
    if (!source.decoded) {
        print_out_of_memory();
        return song_status_failed;
    }
    advise_huge_pages(source.decoded.get(), source.decoded_size);
    FlaglzCursor at;
    if (flaglz_decode_from(archive, {source.decoded.get(), source.decoded_size}, at) == FlaglzStop::ended)
        return song_status_ok;
    const std::size_t decoded_length = flaglz_decoded_size(archive, at);
    auto* grown = static_cast<std::uint8_t*>(std::realloc(source.decoded.get(), decoded_length));
    if (!grown) {
        print_out_of_memory();
        return song_status_failed;
    }
    static_cast<void>(source.decoded.release());
    source.decoded.reset(grown);
    advise_huge_pages(grown, decoded_length);
    std::memset(grown + source.decoded_size, 0, decoded_length - source.decoded_size);
    source.decoded_size = decoded_length;
    flaglz_decode_from(archive, {grown, decoded_length}, at);
    return song_status_ok;
}

int run_song_tool(const SongTool& tool, int argc, char** argv) {
    print_line(std::string(tool.banner) + " " + std::string(song_maker_mark) + "\n");
    const ToolArgs args = read_tool_args(argc, argv);
    switch (args.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        print_help(tool);
        return finish_console(song_status_ok, song_status_failed);
    case ToolAction::version:
        print_line(std::string(tool.name) + " " + archunpack_version + "\n");
        return finish_console(song_status_ok, song_status_failed);
    case ToolAction::unknown_option:
        print_line("error: unknown option " + args.problem + "\n");
        print_usage(tool);
        return song_status_usage;
    case ToolAction::missing_value:
        print_line("error: " + args.problem + " needs a folder\n");
        print_usage(tool);
        return song_status_usage;
    }
    if (args.archive_index >= argc) {
        print_usage(tool);
        return song_status_usage;
    }

    SongSource source;
    const bool raw = tool.raw_mode && argc - args.archive_index >= 2;
    if (const int status = load_song_archive(argv[args.archive_index], raw, source); status != song_status_ok)
        return status;
    if (const int status = decode_song_image(source); status != song_status_ok) return status;
    // A listing creates nothing, not even the folder.
    if (!args.list && args.folder && !prepare_output_folder(args.folder)) {
        print_line("error: can't use folder " + std::string(args.folder) + "\n");
        return song_status_cant_open;
    }

    bool write_failed = false;
    const WalkEnd end = tool.walk(source.image(), [&](const SongMember& member) {
        print_line(member.line);
        if (args.list) return;
        if (!write_member_file(output_path(args.folder, member.file_name), tool.signature, member.body,
                               source.archive.identity)) {
            print_line("error: can't write " + member.file_name + "\n");
            write_failed = true;
        }
    });
    if (end == WalkEnd::damaged) print_line("error: damaged archive\n");
    const bool failed = end == WalkEnd::damaged || write_failed;
    return finish_console(failed ? song_status_failed : song_status_ok, song_status_failed);
}
