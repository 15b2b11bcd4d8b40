// The command line of `archunpack mount` and all that is settled before a
// mount is made: the archive read once and its kind chosen as archunpack
// chooses one, whether changes can be put back into it, and that the mount
// would not hide the archive it serves (its packer could not reach it then).
#include "archunpack/mount.hpp"

#include "archive/kinds.hpp"
#include "archive/listing.hpp"
#include "archunpack/command.hpp"
#include "archunpack/mount_fuse.hpp"
#include "archunpack/mount_tree.hpp"
#include "common/charset/charset.hpp"
#include "common/files/file_platform.hpp"
#include "frame/notices.hpp"
#include "frame/options.hpp"
#include "frame/output_file.hpp"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;

// Only a wish: an archive that isn't a regular file or is write-protected is mounted read-only all
// the same, with a warning.
constexpr OptionRow option_write{
    .short_name = 'w',
    .long_name = "write",
    .help = "members may be changed: one written and closed is put back into the archive"};
constexpr OptionRow option_foreground{
    .short_name = 'f', .long_name = "foreground", .help = "stay in the foreground; Ctrl-C ends the mount"};
constexpr OptionRow option_kind = kind_option;
constexpr OptionRow option_names = names_option;
constexpr OptionRow options[] = {option_write,
                                 option_foreground,
                                 option_kind,
                                 option_names,
                                 option_help,
                                 option_version,
                                 OptionRow{.help = "end of the options"}};

constexpr char usage[] = "usage: archunpack mount [-w] [-f] [-k <kind>] [-O <charset>] <archive> <dir>\n";

int refuse(const std::string& text) {
    print_notice("archunpack", "error: " + text + "\n");
    return status_failed;
}

// For a command line that can't be understood; refuse() alone is for one that can, but asks for
// something that can't be done.
int usage_mistake(const std::string& text) {
    refuse(text);
    std::fputs(usage, stderr);
    return status_failed;
}

// Whether `inner` is `outer` or lies in it; both are canonical paths.
bool lies_in(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Compares whole path components, not characters: /srv/ab doesn't lie in /srv/a, though the
    // text starts alike. Unresolved links or ".." would make equal places look different, hence
    // canonical paths.
    auto in = inner.begin();
    // `inner` running out first means it is the shorter path, so it can't lie in `outer`; that
    // test has to come before *in is read. Equal paths go through to true.
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in)
        if (in == inner.end() || *in != *out) return false;
    return true;
}

// Nothing when `archive` stays reachable beside a mount at `dir`; else why not.
std::optional<std::string> mount_point_problem(const char* archive, const char* dir) {
    std::error_code error;
    // Fails when the folder doesn't exist, so a missing mount point is refused here, before the
    // archive is read.
    const std::filesystem::path folder = std::filesystem::canonical(dir, error);
    if (error) return shown_name(dir) + ": can't mount there (" + error.message() + ")";
    if (!std::filesystem::is_directory(folder, error)) return shown_name(dir) + ": not a folder";
    // Made absolute first because a bare name such as a.bin has an empty parent path, which
    // couldn't be resolved to the folder it lies in.
    const std::filesystem::path named = std::filesystem::absolute(archive, error);
    // Two places count when the archive is named through a link: the folder that holds the name,
    // and the file it leads to. With /home/l.bin leading to /data/a.bin, a mount on /home hides
    // the first and one on /data the second. A place that can't be resolved is empty and passed
    // over; a missing archive is reported when it is read.
    for (const std::filesystem::path& place :
         {std::filesystem::canonical(named.parent_path(), error), std::filesystem::canonical(named, error)})
        if (!place.empty() && lies_in(place, folder))
            return shown_name(archive) + ": lies in " + shown_name(dir) +
                   ", which the mount would hide; mount it on a folder elsewhere";
    return std::nullopt;
}

} // namespace

