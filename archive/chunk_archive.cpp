/*
 * Turns files into chunks, and chunks into a new or updated archive, with a refused file coming
 * back as a Refusal value. chunks_of reads a batch of files on the calling thread, packs it
 * through chunk_of on the workers, then looks at the results in file order before it reads more.
 * The build takes chunks made this way, while the update takes its replacements from UpdateFiles
 * and decodes with the shared run table.
 */
#include "archive/chunk_archive.hpp"

#include "common/parallel.hpp"

const RunTable& chunk_run_table() {
    // A function-local static is built once even when several threads make the first call
    // together.
    static const RunTable table = build_run_table();
    return table;
}

std::optional<Refusal> chunk_of(std::span<const std::uint8_t> file, std::size_t k,
                                std::vector<std::uint8_t>& chunk, RunlzScratch& scratch) {
    if (!chunk_of_file(file, chunk, scratch))
        return refusal_of_file(RefusalReason::too_big, chunk_too_big_reason, k);
    return std::nullopt;
}

std::optional<Refusal> chunks_of(std::size_t count, const ChunkFileRead& read, unsigned threads,
                                 std::vector<std::vector<std::uint8_t>>& chunks) {
    // Each file has its own slot before any worker starts, so workers write to separate elements
    // and need no lock.
    chunks.assign(count, {});
    std::vector<std::span<const std::uint8_t>> files(count);
    std::vector<std::optional<Refusal>> refused(count);
    ScratchShelf<RunlzScratch> shelf;
    const bool alone = parallel_threads(threads) == 1;
    std::size_t read_count = 0;
    while (read_count < count) {
        // Files are read ahead of their packing only past those whose chunk
        // can't be refused (stored, or sure to fit a block), so no file is
        // read that one read and packed in turn would not reach; on one
        // thread, nothing is gained by reading ahead.
        const std::size_t first = read_count;
        std::optional<Refusal> unread;
        while (read_count < count) {
            unread = read(read_count, files[read_count]);
            if (unread) break;
            const std::span<const std::uint8_t> file = files[read_count++];
            // The file that ends a batch is part of it, since read_count has already moved past
            // it.
            if (alone ||
                (!is_stored_chunk(file) && (file.size() > chunk_output_bytes || !runlz_surely_fits(file))))
                break;
        }
        parallel_for(read_count - first, threads, [&](std::size_t j) {
            const std::size_t k = first + j;
            const ScratchLease<RunlzScratch> scratch(shelf);
            refused[k] = chunk_of(files[k], k, chunks[k], *scratch);
        });
        // The lowest refused index wins, whichever worker finished first. A failed read is looked
        // at after this, because the unread file follows the whole batch.
        for (std::size_t k = first; k < read_count; ++k)
            if (refused[k]) return refused[k];
        if (unread) return unread;
    }
    return std::nullopt;
}

std::optional<Refusal> chunk_count_refusal(std::size_t count) {
    // Files count from zero, so the maximum is also the index of the first file too many: with a
    // maximum of 10, the eleventh file is file 10.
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
