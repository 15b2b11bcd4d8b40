#include "tundraunpack/tundra_format.hpp"

#include "common/byte_order.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>

namespace {

#ifdef _WIN32
// Windows opens a device, not a file, for these names, whatever follows the
// first dot and whatever their case: its own list, CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, and COM and LPT with a digit 0-9 or a superscript 1-3
// (in the code page's bytes, or in UTF-8 as -O writes names).
bool is_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    std::string upper(base);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    const std::string_view port = std::string_view(upper).substr(3);
    if (port.size() == 1 && port[0] >= '0' && port[0] <= '9') return true;
    for (const std::string_view superscript : {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
        if (port == superscript) return true;
    return false;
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

std::string_view tundra_name_text(std::span<const std::uint8_t> name_field) {
    const auto end = std::find(name_field.begin(), name_field.end(), std::uint8_t{0});
    return {reinterpret_cast<const char*>(name_field.data()),
            static_cast<std::size_t>(end - name_field.begin())};
}

std::string tundra_file_name(std::span<const std::uint8_t> name_field) {
    return tundra_file_name_of_text(tundra_name_text(name_field));
}

std::string tundra_file_name_of_text(std::string_view text) {
    std::string name;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        name.push_back(tundra_unsafe_name_byte(byte) ? '_' : c);
    }
    name += tundra_file_suffix;
#ifdef _WIN32
    if (is_device_name(name)) name.insert(0, "_");
#endif
    return name;
}

std::string tundra_file_name_of_decoded(std::string_view utf8) {
    std::string safe;
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const auto at = [&](std::size_t j) {
            return k + j < utf8.size() ? static_cast<std::uint8_t>(utf8[k + j]) : 0;
        };
        if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) { // U+0080-U+009F
            safe += '_';
            k += 1;
        } else if (at(0) == 0xE2 && ((at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) ||
                                     (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9))) {
            safe += '_'; // U+202A-U+202E, U+2066-U+2069
            k += 2;
        } else {
            safe += utf8[k];
        }
    }
    return tundra_file_name_of_text(safe);
}

std::optional<Refusal> tundra_name_field(std::string_view base_name,
                                         std::array<std::uint8_t, tundra_name_bytes>& field) {
    return tundra_name_field_encoded(base_name, field, {});
}

