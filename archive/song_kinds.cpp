// The rows of the two song formats: TUNDRA, packed and unpacked, and COBALT
// RIVER PLUS. Their members are a signature and a body in the image.
#include "archive/kinds.hpp"

#include "archive/song_image.hpp"
#include "common/files/input_file.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

// Counts the bytes of [start, start + size) that lie at or past `data_size`, in the image's zero
// fill. The larger of `start` and `data_size` is where that part begins: with 100 bytes of data,
// 20 bytes from 90 give 110 - 100 = 10, and 5 bytes from 120 give 125 - 120 = 5. An empty range
// gives 0 wherever it starts.
std::uint64_t bytes_past(std::uint64_t start, std::uint64_t size, std::size_t data_size) {
    if (size == 0 || start + size <= data_size) return 0;
    return start + size - std::max<std::uint64_t>(start, data_size);
}

// A view into `bytes`, not a copy, so it lasts only as long as they do. Size zero returns before
// the offset is used, because subspan needs an offset inside the span and an empty member's need
// not be.
std::span<const std::uint8_t> body_of(std::span<const std::uint8_t> bytes, const MemberRecord& record) {
    // A member with bytes lies inside `bytes`, so its offset fits a size_t.
    if (record.size == 0) return {};
    return bytes.subspan(static_cast<std::size_t>(record.offset), record.size);
}

template <ArchiveKind kind>
std::uint64_t song_file_size(const MemberRecord& record) {
    // The body's size is widened before the sum, so a body of 0xFFFFFFFF bytes plus its signature
    // doesn't wrap where size_t is 32 bits.
    return song_signature(kind).size() + std::uint64_t{record.size};
}

// Puts back the signature that song_stored_forms strips. `out` must hold at least
// song_file_size(record) bytes: both copies go by the lengths of their sources, not by the room in
// `out`.
template <ArchiveKind kind>
void song_file_bytes(std::span<const std::uint8_t> bytes, const MemberRecord& record,
                     std::span<std::uint8_t> out) {
    const std::span<const std::uint8_t> head = song_signature(kind);
    const std::span<const std::uint8_t> body = body_of(bytes, record);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
}

std::uint64_t song_past_data(const MemberRecord& record, std::size_t data_size) {
    return bytes_past(record.offset, record.size, data_size);
}

// The data ends where the decode did, so the zero fill after it doesn't count, however long the
// image is.
std::uint64_t song_data_end(std::span<const std::uint8_t>, std::size_t data_size) {
    return data_size;
}

int song_stored(const MemberRecord&) {
    return -1;
}

// The TUNDRA rows' reach: the walk may read the whole image, wherever the data ends. COBALT has a
// shorter one in cobalt_clean_reach.
std::size_t whole(std::size_t bytes_size, std::size_t) {
    return bytes_size;
}

// A song file is read one byte past the most an archive holds, so a longer one is refused as too long.
template <ArchiveKind kind>
std::size_t song_read_limit(std::span<const std::uint8_t>) {
    return input_limit(song_file_bytes_max(kind) + 1);
}

// Readies the files of an update. An image holds bodies without signatures, so only what follows
// the signature is stored. File k goes to given.files[k], so `given` must already have an entry
// for each file, in the same order. The first refusal ends the loop, with the files before it
// already stored.
template <ArchiveKind kind>
std::optional<Refusal> song_stored_forms(std::span<const FileBytes> files, unsigned, UpdateFiles& given) {
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::span<const std::uint8_t> bytes;
        std::span<const std::uint8_t> body;
        if (std::optional<Refusal> refusal = bytes_of_file(files[k], k, bytes)) return refusal;
        if (std::optional<Refusal> refusal = song_body_of(kind, bytes, k, body)) return refusal;
        given.files[k].stored.assign(body.begin(), body.end());
    }
    return std::nullopt;
}

