// The extractors' main flow. The formats' messages go to standard output,
// where a user's scripts read them; warnings and words of our own go to
// standard error.
#include "frame/extractor.hpp"

#include "common/charset/charset.hpp"
#include "common/files/file_platform.hpp"
#include "frame/notices.hpp"
#include "frame/output_file.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Started from Explorer, the program has no current folder its user chose:
// the files go into a folder beside the archive, named after it (MUSIC.DAT:
// MUSIC), or its name and _files when it has no extension.
std::string folder_beside(const std::string& archive) {
    const std::size_t name_start = file_name_start(archive);
    const std::size_t dot = archive.rfind('.');
    if (dot == std::string::npos || dot <= name_start) return archive + "_files";
    return archive.substr(0, dot);
}

// The options all three extractors share, and a tool's own after -C.
constexpr OptionRow option_directory{.short_name = 'C',
                                     .long_name = "directory",
                                     .value_name = "DIR",
                                     .missing = "a folder",
                                     .help = "write the files into DIR (made if it does not exist)"};
constexpr OptionRow option_list{.short_name = 't', .long_name = "list"};
constexpr OptionRow option_keep{.short_name = 'k',
                                .long_name = "keep-old-files",
                                .help = "keep every file that exists: write only the members not there yet"};

std::vector<OptionRow> options_of(const ExtractorTool& tool) {
    OptionRow list = option_list;
    list.help = tool.list_help;
    std::vector<OptionRow> rows = {list, option_directory, option_keep};
    rows.insert(rows.end(), tool.own_options.begin(), tool.own_options.end());
    rows.insert(rows.end(), {option_help, option_version,
                             OptionRow{.help = "end of the options (an archive named -x: -- -x)"}});
    return rows;
}

int extract(const ExtractorTool& tool, int argc, char** argv, bool from_explorer, const MemberChoice* choice);
int extract_archive(const ExtractorTool& tool, const ParsedArgs& args, int argc, char** argv,
                    bool from_explorer, const MemberChoice* choice);

} // namespace

InputRead read_archive(const char* path, std::size_t limit, ExtractSource& source) {
    if (!source.read_already) return read_whole_input(path, limit, source.archive);
    source.archive = std::move(*source.read_already);
    // As a read would end: what lies past the limit is never used.
    source.archive.size = std::min(source.archive.size, limit);
    source.read_already = nullptr;
    return InputRead::ok;
}

int run_extractor(const ExtractorTool& tool, int argc, char** argv, const MemberChoice* choice) {
    // A window of its own closes when the program ends: keep it for reading.
    if (console_of_its_own()) {
        const int status = extract(tool, argc, argv, true, choice);
        print_console("Press Enter to close this window.\n");
        wait_for_enter();
        return status;
    }
    return extract(tool, argc, argv, false, choice);
}

namespace {

int extract(const ExtractorTool& tool, int argc, char** argv, bool from_explorer,
            const MemberChoice* choice) {
    // Standard output holds the members' bytes alone when they go there.
    if (!(choice && (choice->to_stdout || choice->quiet))) print_console(std::string(tool.banner));
    const std::string usage(tool.usage);
    if (argc < 2) {
        print_console(usage);
        return finish_console(tool.status.bare, tool.status.failed);
    }
    const std::vector<OptionRow> options = options_of(tool);
    const ParsedArgs args = read_options(argc, argv, options);
    switch (args.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        print_console(std::string(tool.help_head) + option_block(options) + std::string(tool.help_tail));
        return finish_console(tool.status.ok, tool.status.failed);
    case ToolAction::version:
        print_console(std::string(tool.name) + " " + tools_version + "\n");
        return finish_console(tool.status.ok, tool.status.failed);
    case ToolAction::unknown_option:
        print_console("error: unknown option " + args.problem + "\n" + usage);
        return tool.status.usage;
    case ToolAction::missing_value:
        print_console("error: " + args.problem + " needs " + std::string(args.problem_row->missing) + "\n" +
                      usage);
        return tool.status.usage;
    }
    if (args.operands >= argc) {
        print_console(usage);
        return tool.status.usage;
    }
    // An option after the archive's name would be taken for something else
    // (a second argument, or nothing) and do what was not asked: listing
    // would write, -C would write here. Every other later word keeps the
    // meaning the command line gives it (tundraunpack's raw mode; ignored by
    // the others).
    for (int i = args.operands + 1; i < argc; ++i)
        if (is_option_word(argv[i], options)) {
            print_console("error: options go before the archive: " + std::string(argv[i]) + "\n" + usage);
            return tool.status.usage;
        }
    return extract_archive(tool, args, argc, argv, from_explorer, choice);
}

// Which members a run writes: every one, or those named (archunpack -x
// NAMES), each name remembered once a member is written as it. The names
// are looked up by their keys, so a walk of many members asked by many names
// looks each member up once.
class MemberChooser {
  public:
    explicit MemberChooser(const MemberChoice* choice) : choice_(choice) {
        if (!choice) return;
        met_.assign(choice->names.size(), false);
        for (std::size_t k = 0; k < choice->names.size(); ++k)
            asked_[member_key(choice->names[k])].push_back(k);
    }

