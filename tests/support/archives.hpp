// Builders for the three archive kinds, from made-up members. The low-level
// helpers write fields anywhere, so tests can lay out damaged archives too.
#pragma once

#include "tests/support/packers.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Writes `bytes` at `pos`, growing `image` with zeros as needed.
void put_bytes(Bytes& image, std::size_t pos, std::span<const std::uint8_t> bytes);
void put_be16(Bytes& image, std::size_t pos, std::uint16_t value);
void put_be32(Bytes& image, std::size_t pos, std::uint32_t value);
void put_le32(Bytes& image, std::size_t pos, std::uint32_t value);

struct Song {
    std::string name; // raw bytes of the 9-byte name field (shorter ones end in NUL)
    Bytes body;
};

// TUNDRA: entry k at 18 * k; offset counted from 0x240.
void put_tundra_entry(Bytes& image, std::size_t k, std::string_view name_field, std::uint32_t offset_field,
                      std::uint32_t size);
// A well-formed unpacked image: directory, terminator, bodies in order from 0x240.
Bytes tundra_image(const std::vector<Song>& songs);

struct NumberedEntry {
    std::uint32_t size;
    std::uint16_t number;
};

// COBALT: H at 0, entries of 10 bytes from 4. With `terminate`, a 0xFFFF
// entry follows the given ones.
Bytes cobalt_table(std::uint32_t header, const std::vector<NumberedEntry>& entries, bool terminate);
// A well-formed unpacked image: H right after the terminator, bodies in order.
Bytes cobalt_image(const std::vector<std::pair<std::uint16_t, Bytes>>& songs);

// Chunk archive: an index block packed from `offsets` (with its terminating
// 0 appended), then `chunk_area`.
Bytes chunk_archive_with_offsets(const std::vector<std::uint32_t>& offsets,
                                 std::span<const std::uint8_t> chunk_area);
// A well-formed archive of the given chunks, each as it is to be stored in
// the file (a stored chunk with its signature, or a packed block).
Bytes chunk_archive(const std::vector<Bytes>& chunks);

// An image that reads cleanly as both song kinds: COBALT's table (H "AAAA",
// one song of size 0, then the end) is also a TUNDRA directory (entry
// "AAAA" of 4 bytes at 0x240). Pack it for an archive of both.
Bytes two_song_kinds_image();

} // namespace support
