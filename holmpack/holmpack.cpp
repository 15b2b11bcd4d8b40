// holmpack: builds a chunk archive from files, the way back for what
// holmunpack writes. Chunk k is file k: a file that begins "hcg4" or "CCG4"
// is stored as it is, any other is packed with the run-table scheme. With
// --update, each file replaces the chunk holmunpack writes under its name,
// and every other chunk is copied byte for byte.
#include "holmpack/holmpack.hpp"

#include "common/frame/packer.hpp"
#include "holmunpack/chunk_format.hpp"
#include "holmunpack/runlz.hpp"

namespace {

constexpr OptionRow options[] = {option_update, option_output,  option_force,
                                 option_help,   option_version, packer_end_row};

const RunTable& run_table() {
    static const RunTable table = build_run_table();
    return table;
}

// A chunk as the chunk area holds it: the file itself when it is stored,
// else its packed block. A file to be packed is read no further than one
// byte past what a chunk can hold.
int load_chunk(const PackJob&, const char* file, std::vector<std::uint8_t>& chunk) {
    InputBytes input;
    const auto limit_for = [](std::span<const std::uint8_t> start) {
        if (start.size() >= chunk_signature_bytes && is_stored_chunk(start))
            return input_limit(std::uint64_t{0xFFFFFFFF} + 1);
        return chunk_output_bytes + 1;
    };
    if (const int status = pack_load(file, input, limit_for); status != pack_status_ok) return status;
    // The files are packed one after the other, all in one scratch.
    static RunlzScratch scratch;
    if (!chunk_of_file(input.bytes(), chunk, scratch)) return pack_refuse(file, chunk_too_big_reason);
    return pack_status_ok;
}

int create(PackJob& job, std::vector<std::uint8_t>& archive) {
    if (job.files.size() > chunk_count_max)
        return pack_refuse(job.files[chunk_count_max], chunk_too_many_reason);
    std::vector<std::vector<std::uint8_t>> chunks(job.files.size());
    for (std::size_t k = 0; k < job.files.size(); ++k)
        if (const int status = load_chunk(job, job.files[k], chunks[k]); status != pack_status_ok)
            return status;
    const std::vector<std::span<const std::uint8_t>> spans(chunks.begin(), chunks.end());
    std::size_t bad = 0;
    std::string why;
    if (!chunk_build_archive(spans, archive, bad, why)) return pack_refuse(job.files[bad], why);
    return pack_status_ok;
}

UpdateEnd update(const PackJob&, std::span<const std::uint8_t> archive, std::size_t,
                 const ReplacementFor& replacement, std::vector<std::uint8_t>& updated, std::string& why) {
    return chunk_update_archive(run_table(), archive, replacement, updated, why);
}

WalkEnd members(const PackJob&, std::span<const std::uint8_t> archive, const PackMemberWalk& each) {
    std::vector<std::uint8_t> area(chunk_output_bytes);
    return extract_chunks(run_table(), archive, area,
                          [&](const ChunkFile& chunk) { each(chunk_file_name(chunk.index), chunk.data); });
}

// A ZMD song, in either song format, is never a chunk archive to replace.
constexpr std::uint8_t zmd_prefix[] = {0x10, 'Z', 'm', 'u', 'S', 'i'};

const PackerTool tool{
    .name = "holmpack",
    .usage = "usage: holmpack [-f] <archive> <file>...\n"
             "       holmpack --update [-f] [-o <file>] <archive> <file>...\n",
    .options = options,
    .help_head = "usage: holmpack [options] <archive> <file>...\n"
                 "Builds a chunk archive from files, chunk k from file k (254 at most). A file that\n"
                 "begins hcg4 or CCG4 is stored as it is; any other is packed (65536 bytes at most).\n"
                 "With --update, each file replaces the chunk holmunpack writes under its name\n"
                 "(007.DAT: chunk 7); every other chunk is copied as it is.\n"
                 "An archive named - is written to standard output (with --update, read from\n"
                 "standard input too). An existing file is replaced only with -f.\n"
                 "\n",
    .kind = "a chunk archive",
    .not_an_archive = zmd_prefix,
    .prepare = nullptr,
    .create = create,
    .load_update_file = load_chunk,
    .update = update,
    .members = members,
    .codec = nullptr,
    .raw = nullptr,
};

} // namespace

int run_holmpack(int argc, char** argv) {
    return run_packer(tool, argc, argv);
}
