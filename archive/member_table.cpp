#include "archive/member_table.hpp"

#include "archive/chunk_archive.hpp"
#include "archive/song_archive.hpp"
#include "archive/song_image.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

void MemberRecords::push_back(const MemberRecord& record) {
    if (count_ % block_records == 0) blocks_.push_back(std::make_unique<MemberRecord[]>(block_records));
    blocks_.back()[count_ % block_records] = record;
    ++count_;
}

namespace {

std::uint64_t bytes_past(std::uint64_t start, std::uint64_t size, std::size_t data_size) {
    if (size == 0 || start + size <= data_size) return 0;
    return start + size - std::max<std::uint64_t>(start, data_size);
}

// The walk, each member handed to `keep`; the table's ending facts are set
// whatever `keep` does with the members.
template <typename Keep>
WalkEnd walk_kind(ArchiveKind kind, std::span<const std::uint8_t> bytes, std::size_t data_size,
                  MemberTable& table, Keep&& keep) {
    switch (kind) {
    case ArchiveKind::tundra:
    case ArchiveKind::tundra_unpacked:
        return extract_named_songs(bytes, [&](const NamedSong& song) {
            table.nameless = table.nameless || bytes[song.entry_pos] == 0;
            table.past_data = table.past_data || bytes_past(song.offset, song.body.size(), data_size) != 0;
            keep(MemberRecord{song.offset, static_cast<std::uint32_t>(song.body.size()), 0});
        });
    case ArchiveKind::cobalt:
        return extract_numbered_songs(bytes, [&](const NumberedSong& song) {
            table.past_data = table.past_data || bytes_past(song.offset, song.size, data_size) != 0;
            keep(MemberRecord{song.offset, song.size, song.number});
        });
    case ArchiveKind::chunk: {
        std::vector<std::uint8_t> area(chunk_output_bytes);
        return extract_chunks(chunk_run_table(), bytes, area, [&](const ChunkFile& chunk) {
            const auto offset = static_cast<std::uint64_t>(chunk.raw.data() - bytes.data());
            const auto held = static_cast<std::uint32_t>(chunk.data.size());
            keep(MemberRecord{chunk.raw.empty() ? 0 : offset, static_cast<std::uint32_t>(chunk.raw.size()),
                              chunk.stored ? held | member_stored_bit : held});
        });
    }
    }
    return WalkEnd::damaged;
}

} // namespace

MemberTable walk_members(ArchiveKind kind, std::span<const std::uint8_t> bytes, std::size_t data_size) {
    MemberTable table;
    table.walk = walk_kind(kind, bytes, data_size, table,
                           [&](const MemberRecord& record) { table.records.push_back(record); });
    return table;
}

std::string member_file_name(ArchiveKind kind, std::span<const std::uint8_t> bytes, std::size_t k) {
    switch (kind) {
    case ArchiveKind::tundra:
    case ArchiveKind::tundra_unpacked:
        return tundra_file_name(bytes.subspan(tundra_entry_bytes * k, tundra_name_bytes));
    case ArchiveKind::cobalt:
        return cobalt_file_name(static_cast<unsigned>(k));
    case ArchiveKind::chunk:
        return chunk_file_name(static_cast<unsigned>(k));
    }
    return {};
}

std::span<const std::uint8_t> member_name_bytes(ArchiveKind kind, std::span<const std::uint8_t> bytes,
                                                std::size_t k) {
    if (kind != ArchiveKind::tundra && kind != ArchiveKind::tundra_unpacked) return {};
    const std::span<const std::uint8_t> field = bytes.subspan(tundra_entry_bytes * k, tundra_name_bytes);
    return field.first(tundra_name_text(field).size());
}

std::uint64_t member_past_data(ArchiveKind kind, const MemberRecord& record, std::size_t data_size) {
    if (kind == ArchiveKind::chunk) return 0;
    return bytes_past(record.offset, record.size, data_size);
}

