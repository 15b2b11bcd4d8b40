#include "frame/packer.hpp"

#include "archive/kinds.hpp"
#include "archive/member_table.hpp"
#include "archive/put_back.hpp"
#include "archive/song_image.hpp"
#include "common/charset/charset.hpp"
#include "common/files/file_platform.hpp"
#include "common/member_name.hpp"
#include "frame/notices.hpp"
#include "frame/output_file.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// One line of progress on a terminal, once a pack has run for a second;
// erased when the pack is done.
struct ProgressLine {
    std::string_view tool;
    bool terminal = is_terminal(stderr);
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::size_t shown_chars = 0;
    std::size_t shown_percent = 101;

    void report(std::size_t done, std::size_t total) {
        if (!terminal || total == 0 || std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            return;
        const std::size_t percent = done / (total / 100 + 1);
        if (percent == shown_percent) return;
        shown_percent = percent;
        const std::string line =
            std::string(tool) + ": searched " + std::to_string(percent) + "% of the input";
        // A stop signal erases it too, so the shell's prompt comes on a clean
        // line: set before the line is shown, so no signal finds it unset.
        shown_chars = std::max(shown_chars, line.size());
        set_stop_note(eraser());
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
    }
    std::string eraser() const {
        std::string text(shown_chars + 2, ' ');
        text.front() = '\r';
        text.back() = '\r';
        return text;
    }
    ~ProgressLine() {
        if (shown_chars == 0) return;
        set_stop_note({});
        std::fputs(eraser().c_str(), stderr);
        std::fflush(stderr);
    }
};

int usage_mistake(const PackerTool& tool, const std::string& line) {
    print_notice(tool.name, line);
    std::fputs(std::string(tool.usage).c_str(), stderr);
    return pack_status_failed;
}

int write_archive(const PackJob& job, const char* destination, std::span<const std::uint8_t> archive) {
    if (std::string_view(destination) == standard_input_name) {
        set_binary_mode(stdout);
        const bool written = std::fwrite(archive.data(), 1, archive.size(), stdout) == archive.size();
        if (std::fflush(stdout) != 0 || !written || std::ferror(stdout))
            return pack_refuse(job, destination, "can't write");
        return pack_status_ok;
    }
    // Through a link, the file it leads to is replaced, and the link stays.
    const std::string target = link_target(destination);
    MemberWrite how{.keep_permissions = true, .durable = true};
    const InputBytes& old = job.old_archive;
    if (job.update && std::string_view(destination) == job.archive) {
        // An update replaces only the file it read: not one moved onto the
        // name meanwhile, nor the old one grown, cut or touched since.
        if (old.regular)
            how.replaces_only = [&](const std::string& path) {
                return is_file_as_read(path, old.identity, old.length, old.modified);
            };
    } else if (!job.options.has(option_force)) {
        // The name was free when the pack began: it is taken only if it still is.
        how.no_replace = true;
    }
    const std::error_code error = write_member_file(target, {}, archive, how);
    if (error == std::errc::operation_canceled)
        return pack_refuse(job, destination, "changed while it was updated; nothing written");
    if (error == std::errc::file_exists && how.no_replace)
        return pack_refuse(job, destination, "appeared while the archive was written (replace it with -f)");
    if (error) return pack_refuse(job, destination, "can't write (" + error.message() + ")");
    return pack_status_ok;
}

// A name that ends in a folder separator: nothing follows its last one.
bool names_a_folder(std::string_view path) {
    return !path.empty() && file_name_start(path) == path.size();
}

// An archive's image: decoded where its kind is packed, or the archive itself.
struct Image {
    SongImage decoded;
    std::span<const std::uint8_t> bytes;
    std::size_t data_size = 0;
    bool cut_short = false;
};

Image image_of(const KindRow& row, std::span<const std::uint8_t> archive) {
    Image image;
    if (row.packed) {
        if (!decode_to_song_image(archive, image.decoded)) throw std::bad_alloc();
        image.bytes = {image.decoded.bytes.get(), image.decoded.size};
        image.data_size = image.decoded.data_size;
        image.cut_short = image.decoded.cut_short;
    } else {
        image.bytes = archive;
        image.data_size = archive.size();
    }
    return image;
}

// Whether the existing file at `destination` reads as an archive of the
// packer's kind through to its end, to say so in the refusal. Only a
// regular file, and not one so large that looking costs more than the
// answer is worth.
bool reads_as_kind(const KindRow& row, const char* destination) {
    constexpr std::size_t look_limit = std::size_t{256} << 20;
    try {
        InputBytes existing;
        if (read_whole_input(destination, look_limit + 1, existing) != InputRead::ok ||
            existing.size > look_limit)
            return false;
        const Image image = image_of(row, existing.bytes());
        MemberTable table;
        return !image.cut_short &&
               row.walk(image.bytes, image.data_size, table, [](const MemberRecord&) {}) == WalkEnd::complete;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// What stands at the archive's name is kept unless the user asked for it to
// go: a new archive (or -o) never replaces a file without -f, and an update
// never replaces a write-protected one without it. 0 when the write may go on.
int check_destination(const PackerTool& tool, const PackJob& job, const char* destination, bool to_output) {
    if (std::string_view(destination) == standard_input_name) {
        if (is_terminal(stdout)) return pack_refuse(job, destination, "won't write an archive to a terminal");
        return pack_status_ok;
    }
    // Always a slip, -f or not: the name of a file being packed, or of a song.
    // Where nothing stands at the name, no file is looked at: a build from a
    // list of a million files would otherwise look at each twice more.
    const PathFacts facts = path_facts(destination);
    for (const char* file : job.files)
        if (std::string_view(file) == destination ||
            (facts.exists && names_file(destination, identity_of_path(file))))
            return pack_refuse(job, destination, "is one of the files to pack");
    if (!tool.not_an_archive.empty() && regular_file_starts_with(destination, tool.not_an_archive))
        return pack_refuse(job, destination,
                           "is a ZMD song, not an archive (the archive's name comes first)");
    if (names_a_folder(destination) || facts.folder)
        return pack_refuse(job, destination, "is a folder, not an archive file");
    // A device, a FIFO or a socket is never replaced, -f or not: an archive
    // is a regular file, and a rename onto /dev/null would take the system's.
    if (facts.special) return pack_refuse(job, destination, "is not a regular file; not replaced");
    if (!facts.exists || job.options.has(option_force)) return pack_status_ok;
    if (job.update && !to_output) {
        if (facts.write_protected)
            return pack_refuse(job, destination, "is write-protected (replace it anyway with -f)");
        return pack_status_ok;
    }
    const bool archive = facts.regular && reads_as_kind(kind_row(job.kind), destination);
    std::string why = "exists";
    // Named as the packer's own kind: --raw looks at an unpacked one, but it is still a TUNDRA archive.
    if (archive) why += ", " + std::string(kind_row(tool.kind).words);
    why += archive && !job.update ? " (put files back with --update, or replace it with -f)"
                                  : " (replace it with -f)";
    return pack_refuse(job, destination, why);
}

// Reads the list at `path` into `list` and adds its names to job.files in
// the list's order: each line as it is (a CR before the line end stays part
// of the name, as tar takes it), or with `null_separated` each run of bytes
// before a NUL. Empty names are skipped. The names stay in the list's own
// bytes, ended by NULs written in place, so each costs its bytes and a
// pointer however many there are. pack_status_ok or the refusal's status.
int read_name_list(PackJob& job, const char* path, bool null_separated, InputBytes& list) {
    constexpr std::size_t list_read_limit = std::numeric_limits<std::size_t>::max() / 2;
    switch (read_whole_input(path, list_read_limit, list)) {
    case InputRead::ok:
        break;
    case InputRead::cant_open:
        return pack_refuse(job, path, "can't read the names (" + list.error.message() + ")");
    case InputRead::out_of_memory:
        return pack_refuse(job, path, "out of memory");
    }
    // One byte past the end, so the last name is ended like the others.
    auto* grown = static_cast<std::uint8_t*>(std::realloc(list.data.get(), list.size + 1));
    if (!grown) return pack_refuse(job, path, "out of memory");
    static_cast<void>(list.data.release());
    list.data.reset(grown);
    const std::span<std::uint8_t> text(grown, list.size + 1);
    const std::uint8_t end = null_separated ? 0 : '\n';
    text.back() = end;
    std::size_t names = 0;
    for (std::size_t pos = 0; pos + 1 < text.size(); ++pos)
        names += text[pos] != end && text[pos + 1] == end;
    job.files.reserve(job.files.size() + names);
    std::size_t line = 1;
    std::size_t name_start = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == 0 && !null_separated)
            // Most often `find -print0` piped in without --null.
            return pack_refuse(job, path,
                               "line " + std::to_string(line) +
                                   " holds a NUL byte (names ended by NUL bytes need --null)");
        if (text[pos] != end) continue;
        text[pos] = 0;
        if (pos > name_start) job.files.push_back(reinterpret_cast<const char*>(&text[name_start]));
        name_start = pos + 1;
        ++line;
    }
    return pack_status_ok;
}

// The files -T's lists name, after the command line's, each name taken as it
// is, never as an option (as after "--"). Standard input is read once: for
// one list, and then neither the archive to update nor a file is read from it.
int add_listed_files(const PackerTool& tool, PackJob& job) {
    const ParsedArgs& parsed = job.options;
    const bool null_separated = parsed.has(option_null);
    if (!parsed.has(option_files_from)) {
        if (null_separated) return usage_mistake(tool, "error: --null goes with -T\n");
        return pack_status_ok;
    }
    std::vector<const char*> lists;
    for (const ParsedOption& given : parsed.given)
        if (given.row->long_name == option_files_from.long_name) lists.push_back(given.value);
    const auto is_stdin = [](const char* name) { return std::string_view(name) == standard_input_name; };
    const auto stdin_lists = std::count_if(lists.begin(), lists.end(), is_stdin);
    if (stdin_lists > 1) return usage_mistake(tool, "error: -T - can be given once\n");
    const bool archive_read = parsed.has(option_update) && is_stdin(job.archive);
    if (stdin_lists == 1 && archive_read)
        return usage_mistake(tool, "error: -T - and the archive - can't both be read from standard input\n");
    if (stdin_lists == 1 && std::any_of(job.files.begin(), job.files.end(), is_stdin))
        return usage_mistake(tool, "error: -T - and the file - can't both be read from standard input\n");
    job.name_lists.resize(lists.size());
    for (std::size_t k = 0; k < lists.size(); ++k) {
        const std::size_t listed_from = job.files.size();
        if (const int status = read_name_list(job, lists[k], null_separated, job.name_lists[k]);
            status != pack_status_ok)
            return status;
        if (stdin_lists == 1 && std::any_of(job.files.begin() + static_cast<std::ptrdiff_t>(listed_from),
                                            job.files.end(), is_stdin))
            return usage_mistake(tool, "error: -T - and the file - can't both be read from standard input\n");
    }
    return pack_status_ok;
}

int pack(const PackerTool& tool, PackJob& job, const char* destination);

} // namespace

