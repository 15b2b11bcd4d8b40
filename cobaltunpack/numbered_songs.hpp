// The COBALT RIVER PLUS song table: a big-endian H at image offset 0 (the
// bodies start at H + 4), then 10-byte entries of size and song number from
// offset 4, ended by the number 0xFFFF. The bodies follow one another in
// table order. H is never compared with the table's length.
#pragma once

#include "walk_end.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

inline constexpr std::size_t cobalt_header_bytes = 4;
inline constexpr std::size_t cobalt_entry_bytes = 10;
inline constexpr std::size_t cobalt_number_field = 4;
inline constexpr std::uint16_t cobalt_table_end = 0xFFFF;

// 0x10 then "ZmuSi": six bytes, one fewer than the TUNDRA tool writes.
inline constexpr std::uint8_t cobalt_signature[] = {0x10, 'Z', 'm', 'u', 'S', 'i'};

struct NumberedSong {
    std::string file_name;              // "CR%02u.ZMD" from the table position
    std::uint32_t offset;               // running image offset (32-bit wrap)
    std::uint32_t size;                 // the size field
    std::uint16_t number;               // the song number, never 0xFFFF
    std::span<const std::uint8_t> body; // lies wholly inside the image
};

// Hands each table entry of `image` to `emit`, in order. Ends with `damaged`
// where H, an entry's 10 bytes or a body of non-zero size would leave the
// image; that entry is not handed out. A size-0 entry reads no image bytes.
WalkEnd extract_numbered_songs(std::span<const std::uint8_t> image,
                                const std::function<void(const NumberedSong&)>& emit);
