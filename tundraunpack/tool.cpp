// tundraunpack: writes every song of a TUNDRA song archive as a ZMD file in
// the current directory. With a second argument the archive is taken as
// already unpacked.
#include "named_songs.hpp"
#include "songtool.hpp"

#include "tundraunpack.hpp"

#include <cstdio>

namespace {
constexpr char banner_text[] = "TUNDRA 68K decompress tool (May 23 2009)";
constexpr char usage_line[] = "usage: tundraunpack <filename>\n";
} // namespace

int run_tundraunpack(int argc, char** argv) {
    print_song_banner(banner_text);
    if (argc < 2) {
        std::fputs(usage_line, stdout);
        return song_status_usage;
    }
    SongSource source;
    if (const int status = open_song_source(argv[1], argc > 2, source); status != song_status_ok)
        return status;

    bool write_failed = false;
    const WalkEnd end = extract_named_songs(source.image(), [&](const NamedSong& song) {
        print_song_line("ofs:%x size:%u name:%s\n", song.offset, static_cast<unsigned>(song.body.size()),
                        song.file_name.c_str());
        if (!write_song_file(song.file_name, tundra_signature, song.body, source)) write_failed = true;
    });
    return finish_song_walk(end == WalkEnd::damaged, write_failed);
}
