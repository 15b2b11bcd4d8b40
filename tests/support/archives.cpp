/*
 * Lays out archive images in memory field by field: the put_ helpers write at absolute positions,
 * and the builders use them for tables and then add the bodies. The TUNDRA and COBALT builders
 * return unpacked images, while the chunk builders pack their index and append the chunk bytes as
 * given. Offsets and sizes are written without checks, so callers may pass values that point
 * nowhere.
 */
#include "tests/support/archives.hpp"

#include <algorithm>

namespace support {

void put_bytes(Bytes& image, std::size_t pos, std::span<const std::uint8_t> bytes) {
    // Only grows: a write inside the image overwrites in place and keeps what follows, so fields
    // can be set in any order.
    if (image.size() < pos + bytes.size()) image.resize(pos + bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(pos));
}

void put_be16(Bytes& image, std::size_t pos, std::uint16_t v) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    put_bytes(image, pos, b);
}

void put_be32(Bytes& image, std::size_t pos, std::uint32_t v) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                              static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    put_bytes(image, pos, b);
}

void put_le32(Bytes& image, std::size_t pos, std::uint32_t v) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    put_bytes(image, pos, b);
}

void put_tundra_entry(Bytes& image, std::size_t k, std::string_view name_field, std::uint32_t offset_field,
                      std::uint32_t size) {
    // Starting from zeros clears whatever the slot held and leaves byte 9 zero, so even a
    // nine-byte name is followed by a NUL. Entry 1 has its name at 18, offset at 28 and size at
    // 32.
    Bytes entry(18, 0);
    std::copy_n(name_field.begin(), std::min<std::size_t>(name_field.size(), 9), entry.begin());
    put_bytes(image, 18 * k, entry);
    put_be32(image, 18 * k + 10, offset_field);
    put_be32(image, 18 * k + 14, size);
}

Bytes tundra_image(const std::vector<Song>& songs) {
    // 0x240 is 32 entries of 18 bytes. The directory's untouched zeros form the terminator, so at
    // most 31 songs fit with one.
    Bytes image(0x240, 0);
    std::uint32_t offset = 0;
    for (std::size_t k = 0; k < songs.size(); ++k) {
        put_tundra_entry(image, k, songs[k].name, offset, static_cast<std::uint32_t>(songs[k].body.size()));
        put_bytes(image, 0x240 + offset, songs[k].body);
        offset += static_cast<std::uint32_t>(songs[k].body.size());
    }
    return image;
}

Bytes cobalt_table(std::uint32_t header, const std::vector<NumberedEntry>& entries, bool terminate) {
    Bytes image;
    put_be32(image, 0, header);
    std::size_t pos = 4;
    for (const NumberedEntry& e : entries) {
        put_be32(image, pos, e.size);
        put_be16(image, pos + 4, e.number);
        put_be32(image, pos + 6, 0);
        pos += 10;
    }
    if (terminate) {
        put_be32(image, pos, 0);
        put_be16(image, pos + 4, 0xFFFF);
        put_be32(image, pos + 6, 0);
    }
    return image;
}

Bytes cobalt_image(const std::vector<std::pair<std::uint16_t, Bytes>>& songs) {
    std::vector<NumberedEntry> entries;
    for (const auto& [number, body] : songs)
        entries.push_back({static_cast<std::uint32_t>(body.size()), number});
    // H is 4 less than the position of the first body, as it doesn't count its own field: three
    // songs give H 40 and a table ending at byte 44.
    Bytes image = cobalt_table(static_cast<std::uint32_t>(10 * (songs.size() + 1)), entries, true);
    for (const auto& song : songs)
        image.insert(image.end(), song.second.begin(), song.second.end());
    return image;
}

Bytes chunk_archive_with_offsets(const std::vector<std::uint32_t>& offsets,
                                 std::span<const std::uint8_t> chunk_area) {
    Bytes index;
    for (std::size_t k = 0; k < offsets.size(); ++k)
        put_le32(index, 4 * k, offsets[k]);
    put_le32(index, index.size(), 0);
    // Only the index is packed. The offsets count from the start of the chunk area, so they don't
    // depend on the packed index's length.
    Bytes archive = runlz_pack(index);
    archive.insert(archive.end(), chunk_area.begin(), chunk_area.end());
    return archive;
}

Bytes chunk_archive(const std::vector<Bytes>& chunks) {
    // Each chunk's end is the next one's start, so n chunks give n + 1 offsets: sizes 4 and 6 give
    // 0, 4, 10.
    std::vector<std::uint32_t> offsets{0};
    Bytes area;
    for (const Bytes& chunk : chunks) {
        area.insert(area.end(), chunk.begin(), chunk.end());
        offsets.push_back(static_cast<std::uint32_t>(area.size()));
    }
    return chunk_archive_with_offsets(offsets, area);
}

Bytes two_song_kinds_image() {
    // Bytes 10 to 13 stay zero for both readings: TUNDRA's offset, and the tail of COBALT's first
    // entry.
    Bytes both(0x250, 0);
    put_bytes(both, 0, bytes_of("AAAA"));
    put_be16(both, 8, 7);       // COBALT: song number 7 (TUNDRA: name bytes, past its NUL)
    put_be32(both, 14, 4);      // TUNDRA: a size of 4 (COBALT: the end entry's size)
    put_be16(both, 18, 0xFFFF); // COBALT: the end of the table
    put_bytes(both, 0x240, bytes_of("BODY"));
    return both;
}

} // namespace support