int run_archunpack_mount(int argc, char** argv) {
    const ParsedArgs args = read_options(argc, argv, options);
    switch (args.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        print_console(
            std::string("usage: archunpack mount [options] <archive> <dir>\n"
                        "Shows the archive's members in DIR as files, named and made as its extractor\n"
                        "writes them, until fusermount3 -u DIR (or Ctrl-C with -f). With --write, a\n"
                        "member written and closed is put back into the archive as archunpack --update\n"
                        "puts a file back; other files made in DIR live in memory only.\n"
                        "\n") +
            option_block(options) +
            "\nExit status: 0 when the mount ended with every change put back; 1 when it could\n"
            "not be made, or a change still open at its end was refused.\n"
            "Manual: man archunpack-mount\n");
        return finish_console(status_ok, status_failed);
    case ToolAction::version:
        print_console(std::string("archunpack ") + tools_version + "\n");
        return finish_console(status_ok, status_failed);
    case ToolAction::unknown_option:
        return usage_mistake("unknown option " + echoed(args.problem));
    case ToolAction::missing_value:
        return usage_mistake(args.problem + " needs " + std::string(args.problem_row->missing));
    }
    if (argc - args.operands != 2) {
        std::fputs(usage, stderr);
        return status_failed;
    }
    const char* const path = argv[args.operands];
    const char* const dir = argv[args.operands + 1];
    // Refused before mount_point_problem(), which would otherwise take the "-" for a file name.
    if (std::string_view(path) == standard_input_name)
        return refuse("-: a mount serves an archive file, not standard input");
    if (const std::optional<std::string> problem = mount_point_problem(path, dir)) return refuse(*problem);

    InputBytes input;
    switch (read_whole_input(path, std::numeric_limits<std::size_t>::max() / 2, input)) {
    case InputRead::ok:
        break;
    case InputRead::cant_open:
        return refuse(shown_name(path) + ": can't read (" + input.error.message() + ")");
    case InputRead::out_of_memory:
        return refuse(shown_name(path) + ": out of memory");
    }
    SongImage image;
    // Null as long as no kind is settled; kind_to_read_as() is asked only then.
    const KindRow* row = nullptr;
    if (!args.value(option_kind)) {
        // A damaged or cut archive is mounted as its kind would extract it (read-only, said below).
        const FileReading reading = read_every_kind(input.bytes(), &image);
        if (reading.choice.end == KindChoiceEnd::one) row = &kind_row(reading.choice.kind);
        // Tried only when no kind reads the file cleanly. Where several do, the row stays null and
        // the refusal below asks for --kind.
        if (const std::optional<ArchiveKind> damaged = damaged_as(reading);
            reading.choice.end == KindChoiceEnd::none && damaged)
            row = &kind_row(*damaged);
    }
    // Reached with --kind, or when the readings settled nothing. In the second case the call is
    // there for its refusal, which says how each kind reads the file.
    if (!row)
        row = kind_to_read_as(args.value(option_kind), path, input.bytes(), &image,
                              "--kind KIND mounts it as one anyway, read-only");
    if (!row) return status_failed;
    MountSetup setup;
    setup.row = row;
    if (const char* given = args.value(option_names)) {
        // Checked once the row is known, and before the view is made, since the view's names are
        // read in this character set.
        if (!row->named) return refuse("-O: only a TUNDRA archive's names have a character set");
        const std::optional<std::string> charset = charset_of(given);
        if (!charset) return refuse("-O " + shown_name(given) + ": no character set this system knows");
        // Both forms are kept: the word as typed, and in `names` what the row makes of the
        // character set found for it.
        setup.charset_word = given;
        setup.names = row->names_in(*charset);
    }
    // Saved now, because `input` is moved into the view below and must not be asked afterwards.
    const bool regular = input.regular;
    std::shared_ptr<const ArchiveView> view;
    try {
        view = make_archive_view(*row, setup.names, std::move(input), std::move(image));
    } catch (const std::bad_alloc&) {
        return refuse(shown_name(path) + ": out of memory");
    }
    // Set from the option first and taken back below. The unclean warning is given even without
    // --write; the other two only tell someone who asked for writing that it won't happen.
    setup.write = args.has(option_write);
    // What the extractor would extract is shown all the same, but a change
    // is put back only into an archive the kind reads cleanly.
    if (!view->unclean.empty())
        print_notice("archunpack", "warning: " + shown_name(path) + ": " + view->unclean + " as " +
                                       std::string(row->words) + "; mounted read-only, as " +
                                       std::string(row->extractor_words) + " extracts it\n");
    else if (setup.write && !regular)
        print_notice("archunpack",
                     "warning: " + shown_name(path) + ": not a regular file; mounted read-only\n");
    else if (setup.write && path_facts(path).write_protected)
        print_notice("archunpack", "warning: " + shown_name(path) + ": write-protected; mounted read-only\n");
    if (!regular || path_facts(path).write_protected) setup.write = false;

    const bool foreground = args.has(option_foreground);
    std::error_code error;
    // Worked out while the process is still in the folder it was started from, which a relative
    // path depends on.
    const std::string absolute = std::filesystem::absolute(path, error).string();
    // Out of the foreground the mount leaves its folder for /: its packer is given the whole path.
    setup.archive = foreground || error ? std::string(path) : absolute;
    // The whole path in either case where it can be had, unlike setup.archive, which stays as
    // typed in the foreground.
    const std::string source = error ? std::string(path) : absolute;
    // libfuse unmounts by this name, after the background's move to /.
    const std::filesystem::path folder = std::filesystem::canonical(dir, error);
    // Resolved before, in mount_point_problem(), but reading the archive may have taken a while
    // and the folder may be gone by now.
    if (error) return refuse(shown_name(dir) + ": can't mount there (" + error.message() + ")");
    // Takes over both `setup` and `view`, so every field of the setup must be filled in by here
    // and neither may be used after.
    MountTree tree(std::move(setup), std::move(view));
    // Whether the mount is read-only is asked of the finished tree, not of the option. The tree is
    // a local that serve_mount() works on, so it lasts until that call returns with the exit
    // status.
    return serve_mount(
        tree,
        {.dir = folder.string(), .source = source, .foreground = foreground, .read_only = !tree.writable()});
}
