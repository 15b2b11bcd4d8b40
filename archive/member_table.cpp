#include "archive/member_table.hpp"

#include "archive/chunk_archive.hpp"
#include "archive/song_archive.hpp"
#include "archive/song_image.hpp"

#include <algorithm>
#include <cstring>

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
