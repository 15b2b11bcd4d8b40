// The row of the chunk archive: its members are chunks in the archive
// itself, stored as they are or packed with the run-table scheme.
#include "archive/chunk_archive.hpp"
#include "archive/kinds.hpp"
#include "common/files/input_file.hpp"

#include <algorithm>
#include <limits>

namespace {

// The area is scratch for decoding, so a record keeps places and lengths but no unpacked bytes.
// Its size is the chunk's length in the archive; its extra is the unpacked length, with
// member_stored_bit added for a stored chunk.
WalkEnd chunk_walk(std::span<const std::uint8_t> bytes, std::size_t, MemberTable&, const MemberKeep& keep) {
    std::vector<std::uint8_t> area(chunk_output_bytes);
    return extract_chunks(chunk_run_table(), bytes, area, [&](const ChunkFile& chunk) {
        // An empty raw span need not point into the archive, so this difference is dropped for it
        // and the record gets offset 0.
        const auto offset = static_cast<std::uint64_t>(chunk.raw.data() - bytes.data());
        const auto held = static_cast<std::uint32_t>(chunk.data.size());
        keep(MemberRecord{chunk.raw.empty() ? 0 : offset, static_cast<std::uint32_t>(chunk.raw.size()),
                          chunk.stored ? held | member_stored_bit : held});
    });
}

std::size_t whole(std::size_t bytes_size, std::size_t) {
    return bytes_size;
}

// The name comes from the index alone, so k must be the member's place in the walk.
std::string chunk_member_file_name(std::span<const std::uint8_t>, std::size_t k) {
    return chunk_file_name(static_cast<unsigned>(k));
}

std::span<const std::uint8_t> no_name_bytes(std::span<const std::uint8_t>, std::size_t) {
    return {};
}

std::uint64_t chunk_file_size(const MemberRecord& record) {
    // The flag has to be masked off to leave the length: a stored chunk of 300 bytes has 300 with
    // the bit set in extra, and gives 300.
    return record.extra & ~member_stored_bit;
}

// A chunk's file is what it unpacks to, which never reads past the archive.
std::uint64_t chunk_past_data(const MemberRecord&, std::size_t) {
    return 0;
}

int chunk_stored(const MemberRecord& record) {
    return (record.extra & member_stored_bit) != 0 ? 1 : 0;
}

// The record must come from a walk of these same bytes, since its offset counts from their start,
// and the caller sizes out with chunk_file_size.
void chunk_file_bytes(std::span<const std::uint8_t> bytes, const MemberRecord& record,
                      std::span<std::uint8_t> out) {
    // Offset 0 of an empty member is a placeholder, so no place in the archive is looked up for
    // it.
    const std::span<const std::uint8_t> raw =
        record.size == 0 ? std::span<const std::uint8_t>()
                         : bytes.subspan(static_cast<std::size_t>(record.offset), record.size);
    if (chunk_stored(record) == 1) {
        std::copy(raw.begin(), raw.end(), out.begin());
        return;
    }
    // Packed chunks are decoded again when asked, so the table keeps none.
    std::vector<std::uint8_t> area(chunk_output_bytes);
    // The block is decoded into a full-sized area rather than straight into out, which may be
    // smaller. The copy then takes the lesser of the two lengths, so it can't run past the end of
    // either.
    const std::size_t held = runlz_decode(chunk_run_table(), area, raw);
    std::copy_n(area.begin(), std::min(held, out.size()), out.begin());
}

// A file to be packed is read no further than one byte past what a chunk
// can hold; a stored one may be as long as a chunk's 32-bit size allows.
std::size_t chunk_read_limit(std::span<const std::uint8_t> start) {
    // A start too short to hold the signature counts as a file to pack. The limit is added up in
    // 64 bits, because in 32 bits 0xFFFFFFFF + 1 would wrap to 0.
    if (start.size() >= chunk_signature_bytes && is_stored_chunk(start))
        return input_limit(std::uint64_t{0xFFFFFFFF} + 1);
    return chunk_output_bytes + 1;
}

// The listing writes a negative number as null.
std::int32_t no_number(const MemberRecord&) {
    return -1;
}

std::uint64_t chunk_directory_end(std::span<const std::uint8_t> bytes, std::size_t) {
    // Without a whole header there is no length field to read, so the directory is taken to fill
    // the file. Otherwise it is the packed block at the archive's start: a payload of 200 bytes
    // ends it at runlz_header_bytes + 200.
    if (bytes.size() < runlz_header_bytes) return bytes.size();
    return runlz_header_bytes + std::uint64_t{read_le16(bytes, runlz_payload_length_field)};
}

std::uint64_t chunk_data_end(std::span<const std::uint8_t> bytes, std::size_t) {
    return bytes.size();
}

// The files' chunks, packed on up to `threads` threads (0: one a core).
std::optional<Refusal> chunks_of_files(std::span<const FileBytes> files, unsigned threads,
                                       std::vector<std::vector<std::uint8_t>>& chunks) {
    // The lambda copies the span, not the files, so the FileBytes must live until chunks_of
    // returns. One with a reader is read only when its turn comes.
    return chunks_of(
        files.size(),
        [files](std::size_t k, std::span<const std::uint8_t>& bytes) {
            return bytes_of_file(files[k], k, bytes);
        },
        threads, chunks);
}

std::optional<Refusal> chunk_stored_forms(std::span<const FileBytes> files, unsigned threads,
                                          UpdateFiles& given) {
    // Chunks are made apart and moved over once every file has packed, so a refusal leaves given
    // as it was. given.files must already have an entry at each file's index.
    std::vector<std::vector<std::uint8_t>> chunks;
    if (std::optional<Refusal> refusal = chunks_of_files(files, threads, chunks)) return refusal;
    for (std::size_t k = 0; k < files.size(); ++k)
        given.files[k].stored = std::move(chunks[k]);
    return std::nullopt;
}

std::optional<Refusal> chunk_update(std::span<const std::uint8_t> bytes, std::size_t, UpdateFiles& given,
                                    const TundraNames&, std::string_view archive_name,
                                    std::vector<std::uint8_t>& updated) {
    return update_chunk_archive(bytes, given, archive_name, updated);
}

std::optional<Refusal> chunk_build(std::span<const FileBytes> files,
                                   const std::optional<std::vector<std::uint16_t>>&, const TundraNames&,
                                   unsigned threads, std::vector<std::uint8_t>& archive) {
    if (std::optional<Refusal> refusal = chunk_count_refusal(files.size())) return refusal;
    std::vector<std::vector<std::uint8_t>> chunks;
    if (std::optional<Refusal> refusal = chunks_of_files(files, threads, chunks)) return refusal;
    // These are views into chunks, which therefore has to outlive the build.
    const std::vector<std::span<const std::uint8_t>> spans(chunks.begin(), chunks.end());
    return build_chunk_archive(spans, archive);
}

} // namespace

