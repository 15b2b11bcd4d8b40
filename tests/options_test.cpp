// The command line of all three tools: the options before the archive name,
// and the command lines without options, which read as they always have.
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"
#include "tests/tool_models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using support::Bytes;
using tools_seen::Tool;

namespace {

// Runs each command-line tool as a separate process in a scratch folder and compares its console
// text, error text, exit status and the files it leaves with what is expected. A table row holds
// one command line with its expected results; cases_for builds the rows for one tool out of a
// well-formed and a damaged fixture, and check carries a row out. The remaining tests call the
// tools directly, for unreadable archives, for help and, on Windows, for a start with a console of
// its own. Rows are filled by position, so a new field belongs at the end, with a default.
struct ArgsCase {
    std::string what;
    std::vector<std::string> args; // "{archive}" stands for in/archive.bin's path
    Bytes archive;                 // written to in/archive.bin, or to work/-x for `dash_named`
    std::optional<Bytes> input;    // the tool's stdin
    std::string out;               // console text, banner included
    int status;
    std::map<std::string, Bytes> files; // what work/ holds afterwards
    std::string folder = "";            // a folder of work/ to compare with `folder_files`
    std::map<std::string, Bytes> folder_files = {};
    bool dash_named = false;
    bool folder_exists = false;
};

// Both texts leave the banner out because the rows put it in front themselves, sometimes with an
// error line instead of these texts.
struct Fixture {
    std::vector<Bytes> bodies;
    Bytes archive;
    std::string lines;                  // the extraction's stdout after the banner
    std::string list;                   // the listing's stdout after the banner
    std::map<std::string, Bytes> files; // the extraction's files
};

// Three bodies of 19, 300 and 1 bytes cover ordinary text, a long run of one byte and a very short
// member. The expected lines and files come from the tool's own model, so the same bodies serve
// every format.
Fixture well_formed(const Tool& tool) {
    Fixture f;
    f.bodies = {support::bytes_of("first member's body"), Bytes(300, 'x'), {0x7A}};
    f.archive = tool.archive(f.bodies);
    for (std::size_t k = 0; k < f.bodies.size(); ++k) {
        f.lines += tool.line(f.bodies, k);
        f.list += tool.list_line(f.bodies, k);
        // The expected file is tool.contents of the body, not the body itself, so a model can
        // describe output that differs from the stored bytes.
        f.files[tool.file_name(k)] = tool.contents(f.bodies[k]);
    }
    return f;
}

// One member, then damage: an entry whose body lies outside the image, or a
// chunk that ends before it starts.
Fixture damaged(const Tool& tool) {
    Fixture f;
    // This text is 22 bytes long, and that 22 is written out again in the cobalt table, the chunk
    // offsets and the expected lines below. Changing the text means changing all of them.
    const Bytes body = support::bytes_of("hcg4 before the damage");
    f.bodies = {body};
    // Tools are told apart by address, so the argument has to be the tools_seen object itself; a
    // copy would match neither test and get the chunk archive.
    if (&tool == &tools_seen::tundra) {
        Bytes image = support::tundra_image({{"M0", body}});
        // Entry 0 stays the good M0 and entry 1 gets 0x7FFFFFFF, far beyond this small image. The
        // entry is patched in before packing, since flaglz_pack has to see the finished image.
        support::put_tundra_entry(image, 1, "BAD", 0, 0x7FFFFFFF);
        f.archive = support::flaglz_pack(image);
    } else if (&tool == &tools_seen::cobalt) {
        // H right after the three entries; the second body runs far past the image.
        f.archive = support::flaglz_pack(
            support::concat(support::cobalt_table(4 + 10 * 3 - 4, {{22, 1}, {0x7FFFFFFF, 2}}, true), body));
    } else {
        // Chunk 0 runs from 0 to 22 and holds the whole body; the next one starts at 22 but ends
        // at 4, which is the damage.
        f.archive = support::chunk_archive_with_offsets({0, 22, 4, 30}, body);
    }
    std::string first_line = tool.line(f.bodies, 0);
    // The cobalt table above is written by hand, so its line is spelled out here instead of being
    // taken from the model.
    if (&tool == &tools_seen::cobalt) first_line = "ofs:22 size:22 no:1\n";
    f.lines = first_line + tool.damaged;
    // For holm the listing words the first member differently from the extraction; the other two
    // tools print the same line in both modes.
    f.list = (&tool == &tools_seen::holm ? "000.DAT 22 stored\n" : first_line) + tool.damaged;
    // The member ahead of the damage is still expected on disk, although the run as a whole
    // reports failure.
    f.files = {{tool.file_name(0), tool.contents(body)}};
    return f;
}

// Expected texts are put together from the tool's model, so one table fits all the tools; only the
// second-argument rows depend on which tool it is.
std::vector<ArgsCase> cases_for(const Tool& tool) {
    const Fixture good = well_formed(tool);
    const Fixture bad = damaged(tool);
    const std::string& b = tool.banner;
    const std::string version = tool.name + " " + ARCHUNPACK_VERSION + "\n";
    const std::string unknown = b + "error: unknown option -x\n" + tool.usage;
    const std::map<std::string, Bytes> none;
    // The tools' second argument: raw mode for tundraunpack (the packed
    // archive read raw has no valid directory), ignored by the others.
    const bool raw_mode = &tool == &tools_seen::tundra;
    // For tools that ignore the second word, the result must equal that of the archive alone. The
    // warning they print is not in the row; check works it out.
    ArgsCase second{"archive and a second argument",
                    {"{archive}", "more"},
                    good.archive,
                    {},
                    b + good.lines,
                    0,
                    good.files};
    if (raw_mode) {
        // The same three bodies as in the good fixture, but not packed, so a raw read must give
        // the same lines and files as the packed archive does without the second word.
        const Bytes image =
            support::tundra_image({{"M0", good.bodies[0]}, {"M1", good.bodies[1]}, {"M2", good.bodies[2]}});
        second = {
            "archive and a second argument", {"{archive}", "raw"}, image, {}, b + good.lines, 0, good.files};
    }
    // An empty input means no stdin is supplied, and `none` means work/ must end up empty. Where
    // -C is used, the folder itself shows up in work/ as not_a_plain_file and its contents are
    // compared separately. In the row with -x after the archive, tundraunpack gets the unpacked
    // image, because there any such word turns raw mode on.
    return {
        {"no argument", {}, {}, {}, b + tool.usage, tool.bare_status, none},
        {"the archive alone", {"{archive}"}, good.archive, {}, b + good.lines, 0, good.files},
        second,
        {"-t lists a well-formed archive", {"-t", "{archive}"}, good.archive, {}, b + good.list, 0, none},
        {"--list lists a damaged one",
         {"--list", "{archive}"},
         bad.archive,
         {},
         b + bad.list,
         tool.failure_status,
         none},
        {"-t -C writes nothing, makes no folder",
         {"-t", "-C", "out", "{archive}"},
         good.archive,
         {},
         b + good.list,
         0,
         none},
        {"-C into a new folder",
         {"-C", "out", "{archive}"},
         good.archive,
         {},
         b + good.lines,
         0,
         {{"out", support::not_a_plain_file}},
         "out",
         good.files},
        {"--directory=DIR into an existing one",
         {"--directory=out", "{archive}"},
         good.archive,
         {},
         b + good.lines,
         0,
         {{"out", support::not_a_plain_file}},
         "out",
         good.files,
         false,
         true},
        {"-C into a folder that can't be made",
         {"-C", "no/such", "{archive}"},
         good.archive,
         {},
         b + "error: can't use folder no/such\n",
         tool.cant_open_status,
         none},
        {"-C with no folder",
         {"-C"},
         {},
         {},
         b + "error: -C needs a folder\n" + tool.usage,
         tool.usage_status,
         none},
        {"- reads standard input", {"-"}, {}, good.archive, b + good.lines, 0, good.files},
        {"-- before a dash-named archive",
         {"--", "-x"},
         good.archive,
         {},
         b + good.lines,
         0,
         [&] {
             auto files = good.files;
             // The dash-named archive lies in work/ itself, so it is still there after the run and
             // has to be among the expected files.
             files["-x"] = good.archive;
             return files;
         }(),
         "",
         {},
         true},
        {"an unknown option", {"-x", "{archive}"}, good.archive, {}, unknown, tool.usage_status, none},
        {"options are words of their own",
         {"-tV", "{archive}"},
         good.archive,
         {},
         b + "error: unknown option -tV\n" + tool.usage,
         tool.usage_status,
         none},
        {"an unknown long option",
         {"--extract", "{archive}"},
         good.archive,
         {},
         b + "error: unknown option --extract\n" + tool.usage,
         tool.usage_status,
         none},
        {"an option but no archive", {"-t"}, {}, {}, b + tool.usage, tool.usage_status, none},
        // A listing that would write, or a folder that would be ignored.
        {"-t after the archive",
         {"{archive}", "-t"},
         good.archive,
         {},
         b + "error: options go before the archive: -t\n" + tool.usage,
         tool.usage_status,
         none},
        {"--directory=DIR after the archive",
         {"{archive}", "more", "--directory=out"},
         good.archive,
         {},
         b + "error: options go before the archive: --directory=out\n" + tool.usage,
         tool.usage_status,
         none},
        {"an unknown word after the archive is an operand, not an option",
         {"{archive}", "-x"},
         raw_mode ? second.archive : good.archive,
         {},
         b + good.lines,
         0,
         good.files},
        {"-V", {"-V"}, {}, {}, b + version, 0, none},
        {"--version, even before an unknown option", {"--version", "-x"}, {}, {}, b + version, 0, none},
    };
}

// Prepares the folder, runs the tool once and compares everything it produced. The checks are
// EXPECTs, so one mismatch doesn't hide the others or stop later rows.
void check(const Tool& tool, const ArgsCase& c) {
    SCOPED_TRACE(tool.name + ": " + c.what);
    support::TestScratch dir;
    const std::string archive = dir.input("archive.bin", c.archive);
    // The argument -x is a relative name, so the file must be in work/, the folder the tool runs
    // in.
    if (c.dash_named) support::write_file(dir.work / "-x", c.archive);
    if (c.folder_exists) std::filesystem::create_directory(dir.work / c.folder);
    std::vector<std::string> args;
    // Only a whole word equal to {archive} is replaced; the marker inside a longer argument would
    // be passed on as it stands.
    for (const std::string& a : c.args)
        args.push_back(a == "{archive}" ? archive : a);
    support::RunOptions options;
    options.input = c.input;
    const support::ToolRun run = support::run_tool(tool.exe, args, dir.work, options);
    EXPECT_EQ(run.out, support::console_text(c.out));
    // A word after the archive that only tundraunpack reads: the others say they don't.
    std::string err;
    // This matches the row's description word for word, so renaming that row in cases_for means
    // changing it here too.
    if (c.what == "--list lists a damaged one") err = support::unclean_note(tool.exe, archive);
    // Status 0 keeps out the row with -t after the archive, which has the same shape but is
    // refused. For the word "more" the warning ends in "(-C more writes them there)".
    if (&tool != &tools_seen::tundra && c.status == 0 && c.args.size() == 2 && c.args[0] == "{archive}")
        err = tool.name + ": warning: " + c.args[1] + " is not read: the " +
              (&tool == &tools_seen::holm ? "chunks" : "songs") + " go into the current folder (-C " + c.args[1] +
              " writes them there)\n";
    EXPECT_EQ(run.err, support::console_text(err));
    EXPECT_EQ(run.status, c.status);
    // The whole map is compared, so an unexpected extra file fails the row just as a missing one
    // does.
    EXPECT_EQ(support::files_in(dir.work), c.files);
    if (!c.folder.empty()) {
        EXPECT_EQ(support::files_in(dir.work / c.folder), c.folder_files);
    }
    EXPECT_TRUE(dir.outside_untouched());
}

} // namespace

