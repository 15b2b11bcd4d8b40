/*
 * Reads, builds and rewrites archives made of a packed offset index followed by a chunk area.
 * extract_chunks decodes the index, then hands each chunk to a callback both as file data and as
 * raw archive bytes. chunk_update_archive runs that walk to gather the chunks, swaps in
 * replacements, shifts the offsets and joins the pieces again, while chunk_build_archive makes a
 * fresh index from chunk sizes. Both writers take chunks already in stored or packed form, as
 * chunk_of_file makes them, and fill the caller's output only on success.
 */
#include "holmunpack/chunk_format.hpp"

#include "common/byte_order.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

bool is_stored_chunk(std::span<const std::uint8_t> chunk) {
    static constexpr char stored_signatures[][chunk_signature_bytes + 1] = {"hcg4", "CCG4"};
    // memcmp reads four bytes, so a shorter chunk must leave first; it then counts as packed.
    if (chunk.size() < chunk_signature_bytes) return false;
    return std::any_of(std::begin(stored_signatures), std::end(stored_signatures),
                       [&](const char* signature) {
                           return std::memcmp(chunk.data(), signature, chunk_signature_bytes) == 0;
                       });
}

bool chunk_of_file(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& chunk,
                   RunlzScratch& scratch) {
    if (is_stored_chunk(file)) {
        chunk.assign(file.begin(), file.end());
        return true;
    }
    // A stored file skips this limit; a packed one must fit, once decoded, in an area of
    // chunk_output_bytes.
    return file.size() <= chunk_output_bytes && runlz_encode(file, chunk, scratch);
}

std::string chunk_file_name(unsigned index) {
    char name[16];
    std::snprintf(name, sizeof name, "%03u.DAT", index);
    return name;
}

WalkEnd extract_chunks(const RunTable& table, std::span<const std::uint8_t> archive,
                       std::span<std::uint8_t> decode_area,
                       const std::function<void(const ChunkFile&)>& emit) {
    // A file too short for a header has an empty index, hence no chunks.
    if (archive.size() < runlz_header_bytes) return WalkEnd::damaged;
    const std::size_t payload = read_le16(archive, runlz_payload_length_field);
    // The length field can claim more than the file has. The clamp keeps archive.first() in range,
    // and the walk goes on with what is there but ends damaged.
    const std::size_t index_block = std::min(runlz_header_bytes + payload, archive.size());
    bool damaged = index_block < runlz_header_bytes + payload;

    // Zero-filled first: an index decoded short still ends in zeros.
    std::array<std::uint8_t, chunk_index_bytes> index{};
    runlz_decode(table, index, archive.first(index_block));
    const auto offset_at = [&](std::size_t k) { return read_le32(index, k * chunk_offset_bytes); };

    // The chunk area starts after the whole block, even one cut short.
    const std::uint64_t base = runlz_header_bytes + payload;
    std::uint32_t start = offset_at(0);
    std::uint32_t end = offset_at(1);
    for (unsigned k = 0; end != 0; ++k) {
        // Tested before the unsigned subtraction, which would otherwise wrap to a huge size. Equal
        // offsets pass and give an empty chunk.
        if (end < start) return WalkEnd::damaged;
        const std::uint64_t size = end - start;
        // In a file of 100 bytes, a chunk at 90 of size 30 gets 10 bytes; one at 120 gets none and
        // must not reach subspan, whose offset would be out of range.
        const std::uint64_t file_pos = base + start;
        const std::uint64_t available = file_pos < archive.size() ? archive.size() - file_pos : 0;
        const std::size_t got = static_cast<std::size_t>(std::min(size, available));
        if (got < size) damaged = true;
        const std::span<const std::uint8_t> chunk =
            got == 0 ? std::span<const std::uint8_t>()
                     : archive.subspan(static_cast<std::size_t>(file_pos), got);

        if (is_stored_chunk(chunk)) {
            emit(ChunkFile{k, true, chunk, chunk});
        } else {
            // Each packed chunk overwrites decode_area, so emit must copy any data it wants to
            // keep.
            emit(ChunkFile{k, false, decode_area.first(runlz_decode(table, decode_area, chunk)), chunk});
        }

        // Chunk 253 reads the last offset, number 255. If that is not 0, chunk 254 is still handed
        // out, and the walk stops here before reading past the index.
        if (k + 2 >= chunk_index_offsets) return WalkEnd::damaged;
        start = end;
        end = offset_at(k + 2);
    }
    return damaged ? WalkEnd::damaged : WalkEnd::complete;
}

