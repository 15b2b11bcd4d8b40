// What the two song tools have of their own on the extractor frame: the
// load step (the archive read whole and, unless it is taken raw, decoded
// into a zero-filled image of at least five times its size, the image every
// reader of these formats walks), and the texts and statuses they share.
#pragma once

#include "archive/song_image.hpp"
#include "frame/extractor.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// A song tool as the frame runs it: what differs between the two.
struct SongToolRow {
    std::string_view name;        // "tundraunpack"
    std::string_view banner_text; // before the maker's mark
    std::string_view help_head;   // the help's usage lines and summary, before the options
    bool raw_mode;                // a second operand means "already unpacked"
    WalkEnd (*walk)(ExtractSource& source, const MemberEmit& emit);
    std::span<const OptionRow> own_options = {}; // listed after -C
    bool (*prepare)(ExtractSource& source) = nullptr;
    ArchiveKind kind = ArchiveKind::tundra; // what the walk reads (unpacked TUNDRA when raw)
};

// The whole main flow of a song tool, and its exit status as main returns
// it (a POSIX shell sees -1, -2 and -3 as 255, 254 and 253).
int run_song_tool(const SongToolRow& row, int argc, char** argv, const MemberChoice* choice = nullptr);

// Loads `path` whole ("-" is standard input; a pipe reads like a file) and,
// unless source.raw is set, decodes it into source.area: max(5 * n, decoded
// length) bytes, zero past the data.
LoadEnd load_song_image(const char* path, ExtractSource& source);
// Its two steps: reading the archive, and the decode into the image.
LoadEnd read_song_archive(const char* path, ExtractSource& source);
LoadEnd decode_song_image(ExtractSource& source);

// The image the directory walk reads: the decoded area, or the archive itself in raw mode.
inline std::span<const std::uint8_t> song_image(const ExtractSource& source) {
    if (source.raw) return source.archive.bytes();
    return {source.area.get(), source.area_size};
}