TEST(ToolOptions, EveryToolReadsTheSameCommandLine) {
    for (const Tool* tool : tools_seen::tools)
        for (const ArgsCase& c : cases_for(*tool))
            check(*tool, c);
}

TEST(ToolOptions, UsageAndUnreadableArchives) {
    for (const Tool* tool : tools_seen::tools) {
        SCOPED_TRACE(tool->name);
        support::TestScratch dir;
        // Nothing creates this file, so opening it must fail; the run after it passes a folder
        // where an archive is expected.
        const std::string missing = (dir.in / "no such file").string();
        const struct {
            std::vector<std::string> args;
            std::string out;
            int status;
        } runs[] = {
            {{}, tool->banner + tool->usage, tool->bare_status},
            {{missing}, tool->banner + tool->cant_open(missing), tool->cant_open_status},
            {{dir.in.string()}, tool->banner + tool->cant_open(dir.in.string()), tool->cant_open_status},
        };
        for (const auto& r : runs) {
            const auto run = support::run_tool(tool->exe, r.args, dir.work);
            EXPECT_EQ(run.out, support::console_text(r.out));
            // Beside the format's line, the system's reason: one line on standard error.
            if (r.args.empty()) {
                // Without arguments there is no r.args[0] to look for, and the usage text on
                // stdout is all that's expected.
                EXPECT_EQ(run.err, "");
            } else {
                // rfind from position 0 tests only for a prefix. The reason that follows is left
                // unchecked, as its wording belongs to the system.
                EXPECT_EQ(run.err.rfind(tool->name + ": " + r.args[0] + ": ", 0), 0u) << run.err;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            }
            EXPECT_EQ(run.status, r.status);
        }
        // The three runs share one scratch folder, so a single look at the end covers them all.
        EXPECT_TRUE(support::files_in(dir.work).empty());
        EXPECT_TRUE(dir.outside_untouched());
    }
}