    bool chosen(const std::string& file_name) {
        if (!choice_ || choice_->names.empty()) return true;
        const auto found = asked_.find(member_key(file_name));
        if (found == asked_.end()) return false;
        for (const std::size_t k : found->second)
            met_[k] = true;
        return true;
    }

    // Says which names no member was written as; false when there was one.
    bool all_met(const char* path) const {
        bool all = true;
        for (std::size_t k = 0; k < met_.size(); ++k)
            if (!met_[k]) {
                print_notice(choice_->asker, "error: " + shown_name(path) + ": no member is written as " +
                                                 echoed(choice_->names[k]) + "\n");
                all = false;
            }
        return all;
    }

  private:
    const MemberChoice* choice_;
    std::vector<bool> met_;
    std::unordered_map<std::string, std::vector<std::size_t>> asked_;
};

// Where a member goes: a file in the folder, standard output, or nowhere
// (-t). With -k a file that stood there before the run is kept, and said
// so once; one this run wrote is replaced by a later entry of that name, as
// without -k.
struct MemberSink {
    const ExtractorTool& tool;
    const ExtractSource& source;
    const char* folder;
    bool list;
    bool to_stdout;
    bool keep;
    bool failed = false;
    std::set<std::string> written = {};
    std::set<std::string> kept = {};

