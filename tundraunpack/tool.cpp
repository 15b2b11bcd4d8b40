// tundraunpack: writes every song of a TUNDRA song archive as a ZMD file in
// the current directory. With a second argument the archive is taken as
// already unpacked.
#include "named_songs.hpp"
#include "songtool.hpp"

#include "tundraunpack.hpp"

#include <cstdio>

namespace {

std::string song_line(const NamedSong& song) {
    char line[64];
    std::snprintf(line, sizeof line, "ofs:%x size:%u name:", song.offset,
                  static_cast<unsigned>(song.body.size()));
    return line + song.file_name + "\n";
}

const SongTool tundra_tool{
    "tundraunpack",
    "TUNDRA 68K decompress tool (May 23 2009)",
    "Writes every song of a TUNDRA song archive as a ZMD file.",
    true,
    tundra_signature,
    song_walk<NamedSong>(extract_named_songs, song_line),
};

} // namespace

int run_tundraunpack(int argc, char** argv) {
    return run_song_tool(tundra_tool, argc, argv);
}