int run_packer(const PackerTool& tool, int argc, char** argv, InputBytes* archive) {
    PackJob job;
    job.read_already = archive;
    job.tool = tool.name;
    job.options = read_options(argc, argv, tool.options);
    const ParsedArgs& parsed = job.options;
    switch (parsed.action) {
    case ToolAction::run:
        break;
    case ToolAction::help:
        print_console(std::string(tool.help_head) + option_block(tool.options) +
                      "\n"
                      "Exit status: 0 the archive was written; 1 it was not (the message says why).\n"
                      "Manual: man " +
                      std::string(tool.name) + "\n");
        return finish_console(pack_status_ok, pack_status_failed);
    case ToolAction::version:
        print_console(std::string(tool.name) + " " + tools_version + "\n");
        return finish_console(pack_status_ok, pack_status_failed);
    case ToolAction::unknown_option:
        return usage_mistake(tool, "error: unknown option " + shown_name(parsed.problem) + "\n");
    case ToolAction::missing_value:
        return usage_mistake(tool, "error: " + parsed.problem + " needs " +
                                       std::string(parsed.problem_row->missing) + "\n");
    }
    int i = parsed.operands;
    if (i >= argc) {
        std::fputs(std::string(tool.usage).c_str(), stderr);
        return pack_status_failed;
    }
    // "--" before the archive ends the options for good; without it, an option
    // among the files was meant as one and would otherwise be read as a file.
    const bool options_ended = i >= 2 && std::string_view(argv[i - 1]) == "--";
    job.archive = argv[i++];
    for (; i < argc; ++i) {
        if (!options_ended && is_option_word(argv[i], tool.options))
            return usage_mistake(tool, "error: options go before the archive: " + shown_name(argv[i]) + "\n");
        job.files.push_back(argv[i]);
    }
    if (const int status = add_listed_files(tool, job); status != pack_status_ok) return status;
    // As tar does: an archive of nothing is a mistake (most often a forgotten
    // archive name, with the song given in its place).
    if (job.files.empty()) return usage_mistake(tool, "error: no files to pack\n");
    job.update = parsed.has(option_update);
    job.kind = tool.kind_for ? tool.kind_for(job) : tool.kind;
    const char* const output = parsed.value(option_output);
    if (output && !job.update) return usage_mistake(tool, "error: --output goes with --update\n");
    const char* const destination = output ? output : job.archive;

    if (const int status = check_destination(tool, job, destination, output != nullptr);
        status != pack_status_ok)
        return status;
    if (tool.prepare)
        if (const int status = tool.prepare(job); status != pack_status_ok) return status;
    // Memory may run out anywhere in a pack: it is a refusal like any other,
    // and nothing has been written by then.
    try {
        return pack(tool, job, destination);
    } catch (const std::bad_alloc&) {
        return pack_refuse(job, job.archive, "out of memory");
    } catch (const std::length_error&) {
        return pack_refuse(job, job.archive, "out of memory");
    }
}

