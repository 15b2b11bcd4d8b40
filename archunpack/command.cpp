// archunpack: one command for any archive, for those who don't know which
// program fits a file. It asks the archive core which kinds read the file
// cleanly, then runs the extractor or packer of that kind, which prints,
// writes and ends as it does on its own. It never guesses between two kinds
// that both read cleanly, nor for a file that none does: then it says how
// each kind reads it and stops, and --kind chooses.
#include "archunpack/command.hpp"

#include "archive/kinds.hpp"
#include "archive/listing.hpp"
#include "archunpack/mount.hpp"
#include "archunpack/scan.hpp"
#include "cobaltpack/cobaltpack.hpp"
#include "cobaltunpack/cobaltunpack.hpp"
#include "common/files/file_platform.hpp"
#include "frame/extractor.hpp"
#include "frame/notices.hpp"
#include "frame/options.hpp"
#include "frame/output_file.hpp"
#include "holmpack/holmpack.hpp"
#include "holmunpack/holmunpack.hpp"
#include "tundrapack/tundrapack.hpp"
#include "tundraunpack/tundraunpack.hpp"

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int status_ok = 0;
// Also what refuse() returns, so a usage mistake, an unreadable file and a file of no one kind end
// with the same status.
constexpr int status_failed = 1;
constexpr int status_missing = 2; // a member named is in no such archive, and nothing else failed

// Only counted against the other verbs, never asked for by itself: extract_as() lists whenever
// neither -x nor -p is given.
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
constexpr OptionRow option_names = names_option;
// -k is --kind's here, as it was before the extractors had -k.
constexpr OptionRow option_keep{.long_name = "keep-old-files",
                                .help = "with -x: keep every file that exists, as the extractors' -k"};
constexpr OptionRow option_kind = kind_option;
constexpr OptionRow option_json{
    .long_name = "json",
    .help = "with -t, -x or --scan: one JSON document on standard output (see the manual)"};
constexpr OptionRow option_scan{
    .long_name = "scan",
    .help = "say what every file under each PATH is; with -x, extract each archive into DIR"};
constexpr OptionRow option_jobs{.short_name = 'j',
                                .long_name = "jobs",
                                .value_name = "N",
                                .missing = "a number",
                                .help = "with --scan: look at N files at once (the default: one a core)"};
constexpr OptionRow options[] = {
    option_list,   option_extract, option_print,     option_update,
    option_output, option_force,   option_directory, option_keep,
    option_names,  option_kind,    option_json,      option_scan,
    option_jobs,   option_help,    option_version,   OptionRow{.help = "end of the options"}};

constexpr char usage[] =
    "usage: archunpack [-t | -x | -p] [-k <kind>] [-C <dir>] [-O <charset>] <archive> [<member>...]\n"
    "       archunpack --update [-f] [-o <file>] [-k <kind>] <archive> <file>...\n"
    "       archunpack --scan [-x [-C <dir>] [--keep-old-files]] [-O <charset>] [-j <n>] [--json] "
    "<path>...\n";

// What the listing's sizes count, said once above its lines.
std::string sizes_shown(const KindRow& row) {
    // With no signature a listed size is the whole file's. With one, the listing leaves it out:
    // for a signature of 8 bytes the line says "8 bytes more".
    if (row.signature.empty()) return "each size is the file's";
    return "size: counts a song's body; its file is " + std::to_string(row.signature.size()) +
           " bytes more, the signature";
}

// -j's value: a count from 1 to a few thousand; none for anything else.
std::optional<unsigned> jobs_of(std::string_view text) {
    // Four characters at most keep the count at 9999 or below, so the sum can't overflow. Leading
    // zeros count as characters: "0008" is 8, "00008" is refused.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned jobs = 0;
    for (const char c : text) {
        // Only plain digits pass, so a sign, a space or a suffix refuses the whole text: "+4", "
        // 4" and "4k" give none.
        if (c < '0' || c > '9') return std::nullopt;
        // For "12" the count goes 0, 1, then 1 * 10 + 2 = 12.
        jobs = jobs * 10 + static_cast<unsigned>(c - '0');
    }
    // "0" and "0000" pass the digit test and are turned away here.
    if (jobs == 0) return std::nullopt;
    return jobs;
}

// Hands back the failure status so that a caller can say why and end in one statement.
// kind_to_read_as() drops the status, as it returns a row instead.
int refuse(const std::string& text) {
    print_notice("archunpack", "error: " + text + "\n");
    return status_failed;
}

