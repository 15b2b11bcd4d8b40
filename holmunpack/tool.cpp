// holmunpack: writes every chunk of a chunk archive as a numbered .DAT file
// in the current directory, unpacked where it was packed. It prints nothing
// while it works; its messages are Shift-JIS bytes, as its users expect.
#include "chunks.hpp"
#include "holmunpack.hpp"
#include "input_file.hpp"
#include "output_file.hpp"
#include "runlz.hpp"
#include "tool_args.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;

// The usage line and the out-of-memory line are each followed by an empty line.
constexpr char usage_lines[] = "holmunpack.exe [infile]\n\n";
// "メモリ不足です\n": not enough memory.
constexpr char out_of_memory_lines[] = "\x83\x81\x83\x82\x83\x8A\x95\x73\x91\xAB\x82\xC5\x82\xB7\n\n";
// "%s が存在しません\n": %s does not exist.
constexpr char missing_format[] = "%s \x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\n";
// "%s に書き込めません\n": can't write %s.
constexpr char cant_write_format[] = "%s \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\n";
// "アーカイブが壊れています\n": the archive is damaged.
constexpr char damaged_line[] =
    "\x83\x41\x81\x5B\x83\x4A\x83\x43\x83\x75\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";

// The farthest byte the format can address: the index block's 4 + 65535
// bytes, then the chunk area's 32-bit offsets. Reading stops there.
constexpr std::uint64_t holm_archive_limit = 4 + 65535 + std::uint64_t{0xFFFFFFFF};
static_assert(holm_archive_limit <= std::numeric_limits<std::size_t>::max());

void print_line(const char* text) {
    std::fputs(text, stdout);
    flush_console();
}

void print_usage() {
    print_line(usage_lines);
}

void print_help() {
    print_line("usage: holmunpack [options] <infile>\n"
               "Writes every chunk of a chunk archive as 000.DAT, 001.DAT, ...\n"
               "\n"
               "  -t, --list             list the chunks and check the archive; write nothing\n"
               "  -C, --directory DIR    write the files into DIR (made if it does not exist)\n"
               "  -h, --help             print this help\n"
               "  -V, --version          print the version\n"
               "  --                     end of the options (an archive named -x: -- -x)\n"
               "An archive named - is read from standard input.\n"
               "Its other messages are Japanese, as Shift-JIS bytes; on a UTF-8 terminal read them with\n"
               "  holmunpack -t x.dat | iconv -f SHIFT_JIS -t UTF-8\n"
               "\n"
               "Exit status: 0 every chunk written (or the bare usage line); 1 otherwise.\n"
               "Manual: man holmunpack\n");
}

} // namespace

int run_holmunpack(int argc, char** argv) {
    const RunTable table = build_run_table();
    if (argc < 2) {
        print_usage();
        return finish_console(status_ok, status_failed);
    }
    const ToolArgs args = read_tool_args(argc, argv);
    switch (args.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        print_help();
        return finish_console(status_ok, status_failed);
    case ToolAction::version:
        print_line((std::string("holmunpack ") + archunpack_version + "\n").c_str());
        return finish_console(status_ok, status_failed);
    case ToolAction::unknown_option:
        print_line(("error: unknown option " + args.problem + "\n").c_str());
        print_usage();
        return status_failed;
    case ToolAction::missing_value:
        print_line(("error: " + args.problem + " needs a folder\n").c_str());
        print_usage();
        return status_failed;
    }
    // Options without an archive name: a usage mistake, not the bare request.
    if (args.archive_index >= argc) {
        print_usage();
        return status_failed;
    }
    const char* const path = argv[args.archive_index];

    std::unique_ptr<std::uint8_t[]> decoded(new (std::nothrow) std::uint8_t[chunk_output_bytes]);
    if (!decoded) {
        print_line(out_of_memory_lines);
        return status_failed;
    }

    InputBytes archive;
    const InputRead read = read_whole_input(path, static_cast<std::size_t>(holm_archive_limit), archive);
    if (read == InputRead::out_of_memory) {
        print_line(out_of_memory_lines);
        return status_failed;
    }
    if (read == InputRead::cant_open) {
        std::printf(missing_format, path);
        return status_failed;
    }
    // A listing creates nothing, not even the folder.
    if (!args.list && args.folder && !prepare_output_folder(args.folder)) {
        print_line((std::string("error: can't use folder ") + args.folder + "\n").c_str());
        return status_failed;
    }

    bool write_failed = false;
    const WalkEnd end = extract_chunks(
        table, archive.bytes(), std::span(decoded.get(), chunk_output_bytes), [&](const ChunkFile& chunk) {
            char name[16];
            std::snprintf(name, sizeof name, "%03u.DAT", chunk.index);
            if (args.list) {
                std::printf("%s %zu %s\n", name, chunk.data.size(), chunk.stored ? "stored" : "packed");
                flush_console();
            } else if (!write_member_file(output_path(args.folder, name), {}, chunk.data, archive.identity)) {
                std::printf(cant_write_format, name);
                flush_console();
                write_failed = true;
            }
        });
    if (end == WalkEnd::damaged) print_line(damaged_line);
    const bool failed = end == WalkEnd::damaged || write_failed;
    return finish_console(failed ? status_failed : status_ok, status_failed);
}
