// archunpack: one command for any archive, for those who don't know which
// program fits a file. It asks the archive core which kinds read the file
// cleanly, then runs the extractor or packer of that kind, which prints,
// writes and ends as it does on its own. It never guesses between two kinds
// that both read cleanly, nor for a file that none does: then it says how
// each kind reads it and stops, and --kind chooses.
#include "archunpack/command.hpp"

#include "archive/member_table.hpp"
#include "archive/song_image.hpp"
#include "cobaltpack/cobaltpack.hpp"
#include "cobaltunpack/cobaltunpack.hpp"
#include "common/files/file_platform.hpp"
#include "common/frame/extractor.hpp"
#include "common/frame/notices.hpp"
#include "common/frame/options.hpp"
#include "common/frame/output_file.hpp"
#include "holmpack/holmpack.hpp"
#include "holmunpack/holmunpack.hpp"
#include "tundrapack/tundrapack.hpp"
#include "tundraunpack/tundraunpack.hpp"

#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;

constexpr OptionRow option_list{
    .short_name = 't', .long_name = "list", .help = "say which kind it is and list it (the default)"};
constexpr OptionRow option_extract{.short_name = 'x',
                                   .long_name = "extract",
                                   .help = "extract it, or the MEMBERs named, with the program that fits"};
constexpr OptionRow option_print{.short_name = 'p',
                                 .long_name = "print",
                                 .help = "write the MEMBERs' bytes (or every member's) to standard output"};
constexpr OptionRow option_update{
    .short_name = 'u', .long_name = "update", .help = "put FILEs back into it with the packer that fits"};
constexpr OptionRow option_output{.short_name = 'o',
                                  .long_name = "output",
                                  .value_name = "FILE",
                                  .missing = "a value",
                                  .help = "with --update: write the result to FILE"};
constexpr OptionRow option_force{
    .short_name = 'f', .long_name = "force", .help = "with --update: as the packer's -f"};
constexpr OptionRow option_directory{.short_name = 'C',
                                     .long_name = "directory",
                                     .value_name = "DIR",
                                     .missing = "a folder",
                                     .help = "extract into DIR"};
constexpr OptionRow option_names{.short_name = 'O',
                                 .long_name = "names",
                                 .value_name = "CHARSET",
                                 .missing = "a value",
                                 .help =
                                     "TUNDRA names are in CHARSET (CP932), as tundraunpack -O reads them"};
constexpr OptionRow option_kind{
    .short_name = 'k',
    .long_name = "kind",
    .value_name = "KIND",
    .missing = "a kind",
    .help = "tundra, tundra-unpacked, cobalt or chunk, where the file says no one kind"};
constexpr OptionRow options[] = {option_list,      option_extract, option_print,
                                 option_update,    option_output,  option_force,
                                 option_directory, option_names,   option_kind,
                                 option_help,      option_version, OptionRow{.help = "end of the options"}};

constexpr char usage[] =
    "usage: archunpack [-t | -x | -p] [-k <kind>] [-C <dir>] [-O <charset>] <archive> [<member>...]\n"
    "       archunpack --update [-f] [-o <file>] [-k <kind>] <archive> <file>...\n";

struct KindName {
    const char* word;
    ArchiveKind kind;
};
constexpr KindName kind_names[] = {{"tundra", ArchiveKind::tundra},
                                   {"tundra-unpacked", ArchiveKind::tundra_unpacked},
                                   {"cobalt", ArchiveKind::cobalt},
                                   {"chunk", ArchiveKind::chunk}};

int refuse(const std::string& text) {
    print_notice("archunpack", "error: " + text + "\n");
    return status_failed;
}

// How a walk of the file as `kind` ends, in words.
std::string how_it_reads(std::span<const std::uint8_t> bytes, ArchiveKind kind) {
    SongImage image;
    std::span<const std::uint8_t> walked = bytes;
    std::size_t data_size = bytes.size();
    if (is_packed_song_kind(kind)) {
        if (!decode_to_song_image(bytes, image)) return "out of memory";
        walked = {image.bytes.get(), image.size};
        data_size = image.data_size;
    }
    const MemberTable table = walk_members(kind, walked, data_size);
    const std::size_t n = table.records.size();
    const std::string members = std::to_string(n) + (n == 1 ? " member" : " members");
    if (table.walk == WalkEnd::damaged) return "damaged after " + members;
    if (n == 0) return "no member";
    if (table.past_data || image.cut_short) return members + ", read past the unpacked data";
    if (table.nameless) return members + ", one without a name";
    return "reads cleanly, " + members;
}