    // Where the member goes, and what became of it.
    MemberFate take(const ExtractedMember& member, std::string& path,
                    const std::function<void(const std::string&)>& say) {
        if (list) return MemberFate::listed;
        if (to_stdout) {
            // An empty part (a chunk has no head) has no bytes, nor a pointer to give.
            const auto put = [](std::span<const std::uint8_t> part) {
                return part.empty() || std::fwrite(part.data(), 1, part.size(), stdout) == part.size();
            };
            if (put(member.head) && put(member.body)) return MemberFate::written;
            failed = true;
            return MemberFate::failed;
        }
        path = output_path(folder, member.file_name);
        if (keep && written.count(member.file_name) == 0 && path_facts(path).exists) {
            if (kept.insert(member.file_name).second)
                print_notice(tool.name, shown_name(member.file_name) + ": exists, kept (-k)\n");
            return MemberFate::kept;
        }
        if (const std::error_code error =
                write_member_file(path, member.head, member.body, {.archive = source.archive.identity})) {
            say(tool.cant_write(member.file_name));
            // The format's line says what; the system's reason, on standard error, says why.
            print_notice(tool.name, shown_name(member.file_name) + ": " + error.message() + "\n");
            failed = true;
            return MemberFate::failed;
        }
        written.insert(member.file_name);
        return MemberFate::written;
    }
};

// What a word after the archive's name does, said where it is likely not
// what was meant: tundraunpack takes any for raw mode, the others ignore it,
// and a user who types an output folder there (as unzip -d and 7z -o users
// do) gets neither.
void warn_of_a_second_word(const ExtractorTool& tool, const ParsedArgs& args, int argc, char** argv) {
    if (argc - args.operands < 2) return;
    const std::string archive = shown_name(argv[args.operands]);
    std::string word = argv[args.operands + 1];
    if (tool.raw_mode) {
        const PathFacts facts = path_facts(word);
        const bool folder_like = facts.folder || (!facts.exists && !word.empty() && word.back() == '/');
        if (!folder_like) return;
        while (word.size() > 1 && word.back() == '/')
            word.pop_back();
        print_notice(tool.name, "warning: a second argument reads " + archive +
                                    " as already unpacked (raw mode); to write the " +
                                    std::string(tool.members_word) + " into " + shown_name(word) +
                                    "/, use -C " + shown_name(word) + "\n");
        return;
    }
    const char* const folder = args.value(option_directory);
    print_notice(tool.name, "warning: " + shown_name(word) + " is not read: the " +
                                std::string(tool.members_word) + " go into " +
                                (folder ? shown_name(folder) : std::string("the current folder")) + " (-C " +
                                shown_name(word) + " writes them there)\n");
}

// The archive named on a command line that reads right: loaded, then each
// member the walk hands out printed and written (or only printed, with -t);
// then the verdict: the status, and a word where the walk was not clean.
int extract_archive(const ExtractorTool& tool, const ParsedArgs& args, int argc, char** argv,
                    bool from_explorer, const MemberChoice* choice) {
    const bool list = args.has(option_list);
    const bool to_stdout = choice && choice->to_stdout;
    const bool quiet = choice && choice->quiet;
    // The tool's own texts: on standard output, unless the members' bytes or the asker's words go there.
    const std::function<void(const std::string&)> say = [&](const std::string& text) {
        if (!to_stdout && !quiet) return print_console(text);
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
    MemberChooser chooser(choice);
    if (to_stdout) set_binary_mode(stdout);
    const char* const path = argv[args.operands];
    ExtractSource source;
    source.options = &args;
    source.read_already = choice ? choice->archive : nullptr;
    // The asker's bytes go back to it when the run ends, for what it says after.
    struct GiveBack {
        ExtractSource& source;
        InputBytes* to;
        ~GiveBack() {
            if (to && !source.read_already) *to = std::move(source.archive);
        }
    } give_back{source, choice ? choice->archive : nullptr};
    if (tool.prepare && !tool.prepare(source)) return tool.status.usage;
    std::string beside = from_explorer ? folder_beside(path) : std::string();
    std::string given_folder = args.value(option_directory) ? args.value(option_directory) : "";
    // Names decoded to UTF-8 go through the wide file interface on Windows:
    // the folder, typed in the system's code page, is then UTF-8 too.
    if (!source.name_charset.empty()) {
        use_utf8_paths();
        beside = command_line_to_utf8(beside);
        given_folder = command_line_to_utf8(given_folder);
    }
    const char* const folder = args.value(option_directory) ? given_folder.c_str()
                               : from_explorer              ? beside.c_str()
                                                            : nullptr;

    source.raw = tool.raw_mode && argc - args.operands >= 2;
    switch (tool.load(path, source)) {
    case LoadEnd::ok:
        break;
    case LoadEnd::cant_open:
        say(tool.cant_open(path));
        if (source.archive.error)
            print_notice(tool.name, shown_name(path) + ": " + source.archive.error.message() + "\n");
        return tool.status.cant_open;
    case LoadEnd::out_of_memory:
        say(std::string(tool.out_of_memory));
        return tool.status.out_of_memory;
    }
    // A listing creates nothing, not even the folder.
    if (!list && !to_stdout && folder && !prepare_output_folder(folder)) {
        say("error: can't use folder " + std::string(folder) + "\n");
        return tool.status.cant_open;
    }

    // Warnings go to standard error, so what a run prints and writes is what the format fixes.
    if (source.cut_short) warn_cut_short(tool.name, path);
    if (!choice) warn_of_a_second_word(tool, args, argc, argv);
    MemberSink sink{.tool = tool,
                    .source = source,
                    .folder = folder,
                    .list = list,
                    .to_stdout = to_stdout,
                    .keep = args.has(option_keep) || (choice && choice->keep)};
    bool read_past_data = false;
    bool stopped = false;
    std::size_t members = 0;
    std::string member_path;
    const auto tell = [&](const ExtractedMember& member, MemberFate fate) {
        if (choice && choice->told)
            choice->told(MemberOutcome{
                .index = members - 1, .file_name = member.file_name, .path = member_path, .fate = fate});
    };
    const WalkEnd end = tool.walk(source, [&](const ExtractedMember& member) {
        ++members;
        member_path.clear();
        if (!chooser.chosen(member.file_name)) return tell(member, MemberFate::not_chosen);
        if (choice && choice->stop && *choice->stop) {
            stopped = true;
            return tell(member, MemberFate::stopped);
        }
        if (!to_stdout && !quiet && (list || tool.lines_when_writing)) {
            if (list && choice && choice->file_names_in_lines && !member.line.empty())
                print_console(member.line.substr(0, member.line.size() - 1) + " file:" + member.file_name +
                              "\n");
            else
                print_console(member.line);
        }
        if (!source.raw && source.area)
            if (const std::size_t zeros =
                    bytes_past_data(source.area_bytes(), member.body, source.data_size)) {
                warn_past_data(tool.name, member.file_name, zeros);
                read_past_data = true;
            }
        tell(member, sink.take(member, member_path, say));
    });
    if (end == WalkEnd::damaged) say(std::string(tool.damaged));
    const bool all_met = chooser.all_met(path);
    const bool clean =
        end == WalkEnd::complete && members > 0 && !read_past_data && !source.cut_short && !source.nameless;
    if (!clean && tool.hint) tool.hint(tool, source, path);
    const bool failed = end == WalkEnd::damaged || sink.failed || stopped;
    if (!failed && !all_met && choice->missing_status != 0)
        return finish_console(choice->missing_status, tool.status.failed);
    return finish_console(failed || !all_met ? tool.status.failed : tool.status.ok, tool.status.failed);
}

} // namespace