// A command line of `words` as main() takes it, pointing into them.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    // The pointers go into the strings' own storage, so `words` must be complete before the call,
    // and neither change nor go away while the result is used.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // main() is promised a null after the last argument. It isn't part of argc, so callers count
    // `words`, not this vector.
    argv.push_back(nullptr);
    return argv;
}

// The programs archunpack runs, by the names the kinds' rows give them.
struct Programs {
    // Matched as text with a kind's row in programs_of(), and sent along as argv[0] of the run.
    std::string_view extractor;
    int (*extract)(int, char**, const MemberChoice&);
    std::string_view packer;
    int (*pack)(int, char**, InputBytes&); // on the archive's bytes, read already
    int (*pack_reading)(int, char**);      // reading the archive itself
};
// The extractor's name is the key and must be spelled as in the kinds' rows. The first row is also
// what programs_of() falls back on, so the order matters there.
constexpr Programs programs[] = {
    {"tundraunpack", run_tundraunpack_choosing, "tundrapack", run_tundrapack_reading, run_tundrapack},
    {"cobaltunpack", run_cobaltunpack_choosing, "cobaltpack", run_cobaltpack_reading, run_cobaltpack},
    {"holmunpack", run_holmunpack_choosing, "holmpack", run_holmpack_reading, run_holmpack},
};

// Several kinds may share one program, told apart by the words added for a raw row. A name found
// nowhere yields the first row without a word, so a new extractor needs its row in `programs`
// before a kind names it.
const Programs& programs_of(const KindRow& row) {
    for (const Programs& p : programs)
        if (p.extractor == row.extractor) return p;
    return programs[0];
}

// What each member's file became in an extraction, for the JSON listing.
struct Outcomes {
    // Indexed by the member's place in the archive, as outcomes give it. It may be shorter than
    // the archive has members; write() takes the rest as not chosen.
    std::vector<std::pair<MemberFate, std::string>> of;

    void take(const MemberOutcome& outcome) {
        // Outcomes may come with gaps or in any order. If the first one is for index 3, the vector
        // grows to 4 entries and 0 to 2 stand as not chosen until their own outcome comes.
        if (of.size() <= outcome.index) of.resize(outcome.index + 1, {MemberFate::not_chosen, {}});
        // The path is copied into a string of our own, because write() needs it after the
        // extraction has ended. A second outcome for one index replaces the first.
        of[outcome.index] = {outcome.fate, std::string(outcome.path)};
    }
    void write(JsonWriter& json, std::size_t k) const {
        // A member past the end had no outcome at all, which reads the same as one filled in by
        // the resize.
        const MemberFate fate = k < of.size() ? of[k].first : MemberFate::not_chosen;
        // The fate's number is the index, so these words must stay in the order of MemberFate's
        // values, and a new fate needs its word at the same place.
        static constexpr const char* words[] = {"written", "kept",       "failed",
                                                "listed",  "not-chosen", "stopped"};
        json.key("fate").string(std::string_view(words[static_cast<std::size_t>(fate)]));
        json.key("written");
        // of[k] is in range whenever the fate is `written`, since an index past the end was given
        // not_chosen above. Any other fate, or an empty path, writes null, so the key is there for
        // every member.
        if (fate == MemberFate::written && !of[k].second.empty())
            json.string(of[k].second);
        else
            json.null();
    }
};

// -t --json (and -x --json): the document of the file as read, on standard
// output; the kind is the choice's, or --kind's.
int print_listing(const ParsedArgs& args, const char* path, std::optional<ArchiveKind> kind,
                  const InputBytes& input, const Outcomes* outcomes) {
    // kind_asked is kept apart from the kind, so that the listing can tell a kind named with
    // --kind from one found in the bytes.
    ListingAsk ask{.file_name = path, .kind = kind, .kind_asked = args.has(option_kind)};
    if (const char* charset = args.value(option_names)) ask.names = tundra_names_in(charset);
    // The callback is set only after an extraction; a plain listing has no fates to tell. It holds
    // references to this call's variables, so `ask` must not outlive the call.
    if (outcomes) ask.member_fields = [&](JsonWriter& json, std::size_t k) { outcomes->write(json, k); };
    std::string text;
    // The document is built whole in `text` before any of it is printed, so running out of memory
    // leaves standard output without half a document.
    if (!listing_json(input.bytes(), ask, text)) return refuse(shown_name(path) + ": out of memory");
    print_console(text);
    // With no kind the document is still printed in full, but the status says failure: a script
    // gets both.
    return finish_console(kind ? status_ok : status_failed, status_failed);
}

} // namespace

