// holmpack: builds a chunk archive from files, the way back for what
// holmunpack writes. Chunk k is file k: a file that begins "hcg4" or "CCG4"
// is stored as it is, any other is packed with the run-table scheme.
#include "holmpack.hpp"

#include "chunks.hpp"
#include "packer.hpp"
#include "runlz.hpp"

#include <cstring>

namespace {

constexpr char usage_line[] = "usage: holmpack <archive> <file>...\n";
constexpr char help_text[] =
    "usage: holmpack [options] <archive> <file>...\n"
    "Builds a chunk archive from files, chunk k from file k (254 at most). A file that\n"
    "begins hcg4 or CCG4 is stored as it is; any other is packed (65536 bytes at most).\n"
    "\n"
    "  -h, --help       print this help\n"
    "  -V, --version    print the version\n"
    "  --               end of the options\n"
    "\n"
    "Exit status: 0 the archive was written; 1 it was not (the message says why).\n"
    "Manual: man holmpack\n";

// The index holds one more offset than chunks, then the 0 that ends it,
// all decoded within the reader's 1024 bytes.
constexpr std::size_t chunk_max = chunk_index_offsets - 2;

bool is_stored(std::span<const std::uint8_t> file) {
    return file.size() >= chunk_signature_bytes &&
           (std::memcmp(file.data(), "hcg4", chunk_signature_bytes) == 0 ||
            std::memcmp(file.data(), "CCG4", chunk_signature_bytes) == 0);
}

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

} // namespace

int run_holmpack(int argc, char** argv) {
    const PackArgs args = read_pack_args(argc, argv, {});
    int status = pack_status_ok;
    if (!pack_args_ok(args, "holmpack", usage_line, help_text, status)) return status;
    if (args.files.size() > chunk_max)
        return pack_refuse(args.files[chunk_max], "too many chunks (254 at most)");

    std::vector<std::uint8_t> area;
    std::vector<std::uint8_t> offsets;
    // Note: a first offset of 0 followed by 0 would end the index at once; a
    // chunk is never empty (a packed one has at least its header), so the
    // second offset is never 0.
    append_le32(offsets, 0);
    for (const char* file : args.files) {
        InputBytes input;
        if (!pack_load(file, input)) return pack_status_failed;
        const std::span<const std::uint8_t> bytes = input.bytes();
        if (is_stored(bytes)) {
            area.insert(area.end(), bytes.begin(), bytes.end());
        } else {
            std::vector<std::uint8_t> block;
            if (bytes.size() > chunk_output_bytes || !runlz_encode(bytes, block))
                return pack_refuse(file,
                                   "too big to pack (65536 bytes at most, and a packed block of 64 KiB)");
            area.insert(area.end(), block.begin(), block.end());
        }
        if (area.size() > 0xFFFFFFFFu) return pack_refuse(file, "the chunk area would pass 4 GiB");
        append_le32(offsets, static_cast<std::uint32_t>(area.size()));
    }
    append_le32(offsets, 0);

    std::vector<std::uint8_t> archive;
    if (!runlz_encode(offsets, archive)) return pack_refuse(args.archive, "can't write");
    archive.insert(archive.end(), area.begin(), area.end());
    return pack_write(args.archive, archive);
}
