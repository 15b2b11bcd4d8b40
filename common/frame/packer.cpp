/*
 * Takes a packer's command line apart, loads its input files and writes the finished archive.
 * read_packer_args settles whether there is anything to pack or the run is already over. Failed
 * loads and writes go through pack_refuse, which prints one line and yields the failure status;
 * the load functions drop that status and return false instead.
 */
#include "packer.hpp"

#include "output_file.hpp"

#include <algorithm>
#include <limits>

// False means the run is over and `status` holds its exit status; on true, `status` is left
// untouched.
bool read_packer_args(const PackerTool& tool, int argc, char** argv, PackerArgs& args, int& status) {
    args.options = read_options(argc, argv, tool.options);
    const ParsedArgs& parsed = args.options;
    const std::string usage(tool.usage);
    switch (parsed.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        print_console(std::string(tool.help_head) + option_block(tool.options, tool.help_column) +
                      "\n"
                      "Exit status: 0 the archive was written; 1 it was not (the message says why).\n"
                      "Manual: man " +
                      std::string(tool.name) + "\n");
        // Here the printed text is the whole result, so a failed stdout has to become a failure
        // status.
        status = finish_console(pack_status_ok, pack_status_failed);
        return false;
    case ToolAction::version:
        print_console(std::string(tool.name) + " " + archunpack_version + "\n");
        status = finish_console(pack_status_ok, pack_status_failed);
        return false;
    case ToolAction::unknown_option:
        print_console("error: unknown option " + parsed.problem + "\n" + usage);
        status = pack_status_failed;
        return false;
    case ToolAction::missing_value:
        print_console("error: " + parsed.problem + " needs " + std::string(parsed.problem_row->missing) +
                      "\n" + usage);
        status = pack_status_failed;
        return false;
    }
    // With operands 2 and argc 5, argv[2] is the archive and argv[3] and argv[4] are the files.
    int i = parsed.operands;
    if (i >= argc) {
        print_console(usage);
        status = pack_status_failed;
        return false;
    }
    args.archive = argv[i++];
    for (; i < argc; ++i)
        args.files.push_back(argv[i]);
    return true;
}

int pack_refuse(const std::string& what, const std::string& why) {
    print_console("error: " + what + ": " + why + "\n");
    return pack_status_failed;
}

bool pack_load(const char* path, InputBytes& bytes) {
    // Running out of memory ends in the same message as a file that can't be opened.
    if (read_whole_input(path, std::numeric_limits<std::size_t>::max() / 2, bytes) == InputRead::ok)
        return true;
    pack_refuse(path, "can't read");
    return false;
}

// `body` points into the buffer `song` owns, so `song` must outlive it. A file holding the
// signature alone passes, with an empty body.
bool pack_load_song(const char* path, std::span<const std::uint8_t> signature, std::string_view format,
                    InputBytes& song, std::span<const std::uint8_t>& body) {
    if (!pack_load(path, song)) return false;
    const std::span<const std::uint8_t> bytes = song.bytes();
    // The size test comes first because std::equal reads as many bytes as the signature has.
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin())) {
        pack_refuse(path, "not a ZMD file (no " + std::string(format) + " signature)");
        return false;
    }
    body = bytes.subspan(signature.size());
    return true;
}

std::string_view base_name(std::string_view path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    // The result is a view into `path`: "a/b.x" gives "b.x", and a path ending in a slash gives an
    // empty name.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int pack_write(const char* archive, std::span<const std::uint8_t> bytes) {
    // The returned error code tests true on failure.
    if (write_member_file(archive, {}, bytes)) return pack_refuse(archive, "can't write");
    return finish_console(pack_status_ok, pack_status_failed);
}