// Writes the command line a user would have typed and calls the program in-process. A listing of
// a.bin by the second program becomes "cobaltunpack -t -- a.bin". The members named, -p and the
// callbacks are not words: they go beside the line in run.choice.
int run_extractor_of(const KindRow& row, KindRun& run) {
    const Programs& program = programs_of(row);
    std::vector<std::string> words = {std::string(program.extractor)};
    if (run.list) words.push_back("-t");
    if (run.folder) words.insert(words.end(), {"-C", run.folder});
    // Left out for a kind without named members rather than refused, so one charset can be given
    // for a run over archives of several kinds. For a single archive run_archunpack() refuses it
    // before this.
    if (run.charset && row.named) words.insert(words.end(), {"-O", run.charset});
    // Ends the options, so that a path starting with a dash is taken as the archive and not as an
    // option.
    words.push_back("--");
    words.push_back(run.path);
    // Goes after the path as a second operand, unlike the packer's --raw, which is an option and
    // must come before the "--".
    if (row.raw) words.push_back("raw");
    // Taken last: adding a word after this could move the strings and leave argv pointing at freed
    // storage.
    std::vector<char*> argv = argv_of(words);
    return program.extract(static_cast<int>(words.size()), argv.data(), run.choice);
}

// The packer's counterpart of run_extractor_of(). Updating a.bin with x.txt, forced, through the
// third program becomes "holmpack --update -f -- a.bin x.txt".
int run_packer_of(const KindRow& row, const KindUpdate& update) {
    const Programs& program = programs_of(row);
    std::vector<std::string> words = {std::string(program.packer), "--update"};
    if (row.raw) words.push_back("--raw");
    if (update.force) words.push_back("-f");
    if (update.output) words.insert(words.end(), {"-o", update.output});
    if (update.charset && row.named) words.insert(words.end(), {"-O", update.charset});
    words.push_back("--");
    words.push_back(update.path);
    // The files follow the archive as operands, in the order given, and behind the "--" their
    // names may start with a dash too.
    words.insert(words.end(), update.files.begin(), update.files.end());
    std::vector<char*> argv = argv_of(words);
    const int argc = static_cast<int>(words.size());
    // Both calls get the same command line, archive path included; they differ only in whether the
    // bytes already in memory are handed over or the packer opens the path itself.
    return update.archive ? program.pack(argc, argv.data(), *update.archive)
                          : program.pack_reading(argc, argv.data());
}

const KindRow* kind_to_read_as(const char* word, const char* path, std::span<const std::uint8_t> bytes,
                               SongImage* image, std::string_view anyway) {
    // A word settles the matter without looking at the bytes, so a damaged file can be read as the
    // kind named. `image` stays untouched on this way: a caller who passed one must cope with it
    // being empty.
    if (word) {
        if (const KindRow* row = kind_row_named(word)) return row;
        refuse("--kind: no kind '" + echoed(word) + "' (" + kind_word_list() + ")");
        return nullptr;
    }
    const KindChoice choice = choose_kind(bytes, image);
    // Each end but the last returns from its case; more than one kind breaks out to the refusal
    // below. Every null returned here has its reason printed already, so callers just stop.
    switch (choice.end) {
    case KindChoiceEnd::one:
        return &kind_row(choice.kind);
    case KindChoiceEnd::out_of_memory:
        refuse(shown_name(path) + ": out of memory");
        return nullptr;
    case KindChoiceEnd::none:
        // The verdict of each kind is part of the message, so that the user can judge which --kind
        // is worth trying.
        refuse(shown_name(path) + ": no kind reads it cleanly (" + kind_verdicts(bytes) +
               "); it may be damaged, cut short or no archive at all; " + std::string(anyway));
        return nullptr;
    case KindChoiceEnd::more_than_one:
        break;
    }
    refuse(shown_name(path) + ": more than one kind reads it cleanly (" + kind_verdicts(bytes) +
           "); name one with --kind");
    return nullptr;
}