TEST(ToolOptions, HelpIsPrintedWithStatusZero) {
    for (const Tool* tool : tools_seen::tools) {
        for (const char* flag : {"-h", "--help"}) {
            SCOPED_TRACE(tool->name + " " + flag);
            support::TestScratch dir;
            const auto run = support::run_tool(tool->exe, {flag}, dir.work);
            EXPECT_EQ(run.status, 0);
            const std::string usage =
                support::console_text(tool->banner + "usage: " + tool->name + " [options] <");
            // Only the start is compared, up to the "<" that opens the archive's placeholder. If
            // the output is shorter, substr returns what there is and the comparison fails without
            // throwing.
            EXPECT_EQ(run.out.substr(0, usage.size()), usage);
            for (const char* option :
                 {"-t, --list", "-C, --directory DIR", "-V, --version", "Exit status", "man "})
                EXPECT_NE(run.out.find(option), std::string::npos) << option;
            EXPECT_TRUE(support::files_in(dir.work).empty());
        }
    }
}

#ifdef _WIN32
// Started with a console of its own, as by an archive dropped on it in
// Explorer, an extractor writes into a folder beside the archive named after
// it, and waits for Enter before its window closes. -C still chooses.
TEST(ToolOptions, FromExplorerTheFilesGoBesideTheArchive) {
    for (const Tool* tool : tools_seen::tools) {
        SCOPED_TRACE(tool->name);
        const Fixture good = well_formed(*tool);
        support::TestScratch dir;
        const std::string archive = dir.input("MUSIC.DAT", good.archive);
        support::RunOptions alone;
        alone.own_console = true;
        // This newline stands for the Enter key the tool waits for before it ends.
        alone.input = support::bytes_of("\n");
        const auto run = support::run_tool(tool->exe, {archive}, dir.work, alone);
        EXPECT_EQ(run.out,
                  support::console_text(tool->banner + good.lines + "Press Enter to close this window.\n"));
        EXPECT_EQ(run.status, 0);
        // MUSIC.DAT loses its extension to name the folder, which is looked for in in/, beside the
        // archive, and not in work/, where the tool was started.
        EXPECT_EQ(support::files_in(dir.in / "MUSIC"), good.files);
        EXPECT_TRUE(support::files_in(dir.work).empty());
        // This second run has to come after work/ was found empty, because it creates work/here.
        const auto chosen = support::run_tool(tool->exe, {"-C", "here", archive}, dir.work, alone);
        EXPECT_EQ(chosen.status, 0);
        EXPECT_EQ(support::files_in(dir.work / "here"), good.files);
    }
}
#endif
