/*
 * Turns song files into the bodies and entries of the two song formats, and back into names. A
 * body is checked and cut from its file, then goes into an image either by replacing a member or
 * by a fresh build, and the image is packed last. A TUNDRA build is filled one entry at a time,
 * and its bodies must come in that same order; a COBALT build pairs bodies with numbers by
 * position. Names pass through a pair of functions, which are empty where the default rule holds.
 */
#include "archive/song_archive.hpp"

#include "common/charset/charset.hpp"
#include "common/member_name.hpp"
#include "flaglz/flaglz.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

// Every kind but COBALT gets TUNDRA's signature, so this is only for the song kinds.
std::span<const std::uint8_t> song_signature(ArchiveKind kind) {
    if (kind == ArchiveKind::cobalt) return cobalt_signature;
    return tundra_signature;
}

std::string_view song_format_name(ArchiveKind kind) {
    return kind == ArchiveKind::cobalt ? "COBALT RIVER PLUS" : "TUNDRA";
}

std::optional<Refusal> song_body_of(ArchiveKind kind, std::span<const std::uint8_t> file, std::size_t k,
                                    std::span<const std::uint8_t>& body) {
    const std::span<const std::uint8_t> signature = song_signature(kind);
    // The size is compared first, as std::equal would read past the end of a file shorter than the
    // signature.
    if (file.size() < signature.size() || !std::equal(signature.begin(), signature.end(), file.begin()))
        return refusal_of_file(RefusalReason::bad_member,
                               "not a ZMD file (no " + std::string(song_format_name(kind)) + " signature)",
                               k);
    if (file.size() > song_file_bytes_max(kind))
        return refusal_of_file(RefusalReason::too_big, image_too_big_reason, k);
    // A view into `file`, not a copy, so the file's bytes must outlive the body. A file that is
    // just the signature gives an empty body.
    body = file.subspan(signature.size());
    return std::nullopt;
}

std::vector<std::uint8_t> encode_song_image(std::span<const std::uint8_t> image, unsigned threads,
                                            const FlaglzProgress& progress) {
    return flaglz_encode(image, threads, progress);
}

std::optional<Refusal> update_song_image(ArchiveKind kind, std::span<const std::uint8_t> image,
                                         std::size_t data_size, const TundraNamer& namer, UpdateFiles& files,
                                         std::string_view archive_name, std::vector<std::uint8_t>& updated) {
    Refusal refusal;
    const ReplacementFor replacement = replacement_of(files);
    const UpdateEnd end =
        kind == ArchiveKind::cobalt
            ? cobalt_update_image(image, data_size, replacement, updated, refusal)
            : tundra_update_image_as(image, data_size, namer, replacement, updated, refusal);
    // How the update ended and the refusal it may have filled are turned into one result here,
    // with `files` at hand to tell which were given.
    return update_refusal(end, std::move(refusal), files, archive_name);
}

std::optional<Refusal> add_tundra_entry(TundraBuild& build, std::string shown, std::string_view base_name,
                                        const TundraNames& names) {
    // The entry's index is also its file's and its body's: entries and shown names grow together,
    // only once nothing can be refused, so a refused file leaves the build as it was.
    const std::size_t k = build.entries.size();
    TundraEntry entry;
    std::optional<Refusal> refusal =
        names.field_of ? names.field_of(base_name, entry.name) : tundra_name_field(base_name, entry.name);
    if (refusal) {
        // The name rule sees one name alone and can't know which file it came from.
        refusal->file = k;
        return refusal;
    }
    const std::string file_name = names.namer ? names.namer(entry.name) : tundra_file_name(entry.name);
    // Clashes are looked for in the names extraction would write, not in the raw fields, so two
    // fields that differ but lead to one file name are refused. emplace leaves the earlier entry
    // in place, and its index finds the name to show.
    const auto [at, fresh] = build.names.emplace(member_key(file_name), k);
    if (!fresh)
        return refusal_of_file(RefusalReason::bad_name, "the same entry name as " + build.shown[at->second],
                               k);
    entry.body = k;
    build.entries.push_back(entry);
    build.shown.push_back(std::move(shown));
    return std::nullopt;
}

std::optional<Refusal> build_tundra_image(const TundraBuild& build,
                                          std::span<const std::span<const std::uint8_t>> bodies,
                                          std::vector<std::uint8_t>& image) {
    return tundra_build_image(build.entries, bodies, image);
}

