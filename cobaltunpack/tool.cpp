// cobaltunpack: writes every song of a COBALT RIVER PLUS song archive as a
// numbered ZMD file in the current directory.
#include "numbered_songs.hpp"
#include "songtool.hpp"

#include "cobaltunpack.hpp"

#include <cstdio>

namespace {

std::string song_line(const NumberedSong& song) {
    char line[64];
    std::snprintf(line, sizeof line, "ofs:%x size:%u no:%u\n", song.offset, unsigned{song.size},
                  unsigned{song.number});
    return line;
}

// Arguments after the archive name are ignored: there is no raw mode.
const SongTool cobalt_tool{
    "cobaltunpack",
    "COBALT RIVER PLUS decompress tool (May 14 2009)",
    "Writes every song of a COBALT RIVER PLUS song archive as a numbered ZMD file.",
    false,
    cobalt_signature,
    song_walk<NumberedSong>(extract_numbered_songs, song_line),
};

} // namespace

int run_cobaltunpack(int argc, char** argv) {
    return run_song_tool(cobalt_tool, argc, argv);
}
