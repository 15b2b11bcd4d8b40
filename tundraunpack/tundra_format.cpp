#include "tundra_format.hpp"

#include "byte_order.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

#ifdef _WIN32
// Windows opens a device, not a file, for these names, whatever follows the
// first dot and whatever their case.
bool is_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    std::string upper(base);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}
#endif

} // namespace

bool tundra_unsafe_name_byte(std::uint8_t byte) {
    if (byte == '/' || byte == '\\' || byte == ':' || byte < 0x20 || byte == 0x7F) return true;
#ifdef _WIN32
    if (std::string_view("<>\"|?*").find(static_cast<char>(byte)) != std::string_view::npos) return true;
#endif
    return false;
}

std::string tundra_file_name(std::span<const std::uint8_t> name_field) {
    std::string name;
    for (const std::uint8_t byte : name_field) {
        if (byte == 0) break;
        name.push_back(tundra_unsafe_name_byte(byte) ? '_' : static_cast<char>(byte));
    }
    name += tundra_file_suffix;
#ifdef _WIN32
    if (is_device_name(name)) name.insert(0, "_");
#endif
    return name;
}

bool tundra_name_field(std::string_view base_name, std::array<std::uint8_t, tundra_name_bytes>& field,
                       std::string& why) {
    const std::string_view suffix = tundra_file_suffix;
    if (base_name.size() >= suffix.size() &&
        std::equal(suffix.begin(), suffix.end(), base_name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        base_name.remove_suffix(suffix.size());
    // Nine bytes fill the field with no NUL, which readers take whole.
    if (base_name.size() > tundra_name_bytes) {
        why = "name too long (9 bytes at most, less .ZMD)";
        return false;
    }
    if (std::any_of(base_name.begin(), base_name.end(),
                    [](char c) { return tundra_unsafe_name_byte(static_cast<std::uint8_t>(c)); })) {
        why = "its name holds / \\ : or a control byte";
        return false;
    }
    field.fill(0);
    std::memcpy(field.data(), base_name.data(), base_name.size());
    return true;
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
        emit(NamedSong{tundra_file_name(image.subspan(entry_pos, tundra_name_bytes)), entry_pos, offset,
                       image.subspan(offset, size)});
    }
}

bool tundra_build_image(std::span<const TundraEntry> entries,
                        std::span<const std::span<const std::uint8_t>> bodies,
                        std::vector<std::uint8_t>& image, std::size_t& bad_body, std::string& why) {
    const std::size_t directory_end = tundra_entry_bytes * (entries.size() + 1);
    std::vector<std::uint8_t> built(std::max<std::size_t>(tundra_data_offset, directory_end), 0);
    std::vector<std::uint32_t> body_offset(bodies.size());
    for (std::size_t b = 0; b < bodies.size(); ++b) {
        // Note: a size of 0 would end the directory, so an empty song can't be an entry.
        bad_body = b;
        if (bodies[b].empty()) {
            why = "an empty song (a size of 0 ends the directory)";
            return false;
        }
        if (bodies[b].size() > 0xFFFFFFFFu ||
            built.size() - tundra_data_offset > 0xFFFFFFFFu - bodies[b].size()) {
            why = "the archive would pass 4 GiB";
            return false;
        }
        body_offset[b] = static_cast<std::uint32_t>(built.size() - tundra_data_offset);
        built.insert(built.end(), bodies[b].begin(), bodies[b].end());
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const TundraEntry& entry = entries[k];
        const std::size_t pos = tundra_entry_bytes * k;
        std::copy(entry.name.begin(), entry.name.end(), built.begin() + static_cast<std::ptrdiff_t>(pos));
        built[pos + tundra_unread_field] = entry.unread;
        write_be32(built, pos + tundra_offset_field, body_offset[entry.body]);
        write_be32(built, pos + tundra_size_field, static_cast<std::uint32_t>(bodies[entry.body].size()));
    }
    image = std::move(built);
    return true;
}

UpdateEnd tundra_update_image(std::span<const std::uint8_t> image, std::size_t data_size,
                              const ReplacementFor& replacement, std::vector<std::uint8_t>& updated,
                              std::string& why) {
    struct Entry {
        std::size_t pos;
        std::size_t start; // the body's image offset
        std::size_t end;
        const std::vector<std::uint8_t>* body; // null: kept
    };
    std::vector<Entry> entries;
    std::size_t image_end = data_size; // what the new image keeps of the old
    if (extract_named_songs(image, [&](const NamedSong& song) {
            const std::size_t start = song.offset;
            entries.push_back({song.entry_pos, start, start + song.body.size(), replacement(song.file_name)});
            image_end = std::max(image_end, start + song.body.size());
        }) == WalkEnd::damaged)
        return UpdateEnd::damaged;
    const std::size_t directory_end = tundra_entry_bytes * (entries.size() + 1);
    image_end = std::max(image_end, directory_end);
    for (const Entry& e : entries)
        if (e.body && e.body->empty()) {
            why = "an empty song (a size of 0 ends the directory)";
            return UpdateEnd::refused;
        }

    // A replaced body is spliced in place when no other entry reads any of
    // its bytes (the entries replacing the same body with the same song
    // aside) and it lies past the directory; otherwise it goes at the end.
    const auto in_place = [&](const Entry& e) {
        if (e.start < directory_end) return false;
        return std::none_of(entries.begin(), entries.end(), [&](const Entry& other) {
            const bool same = other.start == e.start && other.end == e.end && other.body == e.body;
            return !same && other.start < e.end && e.start < other.end;
        });
    };
    std::vector<SpliceRun> runs;
    for (const Entry& e : entries)
        if (e.body && in_place(e) &&
            std::none_of(runs.begin(), runs.end(), [&](const SpliceRun& r) { return r.start == e.start; }))
            runs.push_back({e.start, e.end, *e.body});
    std::sort(runs.begin(), runs.end(),
              [](const SpliceRun& a, const SpliceRun& b) { return a.start < b.start; });

    std::vector<std::uint8_t> old(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(image_end));
    std::vector<std::uint8_t> built = splice_image(old, runs);
    std::vector<std::pair<const std::vector<std::uint8_t>*, std::size_t>> appended;
    const auto set_entry = [&](const Entry& e, std::size_t start, std::size_t size) {
        // The offset field counts from 0x240 and wraps at 32 bits, both ways.
        const std::uint64_t field = start < tundra_data_offset
                                        ? std::uint64_t{start} + 0x100000000u - tundra_data_offset
                                        : std::uint64_t{start} - tundra_data_offset;
        if (field > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return false;
        write_be32(built, e.pos + tundra_offset_field, static_cast<std::uint32_t>(field));
        write_be32(built, e.pos + tundra_size_field, static_cast<std::uint32_t>(size));
        return true;
    };
    std::vector<std::size_t> new_start(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        std::size_t start = spliced_position(runs, e.start);
        std::size_t size = e.end - e.start;
        if (e.body && !in_place(e)) {
            const auto found = std::find_if(appended.begin(), appended.end(),
                                            [&](const auto& a) { return a.first == e.body; });
            if (found != appended.end()) {
                start = found->second;
            } else {
                start = std::max(built.size(), std::size_t{tundra_data_offset});
                built.resize(start, 0);
                built.insert(built.end(), e.body->begin(), e.body->end());
                appended.emplace_back(e.body, start);
            }
        }
        if (e.body) size = e.body->size();
        if (!set_entry(e, start, size)) {
            why = "the archive would pass 4 GiB";
            return UpdateEnd::refused;
        }
        new_start[k] = start;
    }
    // A body kept that reads the directory itself would read the offsets and
    // sizes just changed: the layout can't keep both.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        if (!e.body && !std::equal(old.begin() + static_cast<std::ptrdiff_t>(e.start),
                                   old.begin() + static_cast<std::ptrdiff_t>(e.end),
                                   built.begin() + static_cast<std::ptrdiff_t>(new_start[k]))) {
            why = "a song not replaced reads directory bytes the update changes";
            return UpdateEnd::refused;
        }
    }
    updated = std::move(built);
    return UpdateEnd::updated;
}