// Needs `stored` filled by song_stored_forms first, since those are the bytes replacement_of hands
// out. Only the namer half of `names` is passed on: an update finds entries by the names they are
// written under and makes no new name fields.
template <ArchiveKind kind>
std::optional<Refusal> song_update(std::span<const std::uint8_t> bytes, std::size_t data_size,
                                   UpdateFiles& given, const TundraNames& names,
                                   std::string_view archive_name, std::vector<std::uint8_t>& updated) {
    return update_song_image(kind, bytes, data_size, names.namer, given, archive_name, updated);
}

// TUNDRA.

WalkEnd tundra_walk(std::span<const std::uint8_t> bytes, std::size_t data_size, MemberTable& table,
                    const MemberKeep& keep) {
    // Records are kept in the order the walk meets the songs, while the two flags gather over all
    // of them: with the old value on the left of each ||, a later song can't clear what an earlier
    // one set.
    return extract_named_songs(bytes, [&](const NamedSong& song) {
        // An entry starts with its name field, so a zero first byte means an empty name.
        table.nameless = table.nameless || bytes[song.entry_pos] == 0;
        table.past_data = table.past_data || bytes_past(song.offset, song.body.size(), data_size) != 0;
        keep(MemberRecord{song.offset, static_cast<std::uint32_t>(song.body.size()), 0});
    });
}

// The table starts at the image's first byte, so entry k is found by multiplication alone. `k`
// must be an entry inside the image, as subspan checks no bounds.
std::string tundra_member_file_name(std::span<const std::uint8_t> bytes, std::size_t k) {
    return tundra_file_name(bytes.subspan(tundra_entry_bytes * k, tundra_name_bytes));
}

// The name as its raw bytes, undecoded: the field is cut to the length of its text, and the result
// points into `bytes`.
std::span<const std::uint8_t> tundra_member_name_bytes(std::span<const std::uint8_t> bytes, std::size_t k) {
    const std::span<const std::uint8_t> field = bytes.subspan(tundra_entry_bytes * k, tundra_name_bytes);
    return field.first(tundra_name_text(field).size());
}

std::int32_t no_number(const MemberRecord&) {
    return -1;
}

// Takes in one entry beyond the members: 3 members give 4 * tundra_entry_bytes. The count is
// widened first, so adding one can't wrap a 32-bit size_t.
std::uint64_t tundra_directory_end(std::span<const std::uint8_t>, std::size_t count) {
    return tundra_entry_bytes * (std::uint64_t{count} + 1);
}

// Builds the unpacked image for both TUNDRA kinds; packing it is a separate step,
// encode_song_image. `kind` only picks the signature the files are checked for. Song numbers and
// the thread count have no use here.
template <ArchiveKind kind>
std::optional<Refusal> tundra_build(std::span<const FileBytes> files,
                                    const std::optional<std::vector<std::uint16_t>>&,
                                    const TundraNames& names, unsigned, std::vector<std::uint8_t>& image) {
    // Sized up front so that body k lands beside entry k, the pairing build_tundra_image relies
    // on. The bodies are views, so the files' bytes must stay in place until the image is built.
    std::vector<std::span<const std::uint8_t>> bodies(files.size());
    TundraBuild entries;
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::span<const std::uint8_t> bytes;
        // The name is checked before the bytes are asked for, so a bad or repeated name is refused
        // without reading its file.
        if (std::optional<Refusal> refusal = add_tundra_entry(entries, files[k].shown, files[k].base, names))
            return refusal;
        if (std::optional<Refusal> refusal = bytes_of_file(files[k], k, bytes)) return refusal;
        if (std::optional<Refusal> refusal = song_body_of(kind, bytes, k, bodies[k])) return refusal;
        // Refused here, not by the image after every file is read: a file's
        // refusal comes before a later file is read.
        if (bodies[k].empty()) return refusal_of_file(RefusalReason::bad_member, tundra_empty_song_reason, k);
    }
    return build_tundra_image(entries, bodies, image);
}

// No `undecoded` callback is given, so a name that doesn't decode falls back to its bytes without
// notice.
TundraNames tundra_names(const std::string& charset) {
    return tundra_names_in(charset);
}

// COBALT RIVER PLUS.

