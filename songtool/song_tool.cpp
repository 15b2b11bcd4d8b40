/*
 * Turns a row of what one song tool has of its own into the full tool description the extractor
 * frame runs, and supplies the load step and the closing hint. Loading reads the archive whole,
 * then decodes it into an image unless the run is raw; both steps pass their results on through
 * the shared ExtractSource. The hint works from the same source, using the archive bytes rather
 * than the image.
 */
#include "songtool/song_tool.hpp"

#include "archive/kinds.hpp"
#include "frame/notices.hpp"

#include <string>

namespace {

// A word for one whose archive did not read cleanly: the program that reads
// it cleanly where another kind does, or that none does. The image is let
// go first: the choice decodes the archive again, once.
void hint_other_kind(const ExtractorTool& tool, ExtractSource& source, const char* path) {
    source.area.reset();
    // A raw run walked the archive as an unpacked image, so its own kind is tundra_unpacked
    // whatever the row says. The hint is worded against the kind really tried.
    const ArchiveKind own = source.raw ? ArchiveKind::tundra_unpacked : tool.kind;
    const KindChoice choice = choose_kind(source.archive.bytes());
    if (const std::optional<std::string> hint = other_kind_hint(choice, own)) {
        print_notice(tool.name, "warning: " + shown_name(path) + " " + *hint + "\n");
        return;
    }
    // Reached only without a hint. Any other end of the choice stays silent here, since the note
    // would be untrue where some kind does read cleanly.
    if (choice.end == KindChoiceEnd::none)
        print_notice(tool.name, "note: " + shown_name(path) +
                                    " reads cleanly as no kind of archive: it may be damaged, cut short or "
                                    "something else (archunpack " +
                                    shown_name(path) + " says what each kind makes of it)\n");
}

} // namespace

int run_song_tool(const SongToolRow& row, int argc, char** argv, const MemberChoice* choice) {
    // These strings are locals that last until run_extractor returns, so the tool description can
    // refer to them for the whole run.
    const std::string name(row.name);
    const std::string packer(kind_row(row.kind).packer);
    const std::string banner = std::string(row.banner_text) + " ripkit\n";
    const std::string usage = "usage: " + name + " <filename>\n";
    const std::string help_tail =
        "An archive named - is read from standard input.\n"
        "\n"
        "Exit status: 0 every song written; 255 (-1) usage or an unknown option;\n"
        "254 (-2) the archive can't be opened or DIR can't be used; 253 (-3) a file\n"
        "can't be written, the archive is damaged, memory ran out or stdout failed.\n"
        "\n"
        "The way back: " +
        packer +
        " --update <archive> <file>... puts changed songs back.\n"
        "Manual: man " +
        name + ", man " + packer + "\n";
    // The help text above spells out these statuses as a shell shows them, -3 as 256 - 3 = 253, so
    // a change to either needs the other changed too.
    const ExtractorTool tool{
        .name = row.name,
        .banner = banner,
        .usage = usage,
        .list_help = "list the songs and check the archive; write nothing",
        .own_options = row.own_options,
        .help_head = row.help_head,
        .help_tail = help_tail,
        .status = {.ok = 0, .bare = -1, .usage = -1, .cant_open = -2, .failed = -3, .out_of_memory = -3},
        .cant_open = [](const char* path) { return "error: can't open " + std::string(path) + "\n"; },
        .out_of_memory = "error: out of memory\n",
        .cant_write = [](const std::string& file_name) { return "error: can't write " + file_name + "\n"; },
        .damaged = "error: damaged archive\n",
        .lines_when_writing = true,
        .raw_mode = row.raw_mode,
        .prepare = row.prepare,
        .load = load_song_image,
        .walk = row.walk,
        .kind = row.kind,
        .hint = hint_other_kind,
    };
    return run_extractor(tool, argc, argv, choice);
}

// Decoding starts only after a good read; any other end is passed on as it came, with the area
// untouched.
LoadEnd load_song_image(const char* path, ExtractSource& source) {
    const LoadEnd read = read_song_archive(path, source);
    return read == LoadEnd::ok ? decode_song_image(source) : read;
}

// A read that went well can still end as out_of_memory: an archive of exactly song_archive_limit
// bytes is turned away, one a byte shorter is accepted.
LoadEnd read_song_archive(const char* path, ExtractSource& source) {
    switch (read_archive(path, song_archive_limit, source)) {
    case InputRead::ok:
        break;
    case InputRead::cant_open:
        return LoadEnd::cant_open;
    case InputRead::out_of_memory:
        return LoadEnd::out_of_memory;
    }
    // An input as long as the limit may go on; its image could not be held.
    if (source.archive.size == song_archive_limit) return LoadEnd::out_of_memory;
    return LoadEnd::ok;
}

LoadEnd decode_song_image(ExtractSource& source) {
    // Raw mode leaves the area unset, because song_image then hands the walk the archive bytes
    // themselves.
    if (source.raw) return LoadEnd::ok;
    SongImage image;
    if (!decode_to_song_image(source.archive.bytes(), image)) return LoadEnd::out_of_memory;
    // The area and its size must change together, as song_image builds its span from the pair.
    source.area = std::move(image.bytes);
    source.area_size = image.size;
    source.data_size = image.data_size;
    source.cut_short = image.cut_short;
    return LoadEnd::ok;
}
