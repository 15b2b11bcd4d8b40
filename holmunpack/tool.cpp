// holmunpack: writes every chunk of a chunk archive as a numbered .DAT file
// in the current directory, unpacked where it was packed. It prints nothing
// while it works; its messages are Shift-JIS bytes, as its users expect.
#include "chunks.hpp"
#include "holmunpack.hpp"
#include "runlz.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

enum class Read { ok, failed, out_of_memory };

// Reads the rest of `file` into `data`, in pieces, so nothing depends on
// seeking or on the size a file claims.
Read read_all(std::FILE* file, std::vector<std::uint8_t>& data) {
    std::array<std::uint8_t, 65536> piece;
    try {
        for (;;) {
            const std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
            data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
            if (got < piece.size()) return std::ferror(file) ? Read::failed : Read::ok;
        }
    } catch (const std::bad_alloc&) {
        return Read::out_of_memory;
    }
}

bool write_chunk_file(const char* name, std::span<const std::uint8_t> data) {
    FileHandle file(std::fopen(name, "wb"));
    if (!file) return false;
    const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    // The destructor can't report a failed close, so close here and check it.
    return std::fclose(file.release()) == 0 && written;
}

} // namespace

int run_holmunpack(int argc, char** argv) {
    const RunTable table = build_run_table();
    if (argc < 2) {
        std::puts(usage_line);
        return status_ok;
    }
    std::unique_ptr<std::uint8_t[]> decoded(new (std::nothrow) std::uint8_t[chunk_output_bytes]);
    if (!decoded) {
        std::puts(out_of_memory_line);
        return status_failed;
    }

    std::error_code ec;
    FileHandle archive(std::filesystem::is_directory(argv[1], ec) ? nullptr : std::fopen(argv[1], "rb"));
    std::vector<std::uint8_t> bytes;
    const Read read = archive ? read_all(archive.get(), bytes) : Read::failed;
    if (read == Read::out_of_memory) {
        std::puts(out_of_memory_line);
        return status_failed;
    }
    if (read == Read::failed) {
        std::printf(missing_format, argv[1]);
        return status_failed;
    }

    bool write_failed = false;
    const bool damaged = extract_chunks(table, bytes, std::span(decoded.get(), chunk_output_bytes),
                                        [&](const ChunkFile& chunk) {
                                            char name[16];
                                            std::snprintf(name, sizeof name, "%03u.DAT", chunk.index);
                                            if (!write_chunk_file(name, chunk.data)) {
                                                std::printf(cant_write_format, name);
                                                write_failed = true;
                                            }
                                        });
    if (damaged) std::fputs(damaged_line, stdout);
    return damaged || write_failed ? status_failed : status_ok;
}
