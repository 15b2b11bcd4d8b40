// cobaltunpack: writes every song of a COBALT RIVER PLUS song archive as a
// numbered ZMD file in the current directory.
#include "numbered_songs.hpp"
#include "songtool.hpp"

#include "cobaltunpack.hpp"

#include <cstdio>

namespace {
constexpr char banner_text[] = "COBALT RIVER PLUS decompress tool (May 14 2009)";
constexpr char usage_line[] = "usage: cobaltunpack <filename>\n";
} // namespace

int run_cobaltunpack(int argc, char** argv) {
    print_song_banner(banner_text);
    if (argc < 2) {
        std::fputs(usage_line, stdout);
        return song_status_usage;
    }
    SongSource source;
    if (const int status = open_song_source(argv[1], false, source); status != song_status_ok) return status;

    bool write_failed = false;
    const TableEnd end = extract_numbered_songs(source.image(), [&](const NumberedSong& song) {
        print_song_line("ofs:%x size:%u no:%u\n", song.offset, unsigned{song.size}, unsigned{song.number});
        if (!write_song_file(song.file_name, cobalt_signature, song.body, source)) write_failed = true;
    });
    return finish_song_walk(end == TableEnd::damaged, write_failed);
}