// The kind to run: the one --kind names, or the one kind that reads the
// file cleanly; none (after saying why) when the file says no one kind.
std::optional<ArchiveKind> kind_for(const ParsedArgs& args, const char* path, const InputBytes& input) {
    if (const char* given = args.value(option_kind)) {
        for (const KindName& k : kind_names)
            if (std::string_view(given) == k.word) return k.kind;
        refuse("--kind: no kind '" + shown_name(given) + "' (tundra, tundra-unpacked, cobalt or chunk)");
        return std::nullopt;
    }
    unsigned clean = 0;
    if (!clean_kinds(input.bytes(), clean)) {
        refuse(shown_name(path) + ": out of memory");
        return std::nullopt;
    }
    std::vector<ArchiveKind> found;
    for (const KindName& k : kind_names)
        if ((clean >> static_cast<unsigned>(k.kind)) & 1u) found.push_back(k.kind);
    // An unpacked TUNDRA archive's bytes read as a packed one's too, rarely: the packed kind first.
    if (found.size() == 2 && found[0] == ArchiveKind::tundra && found[1] == ArchiveKind::tundra_unpacked)
        found.pop_back();
    if (found.size() == 1) return found[0];
    std::string verdicts;
    for (const KindName& k : kind_names)
        verdicts += std::string(verdicts.empty() ? "" : "; ") + "as " + k.word + ": " +
                    how_it_reads(input.bytes(), k.kind);
    refuse(shown_name(path) +
           (found.empty() ? ": no kind reads it cleanly (" : ": more than one kind reads it cleanly (") +
           verdicts + "); name one with --kind");
    return std::nullopt;
}

// A command line of `words` as main() takes it, pointing into them.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

int run_with(int (*run)(int, char**), std::vector<std::string> words) {
    std::vector<char*> argv = argv_of(words);
    return run(static_cast<int>(words.size()), argv.data());
}

int run_choosing(int (*run)(int, char**, const MemberChoice&), std::vector<std::string> words,
                 const MemberChoice& choice) {
    std::vector<char*> argv = argv_of(words);
    return run(static_cast<int>(words.size()), argv.data(), choice);
}

int extract_as(ArchiveKind kind, const ParsedArgs& args, const char* path, std::vector<std::string> members,
               bool dropped) {
    const bool list = !dropped && !args.has(option_extract) && !args.has(option_print);
    const char* const program = kind == ArchiveKind::cobalt  ? "cobaltunpack"
                                : kind == ArchiveKind::chunk ? "holmunpack"
                                                             : "tundraunpack";
    std::vector<std::string> words = {program};
    if (list) words.push_back("-t");
    if (const char* folder = args.value(option_directory)) words.insert(words.end(), {"-C", folder});
    if (const char* charset = args.value(option_names)) {
        if (kind != ArchiveKind::tundra && kind != ArchiveKind::tundra_unpacked)
            return refuse("-O: only a TUNDRA archive's names have a character set");
        words.insert(words.end(), {"-O", charset});
    }
    words.push_back("--");
    words.push_back(path);
    if (kind == ArchiveKind::tundra_unpacked) words.push_back("raw");
    const MemberChoice choice{
        .names = std::move(members), .to_stdout = args.has(option_print), .asker = "archunpack"};
    switch (kind) {
    case ArchiveKind::tundra:
    case ArchiveKind::tundra_unpacked:
        return run_choosing(run_tundraunpack_choosing, words, choice);
    case ArchiveKind::cobalt:
        return run_choosing(run_cobaltunpack_choosing, words, choice);
    case ArchiveKind::chunk:
        return run_choosing(run_holmunpack_choosing, words, choice);
    }
    return status_failed;
}

