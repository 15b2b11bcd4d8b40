// The TUNDRA song directory: 18-byte named entries from image offset 0, each
// pointing into the data area at 0x240. The directory has no count; it ends
// at the first entry of size 0, wherever that lies, even inside the data area.
#pragma once

#include "walk_end.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

inline constexpr std::size_t tundra_entry_bytes = 18;
inline constexpr std::size_t tundra_name_bytes = 9;
inline constexpr std::size_t tundra_offset_field = 10;
inline constexpr std::size_t tundra_size_field = 14;
inline constexpr std::uint32_t tundra_data_offset = 0x240;
static_assert(32 * tundra_entry_bytes == tundra_data_offset);
static_assert(tundra_size_field + 4 == tundra_entry_bytes);

// 0x10 then "ZmuSiC".
inline constexpr std::uint8_t tundra_signature[] = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};

struct NamedSong {
    std::string file_name;              // a plain file name, ".ZMD" included
    std::uint32_t offset;               // image offset of the body (32-bit wrap)
    std::span<const std::uint8_t> body; // lies wholly inside the image
};

// The file name for a 9-byte name field: its text up to the first NUL (all
// nine bytes if there is none), each '/', '\' and ':' turned into '_' so the
// name can never reach outside the current directory, and each control byte
// (0x01-0x1F, 0x7F) too, so it is safe to print; then ".ZMD". On Windows also
// < > " | ? * become '_', and a device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9) gets a '_' in front.
std::string tundra_file_name(std::span<const std::uint8_t> name_field);

// Hands each entry of the directory in `image` to `emit`, in order. Ends with
// `damaged` at the first entry whose 18 bytes or body would leave the image;
// that entry is not handed out.
WalkEnd extract_named_songs(std::span<const std::uint8_t> image,
                            const std::function<void(const NamedSong&)>& emit);