namespace {

int extract_as(const KindRow& row, const ParsedArgs& args, const char* path, std::vector<std::string> members,
               bool dropped, InputBytes& input) {
    // A dropped file counts as -x although no option was given, so it has to be kept out of the
    // listing here.
    const bool list = !dropped && !args.has(option_extract) && !args.has(option_print);
    const bool json = args.has(option_json);
    // Declared before `run`, whose callback refers to it, and read again by print_listing() once
    // the extraction is over.
    Outcomes outcomes;
    KindRun run{.path = path,
                .folder = args.value(option_directory),
                .charset = args.value(option_names),
                .list = list,
                .choice = {.names = std::move(members),
                           .to_stdout = args.has(option_print),
                           .asker = "archunpack",
                           .archive = &input,
                           .keep = args.has(option_keep),
                           .missing_status = status_missing,
                           .quiet = json,
                           // The listing's COBALT lines name no file: the name --update needs is said beside.
                           .file_names_in_lines = row.numbered,
                           .told = json ? std::function<void(const MemberOutcome&)>(
                                              [&](const MemberOutcome& outcome) { outcomes.take(outcome); })
                                        : nullptr}};
    // A JSON listing is made from the bytes here and needs no extractor; only -x with --json goes
    // on to run one.
    if (json && list) return print_listing(args, path, row.kind, input, nullptr);
    const int status = run_extractor_of(row, run);
    if (!json) return status;
    // Comes after the run because the fates are known only then. It reads `input` once more, so
    // the extractor must leave the bytes in place.
    const int listed = print_listing(args, path, row.kind, input, &outcomes);
    // The extractor's own status wins: a missing member stays 2 even when the document went out
    // well. Only after a clean extraction does a failed listing turn the result into 1.
    return status != status_ok ? status : listed;
}

int update_as(const KindRow& row, const ParsedArgs& args, const char* path,
              const std::vector<std::string>& files, InputBytes& input) {
    // `archive` is set, so run_packer_of() takes the packer that works on bytes read already, and
    // standard input or a pipe isn't read a second time.
    const KindUpdate update{.path = path,
                            .files = files,
                            .force = args.has(option_force),
                            .output = args.value(option_output),
                            .charset = args.value(option_names),
                            .archive = &input};
    return run_packer_of(row, update);
}

} // namespace