WalkEnd cobalt_walk(std::span<const std::uint8_t> bytes, std::size_t data_size, MemberTable& table,
                    const MemberKeep& keep) {
    // The song's number travels in the record's `extra`, where cobalt_number picks it up; TUNDRA
    // records leave it 0.
    return extract_numbered_songs(bytes, [&](const NumberedSong& song) {
        table.past_data = table.past_data || bytes_past(song.offset, song.size, data_size) != 0;
        keep(MemberRecord{song.offset, song.size, song.number});
    });
}

// A clean table reads no entry that starts past the data: one there holds
// zeros, which never end a table, so the walk would run on through the
// zero fill to its end. The walk up to the last entry that may start in
// the data reads what the whole one does when either is clean.
std::size_t cobalt_clean_reach(std::size_t bytes_size, std::size_t data_size) {
    // An entry that starts on the last byte of data, at data_size - 1, ends within data_size +
    // cobalt_entry_bytes, so it can still be read whole. The minimum matters for an image with
    // little or no zero fill, as when the archive is packed tighter than 5:1.
    return std::min(bytes_size, data_size + cobalt_entry_bytes);
}

// Files are named by position in the table, not by song number, so two songs with the same number
// still get different files.
std::string cobalt_member_file_name(std::span<const std::uint8_t>, std::size_t k) {
    return cobalt_file_name(static_cast<unsigned>(k));
}

std::span<const std::uint8_t> no_name_bytes(std::span<const std::uint8_t>, std::size_t) {
    return {};
}

// Song numbers run from 0 to 65534, so none can be mistaken for the -1 that no_number returns.
std::int32_t cobalt_number(const MemberRecord& record) {
    return static_cast<std::int32_t>(record.extra);
}

// The extra entry is the one numbered 65535 that ends the table: 2 songs give the header and 3
// entries.
std::uint64_t cobalt_directory_end(std::span<const std::uint8_t>, std::size_t count) {
    return cobalt_header_bytes + cobalt_entry_bytes * (std::uint64_t{count} + 1);
}

// Numbers and bodies are paired by position, so a caller that gives `numbers` must give one for
// each file.
std::optional<Refusal> cobalt_build(std::span<const FileBytes> files,
                                    const std::optional<std::vector<std::uint16_t>>& numbers,
                                    const TundraNames&, unsigned, std::vector<std::uint8_t>& image) {
    std::vector<std::uint16_t> given;
    // Settled before any file is read, so too many files for the default numbers are refused at
    // once.
    if (numbers)
        given = *numbers;
    else if (std::optional<Refusal> refusal = cobalt_default_numbers(files.size(), given))
        return refusal;
    std::vector<std::span<const std::uint8_t>> bodies(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::span<const std::uint8_t> bytes;
        if (std::optional<Refusal> refusal = bytes_of_file(files[k], k, bytes)) return refusal;
        // Unlike tundra_build, this loop lets an empty body through to build_cobalt_image.
        if (std::optional<Refusal> refusal = song_body_of(ArchiveKind::cobalt, bytes, k, bodies[k]))
            return refusal;
    }
    return build_cobalt_image(given, bodies, image);
}

} // namespace

// `extern` is needed for other sources to link to the row, since a const at namespace scope is
// otherwise local to its file. The initializers must stay in the order KindRow declares its
// members. The input limit is the largest archive whose fivefold image still fits a size_t.
extern const KindRow tundra_row{
    .kind = ArchiveKind::tundra,
    .word = "tundra",
    .title = "TUNDRA",
    .words = "a TUNDRA archive",
    .not_own = "a TUNDRA one",
    .extractor = "tundraunpack",
    .extractor_words = "tundraunpack",
    .packer = "tundrapack",
    .packer_words = "tundrapack",
    .raw = false,
    .packed = true,
    .named = true,
    .numbered = false,
    .signature = tundra_signature,
    .input_limit = song_archive_limit,
    .file_length_max = song_file_bytes_max_after(std::size(tundra_signature)),
    .file_read_limit = song_read_limit<ArchiveKind::tundra>,
    .yields_to = std::nullopt,
    .walk = tundra_walk,
    .clean_reach = whole,
    .file_name = tundra_member_file_name,
    .name_bytes = tundra_member_name_bytes,
    .file_size = song_file_size<ArchiveKind::tundra>,
    .past_data = song_past_data,
    .file_bytes = song_file_bytes<ArchiveKind::tundra>,
    .stored = song_stored,
    .number = no_number,
    .directory_end = tundra_directory_end,
    .data_end = song_data_end,
    .stored_forms = song_stored_forms<ArchiveKind::tundra>,
    .update = song_update<ArchiveKind::tundra>,
    .build = tundra_build<ArchiveKind::tundra>,
    .names_in = tundra_names,
};

