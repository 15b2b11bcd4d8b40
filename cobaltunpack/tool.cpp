// cobaltunpack: writes every song of a COBALT RIVER PLUS song archive as a
// numbered ZMD file in the current directory.
#include "cobaltunpack/cobaltunpack.hpp"

#include "cobaltunpack/cobalt_format.hpp"
#include "songtool/song_tool.hpp"

#include <cstdio>

namespace {

WalkEnd walk(ExtractSource& source, const MemberEmit& emit) {
    return extract_numbered_songs(song_image(source), [&](const NumberedSong& song) {
        char line[64];
        std::snprintf(line, sizeof line, "ofs:%x size:%u no:%u\n", song.offset, unsigned{song.size},
                      unsigned{song.number});
        emit({.line = line, .file_name = song.file_name, .head = cobalt_signature, .body = song.body});
    });
}

// Arguments after the archive name are ignored: there is no raw mode.
const SongToolRow cobalt_tool{
    .name = "cobaltunpack",
    .banner_text = "COBALT RIVER PLUS decompress tool (May 14 2009)",
    .help_head = "usage: cobaltunpack [options] <filename>\n"
                 "Writes every song of a COBALT RIVER PLUS song archive as a numbered ZMD file.\n"
                 "\n",
    .raw_mode = false,
    .walk = walk,
    .kind = ArchiveKind::cobalt,
};

} // namespace

int run_cobaltunpack_choosing(int argc, char** argv, const MemberChoice& choice) {
    return run_song_tool(cobalt_tool, argc, argv, &choice);
}

int run_cobaltunpack(int argc, char** argv) {
    return run_song_tool(cobalt_tool, argc, argv);
}
