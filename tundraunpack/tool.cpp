// tundraunpack: writes every song of a TUNDRA song archive as a ZMD file in
// the current directory. With a second argument the archive is taken as
// already unpacked.
#include "tundraunpack/tundraunpack.hpp"

#include "archive/song_archive.hpp"
#include "common/charset/charset.hpp"
#include "frame/notices.hpp"
#include "songtool/song_tool.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr OptionRow option_names{.short_name = 'O',
                                 .long_name = "names",
                                 .value_name = "CHARSET",
                                 .missing = "a character set",
                                 .help = "names are in CHARSET (CP932): write them as UTF-8"};
constexpr OptionRow own_options[] = {option_names};

// Without -O it succeeds and leaves name_charset alone. An unknown character set fails here,
// before walk could use it to decode a name.
bool prepare(ExtractSource& source) {
    const char* const given = source.options->value(option_names);
    if (!given) return true;
    const std::optional<std::string> charset = charset_of(given);
    if (!charset) {
        print_notice("tundraunpack",
                     "error: -O " + shown_name(given) + ": no character set this system knows\n");
        return false;
    }
    source.name_charset = *charset;
    return true;
}

// Whether a name's text is past ASCII, and whether text decoded from it
// reads as text: no control character and no replacement character, which
// a wrong character set's decode gives.
bool is_past_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool reads_as_text(std::string_view utf8) {
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const auto byte = static_cast<unsigned char>(utf8[k]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // U+0080-U+009F, and U+FFFD.
        if (byte == 0xC2 && k + 1 < utf8.size() && static_cast<unsigned char>(utf8[k + 1]) < 0xA0)
            return false;
        if (utf8.substr(k, 3) == "\xEF\xBF\xBD") return false;
    }
    return true;
}

// How the names read in a character set: of those past ASCII, how many
// decode into text there, and how many decode into something else (the
// ones that don't decode at all are warned of one by one).
struct NamesRead {
    std::size_t past_ascii = 0;
    std::size_t as_text = 0;
    std::size_t not_text = 0;

    void add(const std::optional<std::string>& charset, std::string_view text) {
        if (!is_past_ascii(text)) return;
        ++past_ascii;
        if (!charset) return;
        const std::optional<std::string> decoded = decode_to_utf8(*charset, text);
        if (!decoded) return;
        ++(reads_as_text(*decoded) ? as_text : not_text);
    }
    bool all() const { return as_text == past_ascii; }
};

WalkEnd walk(ExtractSource& source, const MemberEmit& emit) {
    const std::string& charset = source.name_charset;
    // With -O: a name's text decoded to UTF-8; one that does not decode keeps its bytes.
    const TundraNames names = tundra_names_in(charset, [](std::string_view text) {
        print_notice("tundraunpack",
                     "warning: the name " + escaped_bytes(text) +
                         " is not valid in the archive's character set; it keeps its bytes\n");
    });
    // The games' names are Shift-JIS: said where they read so and -O is not
    // given, and where the set -O names does not read them.
    static const std::optional<std::string> cp932 = charset_of("CP932");
    NamesRead in_cp932;
    NamesRead in_given;
    const std::optional<std::string> given = charset.empty() ? std::nullopt : std::optional(charset);
    const WalkEnd end = extract_named_songs_as(song_image(source), names.namer, [&](const NamedSong& song) {
        char line[64];
        std::snprintf(line, sizeof line, "ofs:%x size:%u name:", song.offset,
                      static_cast<unsigned>(song.body.size()));
        const std::string shown = charset.empty() ? song.file_name : utf8_for_console(song.file_name);
        const std::string_view text =
            tundra_name_text(song_image(source).subspan(song.entry_pos, tundra_name_bytes));
        source.nameless = source.nameless || text.empty();
        in_cp932.add(cp932, text);
        if (given) in_given.add(given, text);
        emit({.line = line + shown + "\n",
              .file_name = song.file_name,
              .head = tundra_signature,
              .body = song.body});
    });
    const bool shift_jis = in_cp932.past_ascii > 0 && in_cp932.all();
    if (!given && shift_jis)
        print_notice("tundraunpack", "note: the names look like Shift-JIS; -O CP932 writes them as UTF-8\n");
    if (given && in_given.not_text > 0) {
        const char* const asked = source.options->value(option_names);
        print_notice("tundraunpack", "warning: -O " + shown_name(asked) + ": " +
                                         std::to_string(in_given.not_text) + " of " +
                                         std::to_string(in_given.past_ascii) +
                                         " names past ASCII decode into control characters in it, so it is "
                                         "likely not their set" +
                                         (shift_jis ? "; they read as Shift-JIS (-O CP932)" : "") + "\n");
    }
    return end;
}

const SongToolRow tundra_tool{
    .name = "tundraunpack",
    .banner_text = "TUNDRA 68K decompress tool (May 23 2009)",
    .help_head = "usage: tundraunpack [options] <filename>\n"
                 "       tundraunpack [options] <filename> <any>   the archive is already unpacked\n"
                 "Writes every song of a TUNDRA song archive as a ZMD file.\n"
                 "\n",
    .raw_mode = true,
    .walk = walk,
    .own_options = own_options,
    .prepare = prepare,
};

} // namespace

int run_tundraunpack_choosing(int argc, char** argv, const MemberChoice& choice) {
    return run_song_tool(tundra_tool, argc, argv, &choice);
}

int run_tundraunpack(int argc, char** argv) {
    return run_song_tool(tundra_tool, argc, argv);
}