std::optional<Refusal> chunk_build_archive(std::span<const std::span<const std::uint8_t>> chunks,
                                           std::vector<std::uint8_t>& archive) {
    if (chunks.size() > chunk_count_max)
        return Refusal{RefusalReason::too_big, chunk_too_many_reason, chunk_count_max};
    // Note: a first offset of 0 followed by 0 would end the index at once; a
    // chunk is never empty (a packed one has at least its header), so the
    // second offset is never 0.
    std::vector<std::uint8_t> index(chunk_offset_bytes * (chunks.size() + 2), 0);
    // Chunks of 10 and 20 bytes give the index 0, 10, 30, 0: each end is the next start, and the
    // last slot keeps its initial 0.
    std::size_t area_size = 0;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        if (chunks[k].size() > 0xFFFFFFFFu - area_size)
            return Refusal{RefusalReason::too_big, chunk_area_too_big_reason, k};
        area_size += chunks[k].size();
        write_le32(index, chunk_offset_bytes * (k + 1), static_cast<std::uint32_t>(area_size));
    }
    std::vector<std::uint8_t> built;
    // At most 256 offsets: the index block always fits its 16-bit payload.
    if (!runlz_encode(index, built))
        return Refusal{RefusalReason::cant_update, "the index does not pack", chunks.size()};
    built.reserve(built.size() + area_size);
    for (const std::span<const std::uint8_t> chunk : chunks)
        built.insert(built.end(), chunk.begin(), chunk.end());
    archive = std::move(built);
    return std::nullopt;
}

UpdateEnd chunk_update_archive(const RunTable& table, std::span<const std::uint8_t> archive,
                               const ReplacementFor& replacement, std::vector<std::uint8_t>& updated,
                               Refusal& refusal) {
    std::vector<std::uint8_t> decode_area(chunk_output_bytes);
    std::vector<std::span<const std::uint8_t>> chunks;
    if (extract_chunks(table, archive, decode_area, [&](const ChunkFile& chunk) {
            const std::vector<std::uint8_t>* bytes = replacement(chunk_file_name(chunk.index));
            // These are views, so the replacement vectors must stay alive and unmoved until the
            // chunks are appended below.
            chunks.push_back(bytes ? std::span<const std::uint8_t>(*bytes) : chunk.raw);
        }) == WalkEnd::damaged)
        return UpdateEnd::damaged;

    // The index as the walk read it: decoded into zeros, up to its last
    // offset's terminating 0 at least.
    const std::size_t payload = read_le16(archive, runlz_payload_length_field);
    const std::size_t area_start = runlz_header_bytes + payload;
    std::vector<std::uint8_t> index(chunk_index_bytes, 0);
    // Bytes decoded past the terminator are kept, while an index decoded short grows to hold it:
    // 12 bytes for one chunk.
    const std::size_t index_size = std::max(runlz_decode(table, index, archive.first(area_start)),
                                            chunk_offset_bytes * (chunks.size() + 2));
    index.resize(index_size);
    std::uint64_t offset = read_le32(index, 0);
    // Must be read before the loop overwrites this offset; it marks where the trailing bytes start
    // in the old area.
    const std::uint64_t old_end =
        chunks.empty() ? offset : read_le32(index, chunk_offset_bytes * chunks.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        // Offsets 8, 18, 38 with chunk 0 replaced by 4 bytes become 8, 12, 32; the first offset
        // stays.
        offset += chunks[k].size();
        if (offset > 0xFFFFFFFFu) {
            refusal = refusal_of_archive(RefusalReason::too_big, chunk_area_too_big_reason);
            return UpdateEnd::refused;
        }
        write_le32(index, chunk_offset_bytes * (k + 1), static_cast<std::uint32_t>(offset));
    }
    std::vector<std::uint8_t> built;
    if (!runlz_encode(index, built)) {
        refusal = refusal_of_archive(RefusalReason::cant_update, "its index does not pack");
        return UpdateEnd::refused;
    }
    // The area before the first chunk, the chunks, and what follows the last.
    const std::span<const std::uint8_t> area = archive.subspan(area_start);
    const std::size_t first = read_le32(index, 0);
    // An undamaged walk can still get here when there are no chunks or only empty ones, as no
    // chunk bytes were then looked for.
    if (first > area.size()) {
        refusal = refusal_of_archive(RefusalReason::cant_update, "its first chunk starts past its end");
        return UpdateEnd::refused;
    }
    built.insert(built.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(first));
    for (const std::span<const std::uint8_t> chunk : chunks)
        built.insert(built.end(), chunk.begin(), chunk.end());
    if (old_end < area.size())
        built.insert(built.end(), area.begin() + static_cast<std::ptrdiff_t>(old_end), area.end());
    updated = std::move(built);
    return UpdateEnd::updated;
}
