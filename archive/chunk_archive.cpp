#include "archive/chunk_archive.hpp"

const RunTable& chunk_run_table() {
    static const RunTable table = build_run_table();
    return table;
}

std::optional<Refusal> chunk_of(std::span<const std::uint8_t> file, std::size_t k,
                                std::vector<std::uint8_t>& chunk, RunlzScratch& scratch) {
    if (!chunk_of_file(file, chunk, scratch))
        return refusal_of_file(RefusalReason::too_big, chunk_too_big_reason, k);
    return std::nullopt;
}

std::optional<Refusal> chunk_count_refusal(std::size_t count) {
    if (count > chunk_count_max)
        return refusal_of_file(RefusalReason::too_big, chunk_too_many_reason, chunk_count_max);
    return std::nullopt;
}

std::optional<Refusal> build_chunk_archive(std::span<const std::span<const std::uint8_t>> chunks,
                                           std::vector<std::uint8_t>& archive) {
    return chunk_build_archive(chunks, archive);
}

std::optional<Refusal> update_chunk_archive(std::span<const std::uint8_t> archive, UpdateFiles& files,
                                            std::string_view archive_name,
                                            std::vector<std::uint8_t>& updated) {
    Refusal refusal;
    const UpdateEnd end =
        chunk_update_archive(chunk_run_table(), archive, replacement_of(files), updated, refusal);
    return update_refusal(end, std::move(refusal), files, archive_name);
}