std::uint64_t member_file_size(ArchiveKind kind, const MemberRecord& record) {
    if (kind == ArchiveKind::chunk) return record.extra & ~member_stored_bit;
    return song_signature(kind).size() + std::uint64_t{record.size};
}

void member_file_bytes(ArchiveKind kind, std::span<const std::uint8_t> bytes, const MemberRecord& record,
                       std::span<std::uint8_t> out) {
    // A member with bytes lies inside `bytes`, so its offset fits a size_t.
    const std::span<const std::uint8_t> raw =
        record.size == 0 ? std::span<const std::uint8_t>()
                         : bytes.subspan(static_cast<std::size_t>(record.offset), record.size);
    if (kind != ArchiveKind::chunk) {
        const std::span<const std::uint8_t> head = song_signature(kind);
        std::copy(head.begin(), head.end(), out.begin());
        std::copy(raw.begin(), raw.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    } else if ((record.extra & member_stored_bit) != 0) {
        std::copy(raw.begin(), raw.end(), out.begin());
    } else {
        // Packed chunks are decoded again when asked, so the table keeps none.
        std::vector<std::uint8_t> area(chunk_output_bytes);
        const std::size_t held = runlz_decode(chunk_run_table(), area, raw);
        std::copy_n(area.begin(), std::min(held, out.size()), out.begin());
    }
}

std::vector<ArchiveRegion> archive_regions(ArchiveKind kind, std::span<const std::uint8_t> bytes,
                                           std::size_t data_size, const MemberTable& table) {
    const std::size_t count = table.records.size();
    // The directory as the walk read it: every entry it took and the one it ended at.
    std::uint64_t directory_end = 0;
    switch (kind) {
    case ArchiveKind::tundra:
    case ArchiveKind::tundra_unpacked:
        directory_end = tundra_entry_bytes * (std::uint64_t{count} + 1);
        break;
    case ArchiveKind::cobalt:
        directory_end = cobalt_header_bytes + cobalt_entry_bytes * (std::uint64_t{count} + 1);
        break;
    case ArchiveKind::chunk:
        directory_end =
            bytes.size() < runlz_header_bytes
                ? bytes.size()
                : runlz_header_bytes + std::uint64_t{read_le16(bytes, runlz_payload_length_field)};
        break;
    }
    directory_end = std::min<std::uint64_t>(directory_end, bytes.size());
    std::vector<ArchiveRegion> regions;
    if (directory_end > 0) regions.push_back({0, directory_end, RegionRole::directory, 0});
    // Each body once, by where it lies, named by the first member that reads it.
    std::vector<ArchiveRegion> bodies;
    for (std::size_t k = 0; k < count; ++k) {
        const MemberRecord& record = table.records[k];
        if (record.size != 0)
            bodies.push_back({record.offset, record.offset + record.size, RegionRole::body, k});
    }
    std::stable_sort(bodies.begin(), bodies.end(), [](const ArchiveRegion& a, const ArchiveRegion& b) {
        return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    bodies.erase(std::unique(bodies.begin(), bodies.end(),
                             [](const ArchiveRegion& a, const ArchiveRegion& b) {
                                 return a.start == b.start && a.end == b.end;
                             }),
                 bodies.end());
    regions.insert(regions.end(), bodies.begin(), bodies.end());
    // What nothing covers within the data, and what is read past it.
    const std::uint64_t data_end = kind == ArchiveKind::chunk ? bytes.size() : data_size;
    std::vector<ArchiveRegion> rest;
    std::uint64_t reach = 0;
    for (const ArchiveRegion& region : regions) {
        if (region.start > reach && reach < data_end)
            rest.push_back({reach, std::min(region.start, data_end), RegionRole::uncovered, 0});
        reach = std::max(reach, region.end);
    }
    if (reach < data_end) rest.push_back({reach, data_end, RegionRole::uncovered, 0});
    if (reach > data_end) rest.push_back({data_end, reach, RegionRole::past_data, 0});
    regions.insert(regions.end(), rest.begin(), rest.end());
    std::stable_sort(regions.begin(), regions.end(),
                     [](const ArchiveRegion& a, const ArchiveRegion& b) { return a.start < b.start; });
    return regions;
}

bool clean_kinds(std::span<const std::uint8_t> bytes, unsigned& kinds) {
    kinds = 0;
    const auto check = [&](ArchiveKind kind, std::span<const std::uint8_t> walked, std::size_t data_size) {
        MemberTable table;
        bool any = false;
        table.walk = walk_kind(kind, walked, data_size, table, [&](const MemberRecord&) { any = true; });
        if (table.walk == WalkEnd::complete && any && !table.past_data && !table.nameless)
            kinds |= 1u << static_cast<unsigned>(kind);
    };
    check(ArchiveKind::tundra_unpacked, bytes, bytes.size());
    check(ArchiveKind::chunk, bytes, bytes.size());
    SongImage image;
    if (!decode_to_song_image(bytes, image)) return false;
    if (image.cut_short) return true;
    const std::span<const std::uint8_t> whole(image.bytes.get(), image.size);
    check(ArchiveKind::tundra, whole, image.data_size);
    // A clean table reads no entry that starts past the data: one there holds
    // zeros, which never end a table, so the walk would run on through the
    // zero fill to its end. The walk up to the last entry that may start in
    // the data reads what the whole one does when either is clean.
    check(ArchiveKind::cobalt, whole.first(std::min(whole.size(), image.data_size + cobalt_entry_bytes)),
          image.data_size);
    return true;
}

std::optional<ArchiveKind> other_clean_kind(std::span<const std::uint8_t> bytes, ArchiveKind own) {
    unsigned kinds = 0;
    if (!clean_kinds(bytes, kinds)) return std::nullopt;
    const auto reads = [&](ArchiveKind kind) { return ((kinds >> static_cast<unsigned>(kind)) & 1u) != 0; };
    if (reads(own)) return std::nullopt;
    for (const ArchiveKind kind :
         {ArchiveKind::cobalt, ArchiveKind::tundra, ArchiveKind::chunk, ArchiveKind::tundra_unpacked})
        if (kind != own && reads(kind)) return kind;
    return std::nullopt;
}

namespace {

// How each kind is named to a user, in archive_kinds' order.
struct KindText {
    std::string_view words;     // "a COBALT RIVER PLUS archive"
    std::string_view not_own;   // in a packer's refusal: "not a COBALT RIVER PLUS one"
    std::string_view extractor; // the program that extracts it
    std::string_view packer;    // the one that puts files back into it
};
constexpr KindText kind_texts[] = {
    {"a TUNDRA archive", "a TUNDRA one", "tundraunpack", "tundrapack"},
    {"an unpacked TUNDRA archive", "an unpacked TUNDRA one", "tundraunpack with a second argument (raw)",
     "tundrapack --raw"},
    {"a COBALT RIVER PLUS archive", "a COBALT RIVER PLUS one", "cobaltunpack", "cobaltpack"},
    {"a chunk archive", "a chunk archive", "holmunpack", "holmpack"},
};
static_assert(std::size(kind_texts) == std::size(archive_kinds));

const KindText& text_of(ArchiveKind kind) {
    return kind_texts[static_cast<std::size_t>(kind)];
}

} // namespace

std::string_view kind_words(ArchiveKind kind) {
    return text_of(kind).words;
}

std::string_view kind_extractor(ArchiveKind kind) {
    return text_of(kind).extractor;
}

std::string_view kind_packer(ArchiveKind kind) {
    return text_of(kind).packer;
}

std::optional<std::string> other_kind_refusal(std::span<const std::uint8_t> bytes, ArchiveKind own) {
    const std::optional<ArchiveKind> other = other_clean_kind(bytes, own);
    if (!other) return std::nullopt;
    return std::string(kind_words(*other)) + ", not " + std::string(text_of(own).not_own) + " (" +
           std::string(kind_packer(*other)) + " --update puts files back into it)";
}