// Checks run from cheap to costly: the options first, then how they go together, then the read,
// and the kind last. Whatever can be refused from the command line alone is refused before the
// archive is opened.
int run_archunpack(int argc, char** argv) {
    // Only the first argument is tried as a verb, so an archive of that name has to be given as
    // ./mount. Both values shift by one: "archunpack mount a.bin d" is passed on as argc 3 with
    // "mount" as argv[0].
    if (argc > 1 && std::string_view(argv[1]) == "mount") return run_archunpack_mount(argc - 1, argv + 1);
    const ParsedArgs args = read_options(argc, argv, options);
    switch (args.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        print_console(
            std::string("usage: archunpack [options] <archive> [<member>...]\n"
                        "       archunpack --scan [options] <path>...\n"
                        "       archunpack mount [options] <archive> <dir>   (archunpack mount --help)\n"
                        "Says which kind of archive a file is, and runs the program that fits on it:\n"
                        "tundraunpack, cobaltunpack or holmunpack to list or extract it, their packers\n"
                        "to put files back. Members named after the archive choose what is extracted.\n"
                        "--scan does so for every file under each path (folders looked into, links not\n"
                        "followed), each archive into DIR/<its path under the path>/ with -x.\n"
                        "\n") +
            option_block(options) +
            "\nExit status: the program's that ran; 1 when none could be chosen or a usage mistake;\n"
            "2 when a MEMBER named is not in the archive and all else went well. --scan: 0 when every\n"
            "archive read cleanly (and was extracted), 1 otherwise, 130 when stopped.\n"
            "Manual: man archunpack\n");
        return finish_console(status_ok, status_failed);
    case ToolAction::version:
        print_console(std::string("archunpack ") + tools_version + "\n");
        return finish_console(status_ok, status_failed);
    case ToolAction::unknown_option:
        refuse("unknown option " + echoed(args.problem));
        std::fputs(usage, stderr);
        return status_failed;
    case ToolAction::missing_value:
        refuse(args.problem + " needs " + std::string(args.problem_row->missing));
        std::fputs(usage, stderr);
        return status_failed;
    }
    // Dropped on in Explorer (a console of its own, the archive alone): extract beside it.
    const bool dropped = console_of_its_own() && argc == 2;
    // Each verb adds 0 or 1 however often it is given, so -x -x passes and -t -x makes 2. No verb
    // at all is fine and means a listing.
    const int actions = int{args.has(option_list)} + int{args.has(option_extract)} +
                        int{args.has(option_print)} + int{args.has(option_update)};
    if (actions > 1) {
        refuse("-t, -x, -p and --update go one at a time");
        std::fputs(usage, stderr);
        return status_failed;
    }
    // `operands` is the index of the first argument that is no option; at argc there is none, so
    // neither an archive nor a path to scan was named.
    if (args.operands >= argc) {
        std::fputs(usage, stderr);
        return status_failed;
    }
    if (const char* given = args.value(option_jobs); given && !args.has(option_scan))
        return refuse("-j goes with --scan");
    // Branches off before an archive is looked for, because here every operand is a path to scan
    // and none is a member. -t passes and changes nothing.
    if (args.has(option_scan)) {
        if (args.has(option_print) || args.has(option_update) || args.has(option_kind) ||
            args.value(option_output) || args.has(option_force))
            return refuse("--scan goes with -x, -C, -O, --keep-old-files, -j and --json alone");
        ScanAsk ask{.paths = std::vector<std::string>(argv + args.operands, argv + argc),
                    .extract = args.has(option_extract),
                    .folder = args.value(option_directory),
                    .charset = args.value(option_names),
                    .keep = args.has(option_keep),
                    .json = args.has(option_json)};
        // Without -j the ask keeps the default ScanAsk gives `jobs`.
        if (const char* given = args.value(option_jobs)) {
            const std::optional<unsigned> jobs = jobs_of(given);
            if (!jobs) return refuse("-j: not a number of files at once: " + echoed(given));
            ask.jobs = *jobs;
        }
        return run_scan(ask);
    }
    // -p sends members' bytes to standard output, where the JSON document would go as well, and an
    // update has no listing to write.
    if (args.has(option_json) && (args.has(option_print) || args.has(option_update)))
        return refuse("--json goes with -t, -x and --scan");
    const char* const path = argv[args.operands];
    // What follows the archive is files to put back with --update and member names otherwise. It
    // may be empty, which only --update refuses.
    const std::vector<std::string> rest(argv + args.operands + 1, argv + argc);
    if (args.has(option_update) && rest.empty()) {
        refuse("no files to put back");
        std::fputs(usage, stderr);
        return status_failed;
    }
    // As the packers refuse them: an option that would otherwise do nothing, unsaid.
    if (args.value(option_output) && !args.has(option_update)) {
        refuse("--output goes with --update");
        std::fputs(usage, stderr);
        return status_failed;
    }
    if (args.has(option_print) && is_terminal(stdout))
        return refuse("-p: won't write a member's bytes to a terminal (send them to a file or a pipe)");
    // Read once, here: the program that fits takes these bytes, so a pipe,
    // a FIFO or standard input is chosen for and extracted from alike.
    InputBytes input;
    // The cap is half of what size_t can count, the largest value a signed type of that width
    // holds.
    switch (read_whole_input(path, std::numeric_limits<std::size_t>::max() / 2, input)) {
    case InputRead::ok:
        break;
    case InputRead::cant_open:
        return refuse(shown_name(path) + ": can't read (" + input.error.message() + ")");
    case InputRead::out_of_memory:
        return refuse(shown_name(path) + ": out of memory");
    }
    // No image is asked for: only the kind matters here, as the program that fits is given the
    // bytes and not a decode of them.
    const KindRow* const chosen = kind_to_read_as(args.value(option_kind), path, input.bytes(), nullptr,
                                                  "--kind KIND reads it as one anyway");
    const std::optional<ArchiveKind> kind = chosen ? std::optional<ArchiveKind>(chosen->kind) : std::nullopt;
    // A script reading the document learns there that no one kind reads it.
    if (!kind && args.has(option_json) && !args.has(option_kind))
        return print_listing(args, path, std::nullopt, input, nullptr);
    // kind_to_read_as() has said why already, so nothing more is printed.
    if (!kind) return status_failed;
    const KindRow& row = kind_row(*kind);
    // A kind asked for is said as asked, not as found; and once, which size the lines show.
    if (!dropped && !args.has(option_update) && !args.has(option_extract) && !args.has(option_print) &&
        !args.has(option_json))
        print_notice("archunpack",
                     shown_name(path) + ": " +
                         (args.has(option_kind) ? "read as " + std::string(row.words) + ", as --kind asked"
                                                : std::string(row.words)) +
                         ", listed by " + std::string(row.extractor_words) + " (" + sizes_shown(row) + ")\n");
    // Can only be asked now, since it is the chosen row that says whether its members have names.
    // Without it run_extractor_of() and run_packer_of() would drop -O unsaid.
    if (args.value(option_names) && !row.named)
        return refuse("-O: only a TUNDRA archive's names have a character set");
    return args.has(option_update) ? update_as(row, args, path, rest, input)
                                   : extract_as(row, args, path, rest, dropped, input);
}
