// holmunpack: writes every chunk of a chunk archive as a numbered .DAT file
// in the current directory, unpacked where it was packed. It prints nothing
// while it works; its messages are Shift-JIS bytes, as its users expect.
#include "chunks.hpp"
#include "holmunpack.hpp"
#include "input_file.hpp"
#include "output_file.hpp"
#include "runlz.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;

constexpr char usage_line[] = "holmunpack.exe [infile]\n";
// "メモリ不足です\n": not enough memory.
constexpr char out_of_memory_line[] = "\x83\x81\x83\x82\x83\x8A\x95\x73\x91\xAB\x82\xC5\x82\xB7\n";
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

} // namespace

int run_holmunpack(int argc, char** argv) {
    const RunTable table = build_run_table();
    if (argc < 2) {
        // puts adds a newline of its own: the usage line is followed by an empty one.
        std::puts(usage_line);
        return finish_console(status_ok, status_failed);
    }
    std::unique_ptr<std::uint8_t[]> decoded(new (std::nothrow) std::uint8_t[chunk_output_bytes]);
    if (!decoded) {
        std::puts(out_of_memory_line);
        return status_failed;
    }

    InputBytes archive;
    const InputRead read = read_whole_input(argv[1], static_cast<std::size_t>(holm_archive_limit), archive);
    if (read == InputRead::out_of_memory) {
        std::puts(out_of_memory_line);
        return status_failed;
    }
    if (read == InputRead::cant_open) {
        std::printf(missing_format, argv[1]);
        return status_failed;
    }

    bool write_failed = false;
    const bool damaged = extract_chunks(table, archive.bytes(), std::span(decoded.get(), chunk_output_bytes),
                                        [&](const ChunkFile& chunk) {
                                            char name[16];
                                            std::snprintf(name, sizeof name, "%03u.DAT", chunk.index);
                                            if (!write_member_file(name, {}, chunk.data, archive.identity)) {
                                                std::printf(cant_write_format, name);
                                                flush_console();
                                                write_failed = true;
                                            }
                                        });
    if (damaged) print_line(damaged_line);
    return finish_console(damaged || write_failed ? status_failed : status_ok, status_failed);
}