// Shares its walk, names and layout with tundra_row, because a packed archive is walked only once
// decoded and then looks the same. The bytes are the image itself, so the fivefold limit doesn't
// apply and half of size_t's range does.
extern const KindRow tundra_unpacked_row{
    .kind = ArchiveKind::tundra_unpacked,
    .word = "tundra-unpacked",
    .title = "TUNDRA unpacked",
    .words = "an unpacked TUNDRA archive",
    .not_own = "an unpacked TUNDRA one",
    .extractor = "tundraunpack",
    .extractor_words = "tundraunpack with a second argument (raw)",
    .packer = "tundrapack",
    .packer_words = "tundrapack --raw",
    .raw = true,
    .packed = false,
    .named = true,
    .numbered = false,
    .signature = tundra_signature,
    .input_limit = std::numeric_limits<std::size_t>::max() / 2,
    .file_length_max = song_file_bytes_max_after(std::size(tundra_signature)),
    .file_read_limit = song_read_limit<ArchiveKind::tundra_unpacked>,
    .yields_to = ArchiveKind::tundra,
    .walk = tundra_walk,
    .clean_reach = whole,
    .file_name = tundra_member_file_name,
    .name_bytes = tundra_member_name_bytes,
    .file_size = song_file_size<ArchiveKind::tundra_unpacked>,
    .past_data = song_past_data,
    .file_bytes = song_file_bytes<ArchiveKind::tundra_unpacked>,
    .stored = song_stored,
    .number = no_number,
    .directory_end = tundra_directory_end,
    .data_end = song_data_end,
    .stored_forms = song_stored_forms<ArchiveKind::tundra_unpacked>,
    .update = song_update<ArchiveKind::tundra_unpacked>,
    .build = tundra_build<ArchiveKind::tundra_unpacked>,
    .names_in = tundra_names,
};

// Songs here have numbers and no names: name_bytes is always empty, and names_in is null, so it
// must be tested before it is called.
extern const KindRow cobalt_row{
    .kind = ArchiveKind::cobalt,
    .word = "cobalt",
    .title = "COBALT RIVER PLUS",
    .words = "a COBALT RIVER PLUS archive",
    .not_own = "a COBALT RIVER PLUS one",
    .extractor = "cobaltunpack",
    .extractor_words = "cobaltunpack",
    .packer = "cobaltpack",
    .packer_words = "cobaltpack",
    .raw = false,
    .packed = true,
    .named = false,
    .numbered = true,
    .signature = cobalt_signature,
    .input_limit = song_archive_limit,
    .file_length_max = song_file_bytes_max_after(std::size(cobalt_signature)),
    .file_read_limit = song_read_limit<ArchiveKind::cobalt>,
    .yields_to = std::nullopt,
    .walk = cobalt_walk,
    .clean_reach = cobalt_clean_reach,
    .file_name = cobalt_member_file_name,
    .name_bytes = no_name_bytes,
    .file_size = song_file_size<ArchiveKind::cobalt>,
    .past_data = song_past_data,
    .file_bytes = song_file_bytes<ArchiveKind::cobalt>,
    .stored = song_stored,
    .number = cobalt_number,
    .directory_end = cobalt_directory_end,
    .data_end = song_data_end,
    .stored_forms = song_stored_forms<ArchiveKind::cobalt>,
    .update = song_update<ArchiveKind::cobalt>,
    .build = cobalt_build,
    .names_in = nullptr,
};