std::optional<std::string> read_cobalt_numbers(std::string_view text, std::vector<std::uint16_t>& numbers) {
    while (true) {
        const std::size_t comma = text.find(',');
        // With no comma left, the count is npos and substr takes the whole rest.
        const std::string_view word = text.substr(0, comma);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // from_chars stops at the first character that is no digit, so "12x" is caught by the end
        // check; it takes no sign or leading space, and reports a number too large for unsigned as
        // an error. An empty word, as in "3,,5" or after the last comma of "3,", is refused too.
        // Words before the bad one are already in `numbers`.
        if (word.empty() || error != std::errc() || end != word.data() + word.size() ||
            value >= cobalt_table_end) {
            // An echo of a long word is cut: the words are for a reader.
            constexpr std::size_t shown_most = 40;
            std::string why = "'";
            why.append(word.substr(0, shown_most)).append("' is not a song number (0 to 65534)");
            return why;
        }
        numbers.push_back(static_cast<std::uint16_t>(value));
        if (comma == std::string_view::npos) return std::nullopt;
        text.remove_prefix(comma + 1);
    }
}

std::optional<Refusal> cobalt_default_numbers(std::size_t count, std::vector<std::uint16_t>& numbers) {
    numbers.clear();
    for (std::size_t k = 0; k < count; ++k) {
        // Index 65535 would be the table's end mark, so the refusal names the first file beyond
        // the 65535 that fit.
        if (k >= cobalt_table_end)
            return refusal_of_file(RefusalReason::too_big, "too many songs (65535 at most)", k);
        numbers.push_back(static_cast<std::uint16_t>(k));
    }
    return std::nullopt;
}

std::optional<Refusal> build_cobalt_image(std::span<const std::uint16_t> numbers,
                                          std::span<const std::span<const std::uint8_t>> bodies,
                                          std::vector<std::uint8_t>& image) {
    std::vector<CobaltEntry> entries(bodies.size());
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        // The end mark is the only 16-bit value that is no song number. `numbers` must hold at
        // least one for each body, as it is read by the body's index.
        if (numbers[k] == cobalt_table_end)
            return refusal_of_file(RefusalReason::bad_member, "song number 65535 (0 to 65534)", k);
        entries[k].number = numbers[k];
        entries[k].body = bodies[k];
    }
    return cobalt_build_image(entries, image);
}

namespace {

// A base name without a trailing ".ZMD" in any case, as the entry holds it.
std::string_view entry_text(std::string_view name) {
    const std::string_view suffix = tundra_file_suffix;
    // Only the name's side is raised to upper case, so the suffix must be in capitals already.
    // "song.Zmd" gives "song", and "a.zmd.zmd" loses just one suffix. The cast is needed because
    // toupper is undefined for negative chars.
    if (name.size() >= suffix.size() &&
        std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        name.remove_suffix(suffix.size());
    return name;
}

} // namespace

TundraNames tundra_names_in(const std::string& charset,
                            std::function<void(std::string_view text)> undecoded) {
    // Both functions stay empty, which add_tundra_entry takes as the sign to use the default rule.
    if (charset.empty()) return {};
    return {.field_of =
                [charset](std::string_view base, std::array<std::uint8_t, tundra_name_bytes>& field) {
                    const std::string name(base); // in UTF-8 already
                    std::optional<Refusal> refusal = tundra_name_field_encoded(
                        name, field, [&](std::string_view text) { return encode_from_utf8(charset, text); });
                    if (refusal) return refusal;
                    // The name must come back as it went: a set that maps a
                    // character one way only (SHIFT_JIS's yen sign is its
                    // backslash) would put the song back under another name.
                    const std::optional<std::string> back = decode_to_utf8(charset, tundra_name_text(field));
                    // The field is compared with the name less its suffix, so "song.zmd" must come
                    // back as "song". Bytes that don't decode at all are refused as well.
                    if (!back || *back != entry_text(name))
                        refusal = Refusal{RefusalReason::bad_name,
                                          "its name has a character the archive's character set can't keep"};
                    return refusal;
                },
            .namer =
                [charset, undecoded = std::move(undecoded)](std::span<const std::uint8_t> field) {
                    const std::string_view text = tundra_name_text(field);
                    if (const auto name = decode_to_utf8(charset, text))
                        return tundra_file_name_of_decoded(*name);
                    // Text the set can't decode is reported where the caller asked for it, and the
                    // member still gets a name by the default rule.
                    if (undecoded) undecoded(text);
                    return tundra_file_name(field);
                }};
}