namespace {

// An archive to update is read whole, as far as memory goes: no format caps
// it, and half the address space keeps the size sums after it from
// overflowing.
constexpr std::size_t archive_read_limit = std::numeric_limits<std::size_t>::max() / 2;

// How long an update waits for another update of the same archive to end.
constexpr std::chrono::minutes update_wait_limit{10};

PackFileSource& pack_file_source() {
    static PackFileSource source;
    return source;
}

// The files as the core takes them, each read when the core's rules reach
// it, into `store`: the longest the kind takes refused before it is read,
// and no more read than one byte past it. With -O names are matched and
// built in UTF-8, as the format names its members then.
std::vector<FileBytes> files_to_read(const PackJob& job, const KindRow& row, std::vector<InputBytes>& store) {
    store = std::vector<InputBytes>(job.files.size());
    std::vector<FileBytes> files;
    files.reserve(job.files.size());
    for (std::size_t k = 0; k < job.files.size(); ++k) {
        const char* const path = job.files[k];
        // In UTF-8 before the folders are cut off: in the system's code page
        // a character's second byte may be a '\\' (Shift-JIS's ソ is 83 5C).
        std::optional<std::string> match;
        if (!job.name_charset.empty()) match = std::string(base_name(command_line_to_utf8(path)));
        InputBytes& input = store[k];
        files.push_back(
            {.shown = path,
             .base = std::string(base_name(path)),
             .match = std::move(match),
             .bytes = {},
             .read = [path, &row, &input](std::span<const std::uint8_t>& bytes) -> std::optional<Refusal> {
                 if (const PackFileSource& source = pack_file_source())
                     if (const std::optional<std::span<const std::uint8_t>> given = source(path)) {
                         if (row.file_length_max != 0 && given->size() > row.file_length_max)
                             return Refusal{RefusalReason::too_big, image_too_big_reason};
                         bytes = given->first(std::min(given->size(), row.file_read_limit(*given)));
                         return std::nullopt;
                     }
                 if (row.file_length_max != 0 && std::string_view(path) != standard_input_name &&
                     file_length(path) > row.file_length_max)
                     return Refusal{RefusalReason::too_big, image_too_big_reason};
                 switch (read_whole_input(path, row.file_read_limit, input)) {
                 case InputRead::ok:
                     break;
                 case InputRead::cant_open:
                     return Refusal{RefusalReason::cant_read, "can't read (" + input.error.message() + ")"};
                 case InputRead::out_of_memory:
                     return Refusal{RefusalReason::cant_read, "out of memory"};
                 }
                 bytes = input.bytes();
                 return std::nullopt;
             }});
    }
    return files;
}

// A new archive's image (or the archive, for a kind not packed) from the files, in order.
int create(PackJob& job, const KindRow& row, const TundraNames& names, std::vector<std::uint8_t>& image) {
    std::vector<InputBytes> store;
    std::vector<FileBytes> files = files_to_read(job, row, store);
    // A build names entries from the name in the archive's character set, read in UTF-8.
    for (FileBytes& file : files)
        if (file.match) file.base = *file.match;
    if (const std::optional<Refusal> refusal = build_from_files(row.kind, files, job.numbers, names, image))
        return pack_refuse(job, *refusal);
    return pack_status_ok;
}

// The next step for a file that replaces no member: where the archive's
// names are Shift-JIS and the file is named as one would be with -O CP932,
// that; else it is a new member, which only a build can add.
std::string new_member_hint(const PackJob& job, const KindRow& row, const Image& old, const char* path) {
    if (row.named && job.name_charset.empty()) {
        static const std::optional<std::string> cp932 = charset_of("CP932");
        if (cp932) {
            const TundraNames names = row.names_in(*cp932);
            const std::string wanted = member_key(std::string(base_name(command_line_to_utf8(path))));
            const MemberTable table = walk_members(row.kind, old.bytes, old.data_size);
            for (std::size_t k = 0; k < table.records.size(); ++k)
                if (member_key(member_file_name_as(row, old.bytes, k, names)) == wanted)
                    return " (the archive's names are Shift-JIS: with -O CP932 the file is matched to them)";
        }
    }
    // Members numbered by their place: a new one is a name the kind gives a
    // place past the last; any other name is no member's (CR0.ZMD for CR00.ZMD).
    if (!row.named) {
        const std::string wanted = member_key(std::string(base_name(path)));
        const std::size_t count = walk_members(row.kind, old.bytes, old.data_size).records.size();
        bool past_the_last = false;
        for (std::size_t k = count; k < count + 0x10000 && !past_the_last; ++k)
            past_the_last = member_key(row.file_name(old.bytes, k)) == wanted;
        if (!past_the_last) return "";
    }
    const std::string_view given = path;
    const std::string folder(given.substr(0, file_name_start(given)));
    const bool chunks = row.signature.empty();
    return std::string(" (to add a ") + (chunks ? "chunk" : "song") +
           ", build the archive anew: " + std::string(row.packer_words) + " -f " + shown_name(job.archive) +
           " " + shown_name(folder) + (chunks ? "*.DAT" : "*.ZMD") + ")";
}

// The way back: the files, then the archive, decoded; the core's update;
// the warnings for what it keeps of a cut archive. Leaves the image the
// encoder packs.
int update(PackJob& job, const KindRow& row, const TundraNames& names, std::vector<std::uint8_t>& updated) {
    UpdateFiles given;
    {
        std::vector<InputBytes> store;
        const std::vector<FileBytes> files = files_to_read(job, row, store);
        if (const std::optional<Refusal> refusal = gather_update_files(row.kind, files, given))
            return pack_refuse(job, *refusal);
    }
    // What the program that ran the packer read is taken while it is still the
    // file at the name (it was read before the lock was held).
    const InputBytes* read = job.read_already;
    if (read && (!read->regular ||
                 is_file_as_read(link_target(job.archive), read->identity, read->length, read->modified))) {
        job.old_archive = std::move(*job.read_already);
    } else if (const int status = pack_load(job, job.archive, job.old_archive, archive_read_limit);
               status != pack_status_ok) {
        return status;
    }
    if (const std::optional<Refusal> refusal = other_kind_refusal(job.old_archive.bytes(), row.kind))
        return pack_refuse(job, *refusal);
    const Image old = image_of(row, job.old_archive.bytes());
    if (std::optional<Refusal> refusal =
            update_with_files(row.kind, old.bytes, old.data_size, given, names, job.archive, updated)) {
        if (refusal->reason == RefusalReason::no_such_member && refusal->file < job.files.size())
            refusal->why += new_member_hint(job, row, old, job.files[refusal->file]);
        return pack_refuse(job, *refusal);
    }
    if (old.cut_short) warn_cut_short(job.tool, job.archive);
    const MemberTable table = walk_members(row.kind, old.bytes, old.data_size);
    for (std::size_t k = 0; k < table.records.size(); ++k) {
        const std::string file_name = member_file_name_as(row, old.bytes, k, names);
        if (given.index.count(member_key(file_name)) != 0) continue;
        if (const std::uint64_t zeros = row.past_data(table.records[k], old.data_size))
            warn_past_data(job.tool, file_name, static_cast<std::size_t>(zeros));
    }
    return pack_status_ok;
}

int pack(const PackerTool& tool, PackJob& job, const char* destination) {
    ProgressLine progress{.tool = tool.name};
    job.progress = [&](std::size_t done, std::size_t total) { progress.report(done, total); };
    const KindRow& row = kind_row(job.kind);
    const TundraNames names = row.names_in ? row.names_in(job.name_charset) : TundraNames{};
    // One update of an archive at a time, from its read to its rename: a
    // second one waits for the first, then reads what the first wrote.
    UpdateLock lock;
    if (job.update && std::string_view(destination) == job.archive &&
        std::string_view(destination) != standard_input_name) {
        const auto waiting = [&] {
            if (is_terminal(stderr))
                print_notice(job.tool,
                             "waiting for another update of " + shown_name(job.archive) + " to end\n");
        };
        if (lock.lock(link_target(job.archive), update_wait_limit, waiting) == LockEnd::timed_out)
            return pack_refuse(job, job.archive, "another update of it is still running; nothing written");
    }
    std::vector<std::uint8_t> image;
    const int status = job.update ? update(job, row, names, image) : create(job, row, names, image);
    if (status != pack_status_ok) return status;
    if (!row.packed) return write_archive(job, destination, image);
    const std::vector<std::uint8_t> archive = encode_song_image(image, 0, job.progress);
    std::vector<std::uint8_t>().swap(image);
    return write_archive(job, destination, archive);
}

} // namespace

