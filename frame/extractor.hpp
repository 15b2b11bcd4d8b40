// The frame all three extractors run on: the options, the archive loaded
// and turned into what the walk reads, each member the walk hands out
// printed and written, the damage line and the exit status. A tool is a
// table of its texts and statuses, its load step and its walk.
#pragma once

#include "archive/archive_kind.hpp"
#include "common/files/input_file.hpp"
#include "common/walk_end.hpp"
#include "frame/options.hpp"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The archive as read, and the area the load step prepared for the walk: a
// decoded image, or a decode area.
struct ExtractSource {
    InputBytes archive;
    ByteBuffer area;
    std::size_t area_size = 0;
    bool raw = false; // the archive's own bytes are the image
    // How much of `area` the decode filled; a member reading past it reads
    // the zero fill, and is warned of. The maximum for no such limit.
    std::size_t data_size = static_cast<std::size_t>(-1);
    bool cut_short = false;              // the packed stream stops inside a token
    const ParsedArgs* options = nullptr; // the command line's, for a tool's own options
    InputBytes* read_already = nullptr;  // the archive's bytes, read by the program that ran the tool
    std::string name_charset;            // -O: the archive's names are in this set, written as UTF-8
    bool nameless = false;               // the walk met an entry whose name is empty

    std::span<std::uint8_t> area_bytes() const { return {area.get(), area_size}; }
};

enum class LoadEnd { ok, cant_open, out_of_memory };

// Reads the archive at `path` into source.archive, as read_whole_input does;
// where the program that ran the tool read it already (archunpack, which
// reads a pipe or a FIFO once), those bytes are taken instead.
InputRead read_archive(const char* path, std::size_t limit, ExtractSource& source);

// One member as the walk hands it out: the line printed for it ("\n"
// included; "" for none), the plain file name it is written under, and its
// bytes: `head` (a signature) then `body`.
struct ExtractedMember {
    std::string line;
    std::string file_name;
    std::span<const std::uint8_t> head;
    std::span<const std::uint8_t> body;
};

using MemberEmit = std::function<void(const ExtractedMember&)>;

struct ExtractorStatuses {
    int ok;        // every member written (or listed); help or version printed
    int bare;      // no argument at all
    int usage;     // an unknown option, a missing value, options but no archive
    int cant_open; // the archive can't be read, the folder can't be used
    int failed;    // a member not written, a damaged archive, out of memory, stdout failed
    int out_of_memory;
};

struct ExtractorTool {
    std::string_view name;
    std::string_view banner;                // printed first on every run ("\n" included); "" for none
    std::string_view usage;                 // what a command line without an archive prints
    std::string_view list_help;             // what -t does, in the help
    std::span<const OptionRow> own_options; // after -C in the option table
    std::string_view help_head;             // the help before the option block
    std::string_view help_tail;             // ... and after it
    ExtractorStatuses status;
    std::string (*cant_open)(const char* path);
    std::string_view out_of_memory;
    std::string (*cant_write)(const std::string& file_name);
    std::string_view damaged;
    bool lines_when_writing;                 // false: a member's line is printed only in a listing
    bool raw_mode;                           // a second operand means the archive is already unpacked
    std::string_view members_word = "songs"; // what its members are, in its words to the user
    // Reads the tool's own options into `source` before the archive is
    // loaded; false (after its message) for a usage mistake. May be null.
    bool (*prepare)(ExtractSource& source);
    LoadEnd (*load)(const char* path, ExtractSource& source);
    WalkEnd (*walk)(ExtractSource& source, const MemberEmit& emit);
    // The kind the walk reads (an unpacked TUNDRA archive when source.raw).
    ArchiveKind kind = ArchiveKind::tundra;
    // Told when the walk was not clean (damaged, no member, a member read
    // past the data, an entry with no name): says on standard error which
    // other kind reads the archive cleanly, if one does. May be null.
    void (*hint)(const ExtractorTool& tool, ExtractSource& source, const char* path) = nullptr;
};

// What became of a member in a run: `path` is where it was (or was to be) written.
enum class MemberFate { written, kept, failed, listed, not_chosen, stopped };
struct MemberOutcome {
    std::size_t index;
    std::string_view file_name;
    std::string_view path;
    MemberFate fate;
};

// Which members a run takes, for the program that runs an extractor on
// behalf of its user (archunpack): the members written as `names` (all
// when it is empty), and with `to_stdout` their bytes on standard output,
// one after another, in place of files, lines and the banner (the tool's
// messages go to standard error then). A name no member is written as is an
// error, said with `asker`'s name, and fails the run.
struct MemberChoice {
    std::vector<std::string> names = {};
    bool to_stdout = false;
    std::string_view asker = {};
    // The archive as the asker read it, taken in place of reading it again,
    // and given back when the run ends.
    InputBytes* archive = nullptr;
    bool keep = false; // -k: a member whose file exists is kept
    // The status when a name is no member's and nothing else failed (the
    // tool's failure status where it is 0).
    int missing_status = 0;
    // The asker prints for the run (a JSON document, a line a file): no
    // banner and no member lines, and the tool's own texts on standard error.
    bool quiet = false;
    // A listing's lines end with " file:" and the name each member is
    // written as, for a kind whose lines name no file (COBALT's).
    bool file_names_in_lines = false;
    // Told of each member the walk hands out, in walk order.
    std::function<void(const MemberOutcome&)> told = {};
    // Set, by a signal, to write no more members; the run then fails.
    const volatile std::sig_atomic_t* stop = nullptr;
};

// The whole main flow of an extractor, and its exit status as main returns it.
int run_extractor(const ExtractorTool& tool, int argc, char** argv, const MemberChoice* choice = nullptr);