// A const at namespace scope is private to its source file unless declared extern, and the table
// of kinds needs this row's address. As packed is false, the walk gets the file's own bytes and no
// song image is decoded for it.
extern const KindRow chunk_row{
    .kind = ArchiveKind::chunk,
    .word = "chunk",
    .title = "chunk archive",
    .words = "a chunk archive",
    .not_own = "a chunk archive",
    .extractor = "holmunpack",
    .extractor_words = "holmunpack",
    .packer = "holmpack",
    .packer_words = "holmpack",
    .raw = false,
    .packed = false,
    .named = false,
    .numbered = false,
    .signature = {},
    .input_limit = std::numeric_limits<std::size_t>::max() / 2,
    .file_length_max = 0,
    .file_read_limit = chunk_read_limit,
    .yields_to = std::nullopt,
    .walk = chunk_walk,
    .clean_reach = whole,
    .file_name = chunk_member_file_name,
    .name_bytes = no_name_bytes,
    .file_size = chunk_file_size,
    .past_data = chunk_past_data,
    .file_bytes = chunk_file_bytes,
    .stored = chunk_stored,
    .number = no_number,
    .directory_end = chunk_directory_end,
    .data_end = chunk_data_end,
    .stored_forms = chunk_stored_forms,
    .update = chunk_update,
    .build = chunk_build,
    .names_in = nullptr,
};
