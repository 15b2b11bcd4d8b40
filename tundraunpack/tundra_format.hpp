// The TUNDRA song archive, both ways: 18-byte named entries from image
// offset 0, each pointing into the data area at 0x240. The directory has no
// count; it ends at the first entry of size 0, wherever that lies, even
// inside the data area. The walk reads an image, the builder writes one, and
// the name rule turns a name field into a plain file name and a file's name
// back into a name field.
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

inline constexpr std::size_t tundra_entry_bytes = 18;
inline constexpr std::size_t tundra_name_bytes = 9;
inline constexpr std::size_t tundra_unread_field = 9; // byte 9: no reader looks at it
inline constexpr std::size_t tundra_offset_field = 10;
inline constexpr std::size_t tundra_size_field = 14;
inline constexpr std::uint32_t tundra_data_offset = 0x240;
static_assert(tundra_name_bytes == tundra_unread_field && tundra_unread_field + 1 == tundra_offset_field);
static_assert(32 * tundra_entry_bytes == tundra_data_offset);
static_assert(tundra_size_field + 4 == tundra_entry_bytes);

// 0x10 then "ZmuSiC".
inline constexpr std::uint8_t tundra_signature[] = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
inline constexpr std::string_view tundra_file_suffix = ".ZMD";

struct NamedSong {
    std::string file_name;              // a plain file name, ".ZMD" included
    std::size_t entry_pos;              // image offset of the entry's 18 bytes
    std::uint32_t offset;               // image offset of the body (32-bit wrap)
    std::span<const std::uint8_t> body; // lies wholly inside the image
};

// A byte no file name in the current directory may hold. Path separators,
// drive colons and control bytes (which would reach the terminal and the log
// raw) on every host; on Windows also what its file systems refuse.
bool tundra_unsafe_name_byte(std::uint8_t byte);

// The file name for a 9-byte name field: its text up to the first NUL (all
// nine bytes if there is none), each unsafe byte turned into '_' so the
// name can never reach outside the current directory and is safe to print;
// then ".ZMD". On Windows a device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9) also gets a '_' in front.
std::string tundra_file_name(std::span<const std::uint8_t> name_field);
// The same rule for a name's text already decoded (UTF-8), as -O gives it.
std::string tundra_file_name_of_text(std::string_view text);
// The file name for a name decoded from the archive's character set (-O):
// the same rule, with the C1 controls (U+0080-U+009F) and the bidirectional
// overrides and isolates (U+202A-U+202E, U+2066-U+2069) made '_' too, as
// the C0 controls are: a decoded name can't steer a terminal or a line.
std::string tundra_file_name_of_decoded(std::string_view utf8);
// The text of a name field: up to its first NUL, or all nine bytes.
std::string_view tundra_name_text(std::span<const std::uint8_t> name_field);

// The file name an entry's 9-byte name field is written as: tundra_file_name,
// or with -O a name decoded from the archive's character set.
using TundraNamer = std::function<std::string(std::span<const std::uint8_t> name_field)>;

inline constexpr char tundra_empty_name_reason[] = "its name is empty (less .ZMD)";
inline constexpr char tundra_empty_song_reason[] = "an empty song (a size of 0 ends the directory)";

// The other way: the name field for a file, from its base name less a
// trailing ".ZMD" in any case: 1 to 9 bytes (9 fill the field with no NUL,
// as readers take a full one), none of them unsafe. A bad_name refusal when
// the name can't be an entry's.
std::optional<Refusal> tundra_name_field(std::string_view base_name,
                                         std::array<std::uint8_t, tundra_name_bytes>& field);
// The same for a base name in UTF-8 whose text `encode` turns into the
// archive's character set (nullopt: it has no such bytes, and is refused).
std::optional<Refusal>
tundra_name_field_encoded(std::string_view base_name, std::array<std::uint8_t, tundra_name_bytes>& field,
                          const std::function<std::optional<std::string>(std::string_view)>& encode);

// Hands each entry of the directory in `image` to `emit`, in order. Ends with
// `damaged` at the first entry whose 18 bytes or body would leave the image;
// that entry is not handed out.
WalkEnd extract_named_songs(std::span<const std::uint8_t> image,
                            const std::function<void(const NamedSong&)>& emit);
// The same with entries named by `namer`.
WalkEnd extract_named_songs_as(std::span<const std::uint8_t> image, const TundraNamer& namer,
                               const std::function<void(const NamedSong&)>& emit);

struct TundraEntry {
    std::array<std::uint8_t, tundra_name_bytes> name{}; // the whole field
    std::uint8_t unread = 0;                            // byte 9
    std::size_t body = 0;                               // which of the bodies
};

// The unpacked image of `entries`: the directory and its entry of size 0
// from offset 0, then each body once, in order, from 0x240 on or right after
// the directory when it is longer; entries naming the same body share its
// bytes. A refusal naming the body when one is empty (a size of 0 would
// end the directory) or would take the image past 4 GiB.
std::optional<Refusal> tundra_build_image(std::span<const TundraEntry> entries,
                                          std::span<const std::span<const std::uint8_t>> bodies,
                                          std::vector<std::uint8_t>& image);

// The image of `image` (whose first `data_size` bytes are the decoded data,
// the rest its zero fill) with the body of every entry whose file name
// `replacement` answers replaced by that song's new body. Everything else
// is kept: the directory's every byte but the offsets and sizes that change,
// bodies not replaced, entries sharing a body, and bytes no entry covers. A
// replaced body is spliced in where the old one stood when nothing else
// reads those bytes, and otherwise added after the rest. What the old image
// read from its zero fill is written out as zeros. Ends damaged where the
// walk does; refused, with `refusal` naming the archive, for an empty
// body, past 4 GiB, or where a body kept reads directory bytes that change.
UpdateEnd tundra_update_image(std::span<const std::uint8_t> image, std::size_t data_size,
                              const ReplacementFor& replacement, std::vector<std::uint8_t>& updated,
                              Refusal& refusal);
// The same with entries named by `namer`, as the files replacing them are.
UpdateEnd tundra_update_image_as(std::span<const std::uint8_t> image, std::size_t data_size,
                                 const TundraNamer& namer, const ReplacementFor& replacement,
                                 std::vector<std::uint8_t>& updated, Refusal& refusal);
