/*
 * Walks a chunk archive from its packed index to its last chunk. The index is decoded into a fixed
 * zeroed buffer, and each pair of neighbouring offsets selects a slice of the area behind it. A
 * slice with a stored signature goes to the callback as it lies in the archive; any other is
 * decoded into the caller's area first. Some damage ends the walk at once, while cut-off data is
 * only noted and reported at the end.
 */
#include "chunks.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

bool is_stored_chunk(std::span<const std::uint8_t> chunk) {
    static constexpr char stored_signatures[][chunk_signature_bytes + 1] = {"hcg4", "CCG4"};
    // A chunk cut to under four bytes by the end of the file is therefore treated as packed.
    if (chunk.size() < chunk_signature_bytes) return false;
    return std::any_of(std::begin(stored_signatures), std::end(stored_signatures),
                       [&](const char* signature) {
                           return std::memcmp(chunk.data(), signature, chunk_signature_bytes) == 0;
                       });
}

} // namespace

WalkEnd extract_chunks(const RunTable& table, std::span<const std::uint8_t> archive,
                       std::span<std::uint8_t> decode_area,
                       const std::function<void(const ChunkFile&)>& emit) {
    // A file too short for a header has an empty index, hence no chunks.
    if (archive.size() < runlz_header_bytes) return WalkEnd::damaged;
    const std::size_t payload = read_le16(archive, runlz_payload_length_field);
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
        // Chunks already emitted stay with the caller even though the walk ends as damaged.
        if (end < start) return WalkEnd::damaged;
        const std::uint64_t size = end - start;
        // Summed in 64 bits, so a large 32-bit offset plus the base can't wrap back into the file.
        const std::uint64_t file_pos = base + start;
        const std::uint64_t available = file_pos < archive.size() ? archive.size() - file_pos : 0;
        const std::size_t got = static_cast<std::size_t>(std::min(size, available));
        if (got < size) damaged = true;
        // subspan needs a position inside the archive, so a chunk starting past the end becomes an
        // empty span instead.
        const std::span<const std::uint8_t> chunk =
            got == 0 ? std::span<const std::uint8_t>()
                     : archive.subspan(static_cast<std::size_t>(file_pos), got);

        if (is_stored_chunk(chunk)) {
            emit(ChunkFile{k, true, chunk});
        } else {
            // The span points into the shared decode area and holds only until the next packed
            // chunk.
            emit(ChunkFile{k, false, decode_area.first(runlz_decode(table, decode_area, chunk))});
        }

        if (k + 2 >= chunk_index_offsets) return WalkEnd::damaged;
        start = end;
        end = offset_at(k + 2);
    }
    return damaged ? WalkEnd::damaged : WalkEnd::complete;
}
