// The way back for the two song formats, both faces' one home for it: a
// song file's body, the codec between an archive and its image, an update of
// the image by files, and the builds of a new one. The format modules lay the
// bytes out; here are the rules around them that the packers and the library
// share, each refusal made as a value where its rule is.
#pragma once

#include "archive/archive_kind.hpp"
#include "archive/song_image.hpp"
#include "archive/update_files.hpp"
#include "cobaltunpack/cobalt_format.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The signature a song file of `kind` begins with, and the format's name in
// a refusal ("TUNDRA", "COBALT RIVER PLUS").
std::span<const std::uint8_t> song_signature(ArchiveKind kind);
std::string_view song_format_name(ArchiveKind kind);

// The longest song file an archive can take, with its signature: a body's size is 32 bits.
constexpr std::uint64_t song_file_bytes_max_after(std::size_t signature_bytes) {
    return signature_bytes + std::uint64_t{0xFFFFFFFF};
}
inline std::uint64_t song_file_bytes_max(ArchiveKind kind) {
    return song_file_bytes_max_after(song_signature(kind).size());
}

// Sets `body` to what follows the signature of song file `file` (file `k`
// of those given); a refusal naming it when the signature is missing or the
// body is longer than an archive holds. An empty body is the format's to refuse.
std::optional<Refusal> song_body_of(ArchiveKind kind, std::span<const std::uint8_t> file, std::size_t k,
                                    std::span<const std::uint8_t>& body);

// The stream of a song archive for `image`: the shortest one every reader
// can hold, searched on `threads` threads (0: one per core).
std::vector<std::uint8_t> encode_song_image(std::span<const std::uint8_t> image, unsigned threads,
                                            const FlaglzProgress& progress = {});

// `image` (its first `data_size` bytes the data, the rest zero fill) with
// each file of `files` put back as the songs written under its name; a
// refusal when the format's update refuses, the walk is damaged or a file
// matches no song. `namer` names TUNDRA entries (empty: as tundraunpack does).
std::optional<Refusal> update_song_image(ArchiveKind kind, std::span<const std::uint8_t> image,
                                         std::size_t data_size, const TundraNamer& namer, UpdateFiles& files,
                                         std::string_view archive_name, std::vector<std::uint8_t>& updated);

// How files name TUNDRA entries: the name rule of tundra_name_field and the
// extractor's file names, or (with -O) another character set's. Empty
// members take the plain rule.
struct TundraNames {
    std::function<std::optional<Refusal>(std::string_view base_name,
                                         std::array<std::uint8_t, tundra_name_bytes>& field)>
        field_of;
    TundraNamer namer;
};

// TUNDRA's name rule in `charset` (empty: the plain rule): files name
// entries from their base names, in UTF-8, encoded into the set and refused
// where a name would not come back as it went; entries are written as files
// by their names decoded from it, or by their bytes where they don't decode
// (`undecoded` is told of each such name's text, for a warning).
TundraNames tundra_names_in(const std::string& charset,
                            std::function<void(std::string_view text)> undecoded = {});

// A TUNDRA build, file by file: each file's entry, named after it.
struct TundraBuild {
    std::vector<TundraEntry> entries; // entry k reads body k
    std::vector<std::string> shown;
    std::map<std::string, std::size_t> names; // by member_key of the file an entry extracts to
};

// Adds the entry for file `shown` of base name `base_name`; a bad_name
// refusal naming it when the name can't be an entry's, or when an entry
// before it is written as the same file (which would lose the first song).
std::optional<Refusal> add_tundra_entry(TundraBuild& build, std::string shown, std::string_view base_name,
                                        const TundraNames& names);
// The image of the entries with their bodies, one a file.
std::optional<Refusal> build_tundra_image(const TundraBuild& build,
                                          std::span<const std::span<const std::uint8_t>> bodies,
                                          std::vector<std::uint8_t>& image);

// COBALT song numbers as a user writes them, "N,N,...", each 0 to 65534,
// appended to `numbers`; the words of what is wrong with the first that
// isn't one ("'x' is not a song number (0 to 65534)"), none when all are.
std::optional<std::string> read_cobalt_numbers(std::string_view text, std::vector<std::uint16_t>& numbers);

// The numbers songs get when none are given: 0, 1, 2, ...; a too_big
// refusal naming the first file past the last number.
std::optional<Refusal> cobalt_default_numbers(std::size_t count, std::vector<std::uint16_t>& numbers);
// The image of songs numbered `numbers` with `bodies`, one each; a refusal
// naming a song numbered 65535, which would end the table.
std::optional<Refusal> build_cobalt_image(std::span<const std::uint16_t> numbers,
                                          std::span<const std::span<const std::uint8_t>> bodies,
                                          std::vector<std::uint8_t>& image);
