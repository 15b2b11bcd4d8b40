// holmpack: builds a chunk archive from files, the way back for what
// holmunpack writes. Chunk k is file k: a file that begins "hcg4" or "CCG4"
// is stored as it is, any other is packed with the run-table scheme. With
// --update, each file replaces the chunk holmunpack writes under its name,
// and every other chunk is copied byte for byte.
#include "holmpack/holmpack.hpp"

#include "archive/archive_kind.hpp"
#include "archive/chunk_archive.hpp"
#include "archive/kinds.hpp"
#include "frame/packer.hpp"

namespace {

constexpr OptionRow options[] = {option_update, option_output,  option_force,
                                 option_help,   option_version, packer_end_row};

// A chunk as the chunk area holds it: the file itself when it is stored,
// else its packed block. A file to be packed is read no further than one
// byte past what a chunk can hold.
int load_chunk(const PackJob& job, std::size_t k, const char* file, std::vector<std::uint8_t>& chunk) {
    InputBytes input;
    const auto limit_for = [](std::span<const std::uint8_t> start) {
        if (start.size() >= chunk_signature_bytes && is_stored_chunk(start))
            return input_limit(std::uint64_t{0xFFFFFFFF} + 1);
        return chunk_output_bytes + 1;
    };
    if (const int status = pack_load(job, file, input, limit_for); status != pack_status_ok) return status;
    // The files are packed one after the other, all in one scratch.
    static RunlzScratch scratch;
    if (const std::optional<Refusal> refusal = chunk_of(input.bytes(), k, chunk, scratch))
        return pack_refuse(job, *refusal);
    return pack_status_ok;
}

int create(PackJob& job, std::vector<std::uint8_t>& archive) {
    if (const std::optional<Refusal> refusal = chunk_count_refusal(job.files.size()))
        return pack_refuse(job, *refusal);
    std::vector<std::vector<std::uint8_t>> chunks(job.files.size());
    for (std::size_t k = 0; k < job.files.size(); ++k)
        if (const int status = load_chunk(job, k, job.files[k], chunks[k]); status != pack_status_ok)
            return status;
    const std::vector<std::span<const std::uint8_t>> spans(chunks.begin(), chunks.end());
    if (const std::optional<Refusal> refusal = build_chunk_archive(spans, archive))
        return pack_refuse(job, *refusal);
    return pack_status_ok;
}

std::optional<Refusal> update(const PackJob& job, std::span<const std::uint8_t> archive, std::size_t,
                              UpdateFiles& files, std::vector<std::uint8_t>& updated) {
    return update_chunk_archive(archive, files, job.archive, updated);
}

WalkEnd members(const PackJob&, std::span<const std::uint8_t> archive, const PackMemberWalk& each) {
    std::vector<std::uint8_t> area(chunk_output_bytes);
    return extract_chunks(chunk_run_table(), archive, area,
                          [&](const ChunkFile& chunk) { each(chunk_file_name(chunk.index), chunk.data); });
}

std::optional<Refusal> other_kind(const PackJob&, std::span<const std::uint8_t> archive) {
    return other_kind_refusal(archive, ArchiveKind::chunk);
}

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
    .other_kind = other_kind,
};

} // namespace

int run_holmpack(int argc, char** argv) {
    return run_packer(tool, argc, argv);
}
