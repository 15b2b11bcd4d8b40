/*
 * Reads, builds and updates song archive images whose table gives sizes but no offsets. A body's
 * place follows only from the header and the sizes before it, so the walk keeps a running offset,
 * and an update that changes one size moves every later body. The update finds its songs through
 * the same walk, collects the byte ranges to replace, and patches the table once the new image is
 * spliced. Building and updating work on a local image and hand it over only on success.
 */
#include "cobaltunpack/cobalt_format.hpp"

#include "common/byte_order.hpp"

#include <algorithm>
#include <charconv>

// Below 10 the digits start after the '0' already in place, so 5 gives CR05; from 10 on they
// overwrite it, so 100 gives CR100. The buffer has ample room for any 32-bit index.
std::string cobalt_file_name(unsigned index) {
    // "CR%02u.ZMD", without printf: a table read through an image's zero
    // fill names millions of entries.
    char name[24] = {'C', 'R', '0'};
    char* digits = name + (index < 10 ? 3 : 2);
    char* end = std::to_chars(digits, name + sizeof name, index).ptr;
    return std::string(name, end) + ".ZMD";
}

WalkEnd extract_numbered_songs(std::span<const std::uint8_t> image,
                               const std::function<void(const NumberedSong&)>& emit) {
    if (image.size() < cobalt_header_bytes) return WalkEnd::damaged;
    // The running offset wraps at 32 bits, as the format's readers wrap it.
    std::uint32_t offset = read_be32(image, 0) + std::uint32_t{cobalt_header_bytes};
    std::size_t entry_pos = cobalt_header_bytes;
    for (unsigned index = 0;; ++index, entry_pos += cobalt_entry_bytes) {
        // entry_pos <= image.size() holds: each step passes an entry that fitted.
        if (image.size() - entry_pos < cobalt_entry_bytes) return WalkEnd::damaged;
        const std::uint32_t size = read_be32(image, entry_pos);
        const std::uint16_t number = read_be16(image, entry_pos + cobalt_number_field);
        // Tested before the bounds of a body, so whatever size the closing entry holds is ignored.
        if (number == cobalt_table_end) return WalkEnd::complete;
        std::span<const std::uint8_t> body;
        if (size != 0) {
            // The first test keeps the subtraction from going below zero, and subtracting avoids a
            // sum that could overflow. In an image of 100 bytes, offset 90 allows a size of 10 but
            // not 11.
            if (offset > image.size() || image.size() - offset < size) return WalkEnd::damaged;
            body = image.subspan(offset, size);
        }
        emit(NumberedSong{cobalt_file_name(index), index, offset, size, number, body});
        offset += size;
    }
}

std::optional<Refusal> cobalt_build_image(std::span<const CobaltEntry> entries,
                                          std::vector<std::uint8_t>& image) {
    // One entry more than there are songs, for the end mark: two songs give 4 + 10 * 3 = 34.
    const std::size_t table_end = cobalt_header_bytes + cobalt_entry_bytes * (entries.size() + 1);
    std::vector<std::uint8_t> built(table_end, 0);
    // The walk adds the 4 header bytes back: for two songs 30 is stored and the bodies start at
    // 34.
    write_be32(built, 0, static_cast<std::uint32_t>(table_end - cobalt_header_bytes));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const CobaltEntry& entry = entries[k];
        // The body's size is checked first so that the subtraction can't wrap. The sum must fit
        // because the walk's offsets have 32 bits.
        if (entry.body.size() > 0xFFFFFFFFu || built.size() > 0xFFFFFFFFu - entry.body.size())
            return Refusal{RefusalReason::too_big, image_too_big_reason, k};
        const std::size_t pos = cobalt_header_bytes + cobalt_entry_bytes * k;
        write_be32(built, pos, static_cast<std::uint32_t>(entry.body.size()));
        write_be16(built, pos + cobalt_number_field, entry.number);
        std::copy(entry.unread.begin(), entry.unread.end(),
                  built.begin() + static_cast<std::ptrdiff_t>(pos + cobalt_unread_field));
        // Growing may move the buffer, which is why the table is written through positions and not
        // through kept pointers.
        built.insert(built.end(), entry.body.begin(), entry.body.end());
    }
    write_be16(built, cobalt_header_bytes + cobalt_entry_bytes * entries.size() + cobalt_number_field,
               cobalt_table_end);
    image = std::move(built);
    return std::nullopt;
}

UpdateEnd cobalt_update_image(std::span<const std::uint8_t> image, std::size_t data_size,
                              const ReplacementFor& replacement, std::vector<std::uint8_t>& updated,
                              Refusal& refusal) {
    std::vector<SpliceRun> runs;
    std::vector<std::size_t> replaced_entries;
    std::size_t songs = 0;
    std::uint64_t running = 0; // the walk's running offset, without its 32-bit wrap
    bool wrapped = false;
    std::size_t image_end = data_size;
    if (extract_numbered_songs(image, [&](const NumberedSong& song) {
            if (songs == 0) running = song.offset;
            // The two differ once the 32-bit offset has wrapped, and the flag then stays set.
            // Bodies past that point no longer lie in ascending order, as the in-place update
            // needs.
            wrapped = wrapped || running != song.offset;
            ++songs;
            running += song.size;
            if (song.size != 0)
                image_end = std::max<std::size_t>(image_end, std::size_t{song.offset} + song.size);
            if (const std::vector<std::uint8_t>* body = replacement(song.file_name)) {
                // The range covers the old body. For a song of size 0 it is empty, so the new body
                // is inserted at the running offset.
                runs.push_back({song.offset, std::size_t{song.offset} + song.size, *body});
                replaced_entries.push_back(cobalt_header_bytes + cobalt_entry_bytes * song.index);
            }
        }) == WalkEnd::damaged)
        return UpdateEnd::damaged;
    const std::size_t table_end = cobalt_header_bytes + cobalt_entry_bytes * (songs + 1);
    // Bodies or the table may reach past the decoded data into the zero fill; the kept part must
    // include them.
    image_end = std::max(image_end, table_end);
    // Only a replacement needs the data area clear of the table. The start is computed in 64 bits,
    // so a huge H shows up as past the end and does not wrap to a small offset.
    if (!runs.empty()) {
        const std::size_t data_start = read_be32(image, 0) + std::uint64_t{cobalt_header_bytes};
        if (wrapped || data_start < table_end || data_start > image_end) {
            refusal = refusal_of_archive(
                RefusalReason::cant_update,
                "its data area does not lie between its table and its end, so it can't be updated in place");
            return UpdateEnd::refused;
        }
    }
    // The final size, known before anything is built: 1000 bytes with a body of 100 replaced by
    // one of 150 give 1050.
    std::uint64_t grown = image_end;
    for (const SpliceRun& run : runs)
        grown = grown - (run.end - run.start) + run.bytes.size();
    if (grown > 0xFFFFFFFFu) {
        refusal = refusal_of_archive(RefusalReason::too_big, image_too_big_reason);
        return UpdateEnd::refused;
    }
    std::vector<std::uint8_t> built = splice_image(image.first(image_end), runs);
    // The table lies before every replaced range, so its entries are still at their old positions
    // after the splice. Both lists were filled together, so index k means the same song in each.
    for (std::size_t k = 0; k < runs.size(); ++k)
        write_be32(built, replaced_entries[k], static_cast<std::uint32_t>(runs[k].bytes.size()));
    updated = std::move(built);
    return UpdateEnd::updated;
}