namespace {

std::function<void(const PackRefusal&)>& refusal_listener() {
    static std::function<void(const PackRefusal&)> listener;
    return listener;
}

int refuse(const PackJob& job, const PackRefusal& refusal) {
    print_notice(job.tool, "error: " + shown_name(refusal.what) + ": " + shown_name(refusal.why) + "\n");
    if (refusal_listener()) refusal_listener()(refusal);
    return pack_status_failed;
}

} // namespace

void listen_for_pack_refusals(std::function<void(const PackRefusal&)> listen) {
    refusal_listener() = std::move(listen);
}

void take_pack_files_from(PackFileSource source) {
    pack_file_source() = std::move(source);
}

int pack_refuse(const PackJob& job, const std::string& what, const std::string& why) {
    return refuse(job, {.reason = std::nullopt, .file = std::nullopt, .what = what, .why = why});
}

int pack_refuse(const PackJob& job, const Refusal& refusal) {
    const bool names_file = refusal.file < job.files.size();
    return refuse(job, {.reason = refusal.reason,
                        .file = names_file ? std::optional(refusal.file) : std::nullopt,
                        .what = names_file ? job.files[refusal.file] : job.archive,
                        .why = refusal.why});
}

int pack_load(const PackJob& job, const char* path, InputBytes& bytes, std::size_t limit) {
    return pack_load(job, path, bytes, [limit](std::span<const std::uint8_t>) { return limit; });
}

int pack_load(const PackJob& job, const char* path, InputBytes& bytes,
              const std::function<std::size_t(std::span<const std::uint8_t>)>& limit_for) {
    switch (read_whole_input(path, limit_for, bytes)) {
    case InputRead::ok:
        return pack_status_ok;
    case InputRead::cant_open:
        return pack_refuse(job, path, "can't read (" + bytes.error.message() + ")");
    case InputRead::out_of_memory:
        return pack_refuse(job, path, "out of memory");
    }
    return pack_status_failed;
}
