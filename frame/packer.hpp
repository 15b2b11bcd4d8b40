// The frame the three packers run on, as the extractor frame is for the
// extractors: their command line (options, then the archive, then the
// files), the checks that keep a packer from destroying a file, reading the
// files and the archive, progress and messages, and writing the archive
// through the safe writer (or to standard output), so a refusal or a failure
// leaves no archive behind. The way back itself (matching files to members,
// the formats' updates and builds, the codec) is the archive core's; a
// refusal it makes is printed here as one line on standard error with status
// 1. A packer is a table: its texts and options, and its kind.
#pragma once

#include "archive/archive_kind.hpp"
#include "common/files/input_file.hpp"
#include "common/refusal.hpp"
#include "common/walk_end.hpp"
#include "frame/options.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int pack_status_ok = 0;
inline constexpr int pack_status_failed = 1;

inline constexpr OptionRow option_update{
    .short_name = 'u', .long_name = "update", .help = "replace members of ARCHIVE, keeping everything else"};
inline constexpr OptionRow option_output{
    .short_name = 'o',
    .long_name = "output",
    .value_name = "FILE",
    .missing = "a value",
    .help = "with --update: write the result to FILE, leave ARCHIVE as it is"};
inline constexpr OptionRow option_force{
    .short_name = 'f', .long_name = "force", .help = "replace an existing or write-protected archive"};
// Names from a file, for more files than a command line holds (about
// 270,000 on Linux), as tar's -T and --null.
inline constexpr OptionRow option_files_from{
    .short_name = 'T',
    .long_name = "files-from",
    .value_name = "LIST",
    .missing = "a value",
    .help = "pack the files LIST names (- for standard input), one a line, after those given"};
inline constexpr OptionRow option_null{
    .long_name = "null", .help = "with -T: each name in LIST ends in a NUL byte, not a line end"};
inline constexpr OptionRow packer_end_row{.help = "end of the options"};

// What a packer's steps are given.
struct PackJob {
    std::string_view tool; // the packer's name, for its messages
    ParsedArgs options;
    const char* archive = nullptr;      // as typed
    std::vector<const char*> files;     // at least one: the command line's, then -T's
    std::vector<InputBytes> name_lists; // -T's lists, each name NUL-ended in place, which `files` point into
    bool update = false;
    ArchiveKind kind = ArchiveKind::tundra; // what it builds or updates
    InputBytes old_archive;                 // with `update`: the archive's bytes
    InputBytes* read_already = nullptr;     // the archive as the program that ran the packer read it
    std::string name_charset;               // -O: member names are in this set (files are named in UTF-8)
    std::optional<std::vector<std::uint16_t>> numbers; // COBALT's --numbers, one a file
    // Reports how far a long pack has come; shown on a terminal only.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// A packer is its texts and options, and the kind whose row does the rest:
// the build and the update are the core's, as for the library and the page.
struct PackerTool {
    std::string_view name;
    std::string_view usage; // the usage lines, "\n" included
    std::span<const OptionRow> options;
    std::string_view help_head; // the help before the option block; the exit statuses follow it
    ArchiveKind kind;
    // The kind when an option of the packer's own makes it another (tundrapack
    // --raw: an unpacked archive); null where none does.
    ArchiveKind (*kind_for)(const PackJob& job) = nullptr;
    // A file that begins so is a song, never an archive to replace.
    std::span<const std::uint8_t> not_an_archive = {};
    // The tool's own options checked once read: pack_status_ok or a refusal's status.
    int (*prepare)(PackJob& job) = nullptr;
};

// A packer's refusal as a value, for a face that runs a packer and shows
// what refused in its own words (the page): the core's reason where the
// core's rules refused, the place among the files of the file it names
// (none for the archive or an option), and the words printed after
// "<what>: ".
struct PackRefusal {
    std::optional<RefusalReason> reason;
    std::optional<std::size_t> file;
    std::string what;
    std::string why;
};
// `listen` hears every refusal a packer run makes, as it prints it; empty to stop.
void listen_for_pack_refusals(std::function<void(const PackRefusal&)> listen);

// Where a packer run takes a file's bytes from in place of the disk, for a
// face that holds changed files in memory (archunpack mount): asked, as the
// rules reach each file, with its word on the command line; none reads that
// file from the disk. The bytes are taken as a read of the file would take
// them, limits and all. Empty to stop; one packer run at a time.
using PackFileSource = std::function<std::optional<std::span<const std::uint8_t>>(std::string_view file)>;
void take_pack_files_from(PackFileSource source);

// The whole main flow of a packer; with `archive`, the archive to update
// as it was read already, taken in place of reading it again.
int run_packer(const PackerTool& tool, int argc, char** argv, InputBytes* archive = nullptr);

// The refusal every packer makes: "<tool>: error: <what>: <why>" on standard
// error, control bytes shown as '?'; returns status 1.
int pack_refuse(const PackJob& job, const std::string& what, const std::string& why);
// A refusal of the core's, naming its file (job.files) or the archive.
int pack_refuse(const PackJob& job, const Refusal& refusal);

// Reads `path` into `bytes`, at most `limit` bytes (or as `limit_for` the
// first bytes read says); pack_status_ok, or the refusal's status (with the
// system's reason) when it can't be read.
int pack_load(const PackJob& job, const char* path, InputBytes& bytes, std::size_t limit);
int pack_load(const PackJob& job, const char* path, InputBytes& bytes,
              const std::function<std::size_t(std::span<const std::uint8_t>)>& limit_for);
