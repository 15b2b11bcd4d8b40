// The COBALT RIVER PLUS song archive, both ways: a big-endian H at image
// offset 0 (the bodies start at H + 4), then 10-byte entries of size and
// song number from offset 4, ended by the number 0xFFFF. The bodies follow
// one another in table order. H is never compared with the table's length.
// Songs come out numbered by table position, CR00.ZMD, CR01.ZMD, ...
#pragma once

#include "common/refusal.hpp"
#include "common/splice.hpp"
#include "common/walk_end.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t cobalt_header_bytes = 4;
inline constexpr std::size_t cobalt_entry_bytes = 10;
inline constexpr std::size_t cobalt_number_field = 4;
inline constexpr std::size_t cobalt_unread_field = 6; // bytes 6-9: no reader looks at them
inline constexpr std::size_t cobalt_unread_bytes = 4;
inline constexpr std::uint16_t cobalt_table_end = 0xFFFF;
static_assert(cobalt_unread_field + cobalt_unread_bytes == cobalt_entry_bytes);

// 0x10 then "ZmuSi": six bytes, one fewer than the TUNDRA tool writes.
inline constexpr std::uint8_t cobalt_signature[] = {0x10, 'Z', 'm', 'u', 'S', 'i'};

struct NumberedSong {
    std::string file_name;              // cobalt_file_name(index)
    unsigned index;                     // the table position
    std::uint32_t offset;               // running image offset (32-bit wrap)
    std::uint32_t size;                 // the size field
    std::uint16_t number;               // the song number, never 0xFFFF
    std::span<const std::uint8_t> body; // lies wholly inside the image
};

// "CR%02u.ZMD" for table position `index`: CR05.ZMD, CR100.ZMD.
std::string cobalt_file_name(unsigned index);

// Hands each table entry of `image` to `emit`, in order. Ends with `damaged`
// where H, an entry's 10 bytes or a body of non-zero size would leave the
// image; that entry is not handed out. A size-0 entry reads no image bytes.
WalkEnd extract_numbered_songs(std::span<const std::uint8_t> image,
                               const std::function<void(const NumberedSong&)>& emit);

struct CobaltEntry {
    std::uint16_t number = 0; // below 0xFFFF
    std::array<std::uint8_t, cobalt_unread_bytes> unread{};
    std::span<const std::uint8_t> body;
};

// The unpacked image of `entries`: H, the table and its 0xFFFF entry, then
// the bodies, starting right after the table. A refusal naming the entry
// whose body would take the image past 4 GiB.
std::optional<Refusal> cobalt_build_image(std::span<const CobaltEntry> entries,
                                          std::vector<std::uint8_t>& image);

// The image of `image` (whose first `data_size` bytes are the decoded data,
// the rest its zero fill) with the body of every song whose file name
// `replacement` answers replaced by that new body. Everything else is kept:
// H and so where the data area starts, every song number and unused byte,
// the bodies not replaced and the bytes after the last one; only the
// replaced songs' sizes change, and the bodies after them move. Ends damaged
// where the walk does; refused, with `refusal`, where the data area begins
// inside the table or past the image (no place to keep both), or past 4 GiB.
UpdateEnd cobalt_update_image(std::span<const std::uint8_t> image, std::size_t data_size,
                              const ReplacementFor& replacement, std::vector<std::uint8_t>& updated,
                              Refusal& refusal);