int update_as(ArchiveKind kind, const ParsedArgs& args, const char* path,
              const std::vector<std::string>& files) {
    std::vector<std::string> words = {kind == ArchiveKind::cobalt  ? "cobaltpack"
                                      : kind == ArchiveKind::chunk ? "holmpack"
                                                                   : "tundrapack",
                                      "--update"};
    if (kind == ArchiveKind::tundra_unpacked) words.push_back("--raw");
    if (args.has(option_force)) words.push_back("-f");
    if (const char* output = args.value(option_output)) words.insert(words.end(), {"-o", output});
    if (const char* charset = args.value(option_names)) {
        if (kind != ArchiveKind::tundra && kind != ArchiveKind::tundra_unpacked)
            return refuse("-O: only a TUNDRA archive's names have a character set");
        words.insert(words.end(), {"-O", charset});
    }
    words.push_back("--");
    words.push_back(path);
    words.insert(words.end(), files.begin(), files.end());
    switch (kind) {
    case ArchiveKind::tundra:
    case ArchiveKind::tundra_unpacked:
        return run_with(run_tundrapack, words);
    case ArchiveKind::cobalt:
        return run_with(run_cobaltpack, words);
    case ArchiveKind::chunk:
        return run_with(run_holmpack, words);
    }
    return status_failed;
}

} // namespace

int run_archunpack(int argc, char** argv) {
    const ParsedArgs args = read_options(argc, argv, options);
    switch (args.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        print_console(
            std::string("usage: archunpack [options] <archive> [<member>...]\n"
                        "Says which kind of archive a file is, and runs the program that fits on it:\n"
                        "tundraunpack, cobaltunpack or holmunpack to list or extract it, their packers\n"
                        "to put files back. Members named after the archive choose what is extracted.\n"
                        "\n") +
            option_block(options) +
            "\nExit status: the program's that ran; 1 when none could be chosen or a usage mistake.\n"
            "Manual: man archunpack\n");
        return finish_console(status_ok, status_failed);
    case ToolAction::version:
        print_console(std::string("archunpack ") + tools_version + "\n");
        return finish_console(status_ok, status_failed);
    case ToolAction::unknown_option:
        refuse("unknown option " + shown_name(args.problem));
        std::fputs(usage, stderr);
        return status_failed;
    case ToolAction::missing_value:
        refuse(args.problem + " needs " + std::string(args.problem_row->missing));
        std::fputs(usage, stderr);
        return status_failed;
    }
    // Dropped on in Explorer (a console of its own, the archive alone): extract beside it.
    const bool dropped = console_of_its_own() && argc == 2;
    const int actions = int{args.has(option_list)} + int{args.has(option_extract)} +
                        int{args.has(option_print)} + int{args.has(option_update)};
    if (actions > 1) {
        refuse("-t, -x, -p and --update go one at a time");
        std::fputs(usage, stderr);
        return status_failed;
    }
    if (args.operands >= argc) {
        std::fputs(usage, stderr);
        return status_failed;
    }
    const char* const path = argv[args.operands];
    const std::vector<std::string> rest(argv + args.operands + 1, argv + argc);
    if (args.has(option_update) && rest.empty()) {
        refuse("no files to put back");
        std::fputs(usage, stderr);
        return status_failed;
    }
    // The program that runs reads the file itself: read here only to be looked at.
    if (std::string_view(path) == standard_input_name)
        return refuse("-: an archive on standard input goes to its own program (it is read once)");
    std::optional<ArchiveKind> kind;
    {
        InputBytes input;
        switch (read_whole_input(path, std::numeric_limits<std::size_t>::max() / 2, input)) {
        case InputRead::ok:
            break;
        case InputRead::cant_open:
            return refuse(shown_name(path) + ": can't read (" + input.error.message() + ")");
        case InputRead::out_of_memory:
            return refuse(shown_name(path) + ": out of memory");
        }
        kind = kind_for(args, path, input);
    }
    if (!kind) return status_failed;
    if (!dropped && !args.has(option_update) && !args.has(option_extract) && !args.has(option_print))
        print_notice("archunpack", shown_name(path) + ": " + std::string(kind_words(*kind)) + ", listed by " +
                                       std::string(kind_extractor(*kind)) + "\n");
    return args.has(option_update) ? update_as(*kind, args, path, rest)
                                   : extract_as(*kind, args, path, rest, dropped);
}
