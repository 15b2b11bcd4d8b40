// tundraunpack: writes every song of a TUNDRA song archive as a ZMD file in
// the current directory. With a second argument the archive is taken as
// already unpacked.
#include "tundraunpack/tundraunpack.hpp"

#include "archive/song_archive.hpp"
#include "common/charset/charset.hpp"
#include "frame/notices.hpp"
#include "songtool/song_tool.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <cstdio>

namespace {

constexpr OptionRow option_names{.short_name = 'O',
                                 .long_name = "names",
                                 .value_name = "CHARSET",
                                 .missing = "a character set",
                                 .help = "names are in CHARSET (CP932): write them as UTF-8"};
constexpr OptionRow own_options[] = {option_names};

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

WalkEnd walk(ExtractSource& source, const MemberEmit& emit) {
    const std::string& charset = source.name_charset;
    // With -O: a name's text decoded to UTF-8; one that does not decode keeps its bytes.
    const TundraNames names = tundra_names_in(charset, [](std::string_view text) {
        print_notice("tundraunpack",
                     "warning: the name " + escaped_bytes(text) +
                         " is not valid in the archive's character set; it keeps its bytes\n");
    });
    return extract_named_songs_as(song_image(source), names.namer, [&](const NamedSong& song) {
        char line[64];
        std::snprintf(line, sizeof line, "ofs:%x size:%u name:", song.offset,
                      static_cast<unsigned>(song.body.size()));
        const std::string shown = charset.empty() ? song.file_name : utf8_for_console(song.file_name);
        source.nameless =
            source.nameless ||
            tundra_name_text(song_image(source).subspan(song.entry_pos, tundra_name_bytes)).empty();
        emit({.line = line + shown + "\n",
              .file_name = song.file_name,
              .head = tundra_signature,
              .body = song.body});
    });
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
