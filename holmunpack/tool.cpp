// holmunpack: writes every chunk of a chunk archive as a numbered .DAT file
// in the current directory, unpacked where it was packed. It prints nothing
// while it works; its messages are Shift-JIS bytes, as its users expect.
#include "holmunpack/holmunpack.hpp"

#include "frame/extractor.hpp"
#include "frame/notices.hpp"
#include "holmunpack/chunk_format.hpp"
#include "holmunpack/runlz.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Built once, before anything else runs, and only read afterwards.
const RunTable run_table = build_run_table();

// "メモリ不足です\n" and an empty line: not enough memory.
constexpr char out_of_memory_lines[] = "\x83\x81\x83\x82\x83\x8A\x95\x73\x91\xAB\x82\xC5\x82\xB7\n\n";
// "%s が存在しません\n": %s does not exist.
constexpr char missing_format[] = "%s \x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\n";
// "%s に書き込めません\n": can't write %s.
constexpr char cant_write_format[] = "%s \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\n";
// "アーカイブが壊れています\n": the archive is damaged.
constexpr char damaged_line[] =
    "\x83\x41\x81\x5B\x83\x4A\x83\x43\x83\x75\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";

// The farthest byte the format can address: the index block's 4 + 65535
// bytes, then the chunk area's 32-bit offsets. Reading stops there.
constexpr std::size_t holm_archive_limit = input_limit(4 + 65535 + std::uint64_t{0xFFFFFFFF});

std::string with_path(const char* format, const char* text) {
    const int length = std::snprintf(nullptr, 0, format, text);
    std::string line(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, '\0');
    std::snprintf(line.data(), line.size(), format, text);
    line.pop_back();
    return line;
}

std::string cant_open(const char* path) {
    return with_path(missing_format, path);
}

std::string cant_write(const std::string& file_name) {
    return with_path(cant_write_format, file_name.c_str());
}

// The decode area first, then the archive, as the tool has always asked for them.
LoadEnd load(const char* path, ExtractSource& source) {
    source.area_size = chunk_output_bytes;
    source.area = allocate_bytes(chunk_output_bytes, false);
    if (!source.area) return LoadEnd::out_of_memory;
    switch (read_archive(path, holm_archive_limit, source)) {
    case InputRead::ok:
        return LoadEnd::ok;
    case InputRead::cant_open:
        return LoadEnd::cant_open;
    case InputRead::out_of_memory:
        break;
    }
    return LoadEnd::out_of_memory;
}

WalkEnd walk(ExtractSource& source, const MemberEmit& emit) {
    return extract_chunks(run_table, source.archive.bytes(), source.area_bytes(),
                          [&](const ChunkFile& chunk) {
                              const std::string name = chunk_file_name(chunk.index);
                              emit({.line = name + " " + std::to_string(chunk.data.size()) +
                                            (chunk.stored ? " stored\n" : " packed\n"),
                                    .file_name = name,
                                    .head = {},
                                    .body = chunk.data});
                          });
}

// A word for one whose archive did not read cleanly. Which kind it is, if
// any, takes the song formats, which holmunpack does without: archunpack
// says.
void hint(const ExtractorTool& tool, ExtractSource&, const char* path) {
    print_notice(tool.name, "note: " + shown_name(path) +
                                " does not read cleanly as a chunk archive: it may be damaged, cut short or "
                                "another kind (archunpack " +
                                shown_name(path) + " says which kind reads it cleanly, if one does)\n");
}

const ExtractorTool holm_tool{
    .name = "holmunpack",
    .banner = "",
    // The usage line is followed by an empty line.
    .usage = "holmunpack.exe [infile]\n\n",
    .list_help = "list the chunks and check the archive; write nothing",
    .own_options = {},
    .help_head = "usage: holmunpack [options] <infile>\n"
                 "Writes every chunk of a chunk archive as 000.DAT, 001.DAT, ...\n"
                 "\n",
    .help_tail = "An archive named - is read from standard input.\n"
#ifdef _WIN32
                 "Its other messages are Japanese, as Shift-JIS bytes; to read them, first switch the\n"
                 "console to that code page with\n"
                 "  chcp 932\n"
#else
                 "Its other messages are Japanese, as Shift-JIS bytes; on a UTF-8 terminal read them with\n"
                 "  holmunpack -t x.dat | iconv -f SHIFT_JIS -t UTF-8\n"
#endif
                 "\n"
                 "Exit status: 0 every chunk written (or the bare usage line); 1 otherwise.\n"
                 "\n"
                 "The way back: holmpack --update <archive> <file>... puts changed chunks back.\n"
                 "Manual: man holmunpack, man holmpack\n",
    // The bare usage line is the tool's answer to no argument, not a mistake.
    .status = {.ok = 0, .bare = 0, .usage = 1, .cant_open = 1, .failed = 1, .out_of_memory = 1},
    .cant_open = cant_open,
    .out_of_memory = out_of_memory_lines,
    .cant_write = cant_write,
    .damaged = damaged_line,
    .lines_when_writing = false,
    .raw_mode = false,
    .members_word = "chunks",
    .prepare = nullptr,
    .load = load,
    .walk = walk,
    .hint = hint,
};

} // namespace

int run_holmunpack_choosing(int argc, char** argv, const MemberChoice& choice) {
    return run_extractor(holm_tool, argc, argv, &choice);
}

int run_holmunpack(int argc, char** argv) {
    return run_extractor(holm_tool, argc, argv);
}
