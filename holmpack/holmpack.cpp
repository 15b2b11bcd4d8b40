// holmpack: builds a chunk archive from files, the way back for what
// holmunpack writes. Chunk k is file k: a file that begins "hcg4" or "CCG4"
// is stored as it is, any other is packed with the run-table scheme.
#include "holmpack.hpp"

#include "chunk_format.hpp"
#include "packer.hpp"
#include "runlz.hpp"

namespace {

constexpr OptionRow options[] = {option_help, option_version, packer_end_row};

const PackerTool tool{
    .name = "holmpack",
    .usage = "usage: holmpack <archive> <file>...\n",
    .options = options,
    .help_column = 19,
    .help_head = "usage: holmpack [options] <archive> <file>...\n"
                 "Builds a chunk archive from files, chunk k from file k (254 at most). A file that\n"
                 "begins hcg4 or CCG4 is stored as it is; any other is packed (65536 bytes at most).\n"
                 "\n",
};

} // namespace

int run_holmpack(int argc, char** argv) {
    PackerArgs args;
    int status = pack_status_ok;
    if (!read_packer_args(tool, argc, argv, args, status)) return status;
    if (args.files.size() > chunk_count_max)
        return pack_refuse(args.files[chunk_count_max], "too many chunks (254 at most)");

    std::vector<InputBytes> inputs(args.files.size());
    std::vector<std::vector<std::uint8_t>> blocks(args.files.size());
    std::vector<std::span<const std::uint8_t>> chunks(args.files.size());
    for (std::size_t k = 0; k < args.files.size(); ++k) {
        const char* file = args.files[k];
        if (!pack_load(file, inputs[k])) return pack_status_failed;
        chunks[k] = inputs[k].bytes();
        if (is_stored_chunk(chunks[k])) continue;
        if (chunks[k].size() > chunk_output_bytes || !runlz_encode(chunks[k], blocks[k]))
            return pack_refuse(file, "too big to pack (65536 bytes at most, and a packed block of 64 KiB)");
        chunks[k] = blocks[k];
        inputs[k] = {}; // packed: the file itself is no longer needed
    }
    std::vector<std::uint8_t> archive;
    std::size_t bad = 0;
    std::string why;
    if (!chunk_build_archive(chunks, archive, bad, why)) return pack_refuse(args.files[bad], why);
    return pack_write(args.archive, archive);
}
