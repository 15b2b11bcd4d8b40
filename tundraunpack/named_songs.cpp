#include "named_songs.hpp"

#include "flaglz.hpp"

std::string tundra_file_name(std::span<const std::uint8_t> name_field) {
    std::string name;
    for (const std::uint8_t byte : name_field) {
        if (byte == 0) break;
        const bool separator = byte == '/' || byte == '\\' || byte == ':';
        name.push_back(separator ? '_' : static_cast<char>(byte));
    }
    return name + ".ZMD";
}

WalkEnd extract_named_songs(std::span<const std::uint8_t> image,
                            const std::function<void(const NamedSong&)>& emit) {
    // entry_pos <= image.size() holds throughout: each step passes an entry that fitted.
    for (std::size_t entry_pos = 0;; entry_pos += tundra_entry_bytes) {
        if (image.size() - entry_pos < tundra_entry_bytes) return WalkEnd::damaged;
        const std::uint32_t size = read_be32(image, entry_pos + tundra_size_field);
        if (size == 0) return WalkEnd::complete;
        // The +0x240 sum wraps at 32 bits, as the format's readers always did.
        const std::uint32_t offset = read_be32(image, entry_pos + tundra_offset_field) + tundra_data_offset;
        if (offset > image.size() || image.size() - offset < size) return WalkEnd::damaged;
        emit(NamedSong{tundra_file_name(image.subspan(entry_pos, tundra_name_bytes)), offset,
                       image.subspan(offset, size)});
    }
}