std::optional<Refusal>
tundra_name_field_encoded(std::string_view base_name, std::array<std::uint8_t, tundra_name_bytes>& field,
                          const std::function<std::optional<std::string>(std::string_view)>& encode) {
    const std::string_view suffix = tundra_file_suffix;
    if (base_name.size() >= suffix.size() &&
        std::equal(suffix.begin(), suffix.end(), base_name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        base_name.remove_suffix(suffix.size());
    const auto refuse = [](const char* why) { return Refusal{RefusalReason::bad_name, why}; };
    // An entry named by nothing comes out as a hidden ".ZMD", which no
    // packer could put back under a name of its own.
    if (base_name.empty()) return refuse(tundra_empty_name_reason);
    // Nine bytes fill the field with no NUL, which readers take whole.
    if (!encode && base_name.size() > tundra_name_bytes)
        return refuse("name too long (9 bytes at most, less .ZMD)");
    // The text is checked, not its encoding, whose second bytes may be a '\\'.
    if (std::any_of(base_name.begin(), base_name.end(),
                    [](char c) { return tundra_unsafe_name_byte(static_cast<std::uint8_t>(c)); }))
        return refuse("its name holds / \\ : or a control byte");
    std::string bytes(base_name);
    if (encode) {
        const std::optional<std::string> encoded = encode(base_name);
        if (!encoded) return refuse("its name has a character the archive's character set lacks");
        bytes = *encoded;
    }
    if (bytes.size() > tundra_name_bytes)
        return refuse("name too long (9 bytes at most in the archive's character set, less .ZMD)");
    if (bytes.find('\0') != std::string::npos) return refuse("its name holds a NUL");
    field.fill(0);
    std::memcpy(field.data(), bytes.data(), bytes.size());
    return std::nullopt;
}

WalkEnd extract_named_songs(std::span<const std::uint8_t> image,
                            const std::function<void(const NamedSong&)>& emit) {
    return extract_named_songs_as(image, {}, emit);
}

WalkEnd extract_named_songs_as(std::span<const std::uint8_t> image, const TundraNamer& namer,
                               const std::function<void(const NamedSong&)>& emit) {
    // entry_pos <= image.size() holds throughout: each step passes an entry that fitted.
    for (std::size_t entry_pos = 0;; entry_pos += tundra_entry_bytes) {
        if (image.size() - entry_pos < tundra_entry_bytes) return WalkEnd::damaged;
        const std::uint32_t size = read_be32(image, entry_pos + tundra_size_field);
        if (size == 0) return WalkEnd::complete;
        // The +0x240 sum wraps at 32 bits, as the format's readers wrap it.
        const std::uint32_t offset = read_be32(image, entry_pos + tundra_offset_field) + tundra_data_offset;
        if (offset > image.size() || image.size() - offset < size) return WalkEnd::damaged;
        const std::span<const std::uint8_t> field = image.subspan(entry_pos, tundra_name_bytes);
        emit(NamedSong{namer ? namer(field) : tundra_file_name(field), entry_pos, offset,
                       image.subspan(offset, size)});
    }
}

std::optional<Refusal> tundra_build_image(std::span<const TundraEntry> entries,
                                          std::span<const std::span<const std::uint8_t>> bodies,
                                          std::vector<std::uint8_t>& image) {
    const std::size_t directory_end = tundra_entry_bytes * (entries.size() + 1);
    std::vector<std::uint8_t> built(std::max<std::size_t>(tundra_data_offset, directory_end), 0);
    std::vector<std::uint32_t> body_offset(bodies.size());
    for (std::size_t b = 0; b < bodies.size(); ++b) {
        // Note: a size of 0 would end the directory, so an empty song can't be an entry.
        if (bodies[b].empty()) return Refusal{RefusalReason::bad_member, tundra_empty_song_reason, b};
        if (bodies[b].size() > 0xFFFFFFFFu ||
            built.size() - tundra_data_offset > 0xFFFFFFFFu - bodies[b].size())
            return Refusal{RefusalReason::too_big, image_too_big_reason, b};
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
    return std::nullopt;
}

UpdateEnd tundra_update_image(std::span<const std::uint8_t> image, std::size_t data_size,
                              const ReplacementFor& replacement, std::vector<std::uint8_t>& updated,
                              Refusal& refusal) {
    return tundra_update_image_as(image, data_size, {}, replacement, updated, refusal);
}

namespace {

// An update's plan: each entry as the walk read it, the entries grouped into
// the bodies they read, and which bodies may stay where they are.
struct UpdatePlan {
    struct Entry {
        std::size_t pos;
        std::size_t start; // the body's image offset
        std::size_t end;
        const std::vector<std::uint8_t>* body; // null: kept
    };
    std::vector<Entry> entries;
    std::size_t directory_end = 0;
    std::size_t image_end = 0;        // what the new image keeps of the old
    std::vector<std::size_t> order;   // the entries by where their bodies lie
    std::vector<std::size_t> body_of; // which of `bodies` an entry reads
    std::vector<std::size_t> bodies;  // an entry of each body, in that order
    std::vector<bool> overlapped;     // a body that shares bytes with another

    // A replaced body is spliced in place when no other entry reads any of
    // its bytes and it lies past the directory; otherwise it goes at the end.
    bool in_place(std::size_t k) const {
        return entries[k].body && entries[k].start >= directory_end && !overlapped[body_of[k]];
    }
};

// Entries reading the same bytes for the same song are one body. Sorted by
// where they lie, a body overlaps another when one before it reaches past
// its start or the next starts before its end.
void group_bodies(UpdatePlan& plan) {
    const auto& entries = plan.entries;
    plan.order.resize(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        plan.order[k] = k;
    const auto key = [&](std::size_t k) {
        return std::tuple(entries[k].start, entries[k].end, entries[k].body);
    };
    std::sort(plan.order.begin(), plan.order.end(),
              [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    plan.body_of.resize(entries.size());
    for (const std::size_t k : plan.order) {
        if (plan.bodies.empty() || key(plan.bodies.back()) != key(k)) plan.bodies.push_back(k);
        plan.body_of[k] = plan.bodies.size() - 1;
    }
    plan.overlapped.assign(plan.bodies.size(), false);
    std::size_t reach = 0; // the farthest end of the bodies before
    for (std::size_t b = 0; b < plan.bodies.size(); ++b) {
        const auto& e = entries[plan.bodies[b]];
        if ((b > 0 && reach > e.start) ||
            (b + 1 < plan.bodies.size() && entries[plan.bodies[b + 1]].start < e.end))
            plan.overlapped[b] = true;
        reach = std::max(reach, e.end);
    }
}

// The new image's bytes: the old ones with each body that may stay spliced
// in, and the others added after the rest. Returns where each entry's body
// now starts.
std::vector<std::size_t> place_bodies(const UpdatePlan& plan, std::span<const std::uint8_t> old,
                                      std::vector<std::uint8_t>& built) {
    const auto& entries = plan.entries;
    std::vector<SpliceRun> runs; // in order, as `bodies` is
    for (const std::size_t k : plan.bodies)
        if (plan.in_place(k)) runs.push_back({entries[k].start, entries[k].end, *entries[k].body});
    built = splice_image(old, runs);
    // Past the runs before it, which grew or shrank; or, for a body that
    // could not stay, after the rest.
    std::vector<std::size_t> new_start(entries.size());
    std::size_t passed = 0;
    std::int64_t moved = 0;
    for (const std::size_t k : plan.order) {
        for (; passed < runs.size() && runs[passed].start < entries[k].start; ++passed)
            moved += static_cast<std::int64_t>(runs[passed].bytes.size()) -
                     static_cast<std::int64_t>(runs[passed].end - runs[passed].start);
        new_start[k] = static_cast<std::size_t>(static_cast<std::int64_t>(entries[k].start) + moved);
    }
    std::vector<std::pair<const std::vector<std::uint8_t>*, std::size_t>> appended;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& e = entries[k];
        if (!e.body || plan.in_place(k)) continue;
        const auto found =
            std::find_if(appended.begin(), appended.end(), [&](const auto& a) { return a.first == e.body; });
        if (found != appended.end()) {
            new_start[k] = found->second;
            continue;
        }
        new_start[k] = std::max(built.size(), std::size_t{tundra_data_offset});
        built.resize(new_start[k], 0);
        built.insert(built.end(), e.body->begin(), e.body->end());
        appended.emplace_back(e.body, new_start[k]);
    }
    return new_start;
}

// Every entry's offset and size written for where its body now lies; refused
// past 4 GiB, or where a body kept reads directory bytes that change.
UpdateEnd rewrite_directory(const UpdatePlan& plan, std::span<const std::size_t> new_start,
                            std::span<const std::uint8_t> old, std::vector<std::uint8_t>& built,
                            Refusal& refusal) {
    const auto& entries = plan.entries;
    // The offset field counts from 0x240 and wraps at 32 bits, both ways.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& e = entries[k];
        const std::size_t start = new_start[k];
        const std::size_t size = e.body ? e.body->size() : e.end - e.start;
        const std::uint64_t field = start < tundra_data_offset
                                        ? std::uint64_t{start} + 0x100000000u - tundra_data_offset
                                        : std::uint64_t{start} - tundra_data_offset;
        if (field > 0xFFFFFFFFu || size > 0xFFFFFFFFu) {
            refusal = refusal_of_archive(RefusalReason::too_big, image_too_big_reason);
            return UpdateEnd::refused;
        }
        write_be32(built, e.pos + tundra_offset_field, static_cast<std::uint32_t>(field));
        write_be32(built, e.pos + tundra_size_field, static_cast<std::uint32_t>(size));
    }
    // Only directory bytes change where a body stays put (the runs lie past
    // the directory): a body kept that reads one of them can't be kept.
    std::vector<std::size_t> changed;
    for (std::size_t pos = 0; pos < plan.directory_end; ++pos)
        if (old[pos] != built[pos]) changed.push_back(pos);
    for (const auto& e : entries) {
        const auto first = std::lower_bound(changed.begin(), changed.end(), e.start);
        if (!e.body && first != changed.end() && *first < e.end) {
            refusal = refusal_of_archive(RefusalReason::cant_update,
                                         "a song not replaced reads directory bytes the update changes");
            return UpdateEnd::refused;
        }
    }
    return UpdateEnd::updated;
}

} // namespace

UpdateEnd tundra_update_image_as(std::span<const std::uint8_t> image, std::size_t data_size,
                                 const TundraNamer& namer, const ReplacementFor& replacement,
                                 std::vector<std::uint8_t>& updated, Refusal& refusal) {
    UpdatePlan plan;
    plan.image_end = data_size;
    if (extract_named_songs_as(image, namer, [&](const NamedSong& song) {
            const std::size_t start = song.offset;
            plan.entries.push_back(
                {song.entry_pos, start, start + song.body.size(), replacement(song.file_name)});
            plan.image_end = std::max(plan.image_end, start + song.body.size());
        }) == WalkEnd::damaged)
        return UpdateEnd::damaged;
    plan.directory_end = tundra_entry_bytes * (plan.entries.size() + 1);
    plan.image_end = std::max(plan.image_end, plan.directory_end);
    for (const auto& e : plan.entries)
        if (e.body && e.body->empty()) {
            refusal = refusal_of_archive(RefusalReason::bad_member, tundra_empty_song_reason);
            return UpdateEnd::refused;
        }
    group_bodies(plan);
    const std::span<const std::uint8_t> old = image.first(plan.image_end);
    std::vector<std::uint8_t> built;
    const std::vector<std::size_t> new_start = place_bodies(plan, old, built);
    if (const UpdateEnd end = rewrite_directory(plan, new_start, old, built, refusal);
        end != UpdateEnd::updated)
        return end;
    updated = std::move(built);
    return UpdateEnd::updated;
}
