/*
 * Walks the song table of an unpacked image and passes each entry, with a view of its body, to a
 * callback until the end mark or the first entry that does not fit.
 */
#include "numbered_songs.hpp"

#include "byte_order.hpp"

#include <cstdio>

WalkEnd extract_numbered_songs(std::span<const std::uint8_t> image,
                               const std::function<void(const NumberedSong&)>& emit) {
    // The header has to be whole before H can be read.
    if (image.size() < cobalt_header_bytes) return WalkEnd::damaged;
    // The running offset wraps at 32 bits, as the format's readers always did.
    std::uint32_t offset = read_be32(image, 0) + std::uint32_t{cobalt_header_bytes};
    std::size_t entry_pos = cobalt_header_bytes;
    for (unsigned index = 0;; ++index, entry_pos += cobalt_entry_bytes) {
        // entry_pos <= image.size() holds: each step passes an entry that fitted.
        if (image.size() - entry_pos < cobalt_entry_bytes) return WalkEnd::damaged;
        const std::uint32_t size = read_be32(image, entry_pos);
        const std::uint16_t number = read_be16(image, entry_pos + cobalt_number_field);
        // Comes before the bounds check, so the end entry's size is ignored.
        if (number == cobalt_table_end) return WalkEnd::complete;
        std::span<const std::uint8_t> body;
        if (size != 0) {
            // With offset 34 and size 10, the image needs at least 44 bytes.
            if (offset > image.size() || image.size() - offset < size) return WalkEnd::damaged;
            body = image.subspan(offset, size);
        }
        char name[24];
        std::snprintf(name, sizeof name, "CR%02u.ZMD", index);
        emit(NumberedSong{name, offset, size, number, body});
        // Moves on only after the callback, so that it sees this song's own start.
        offset += size;
    }
}
