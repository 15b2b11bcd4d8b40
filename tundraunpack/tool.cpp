// tundraunpack: writes every song of a TUNDRA song archive as a ZMD file in
// the current directory. With a second argument the archive is taken as
// already unpacked.
#include "tundraunpack.hpp"

#include "song_tool.hpp"
#include "tundra_format.hpp"

#include <cstdio>

namespace {

WalkEnd walk(ExtractSource& source, const MemberEmit& emit) {
    return extract_named_songs(song_image(source), [&](const NamedSong& song) {
        char line[64];
        std::snprintf(line, sizeof line, "ofs:%x size:%u name:", song.offset,
                      static_cast<unsigned>(song.body.size()));
        emit({.line = line + song.file_name + "\n",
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
};

} // namespace

int run_tundraunpack(int argc, char** argv) {
    return run_song_tool(tundra_tool, argc, argv);
}
