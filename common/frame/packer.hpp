// The frame the three packers run on: their command line (options, then the
// archive, then the files), the checks that keep a packer from destroying a
// file, loading each file only as far as it can be used, refusing with one
// line on standard error and status 1, and writing the archive through the
// safe writer (or to standard output), so a refusal or a failure leaves no
// archive behind and a replaced one keeps its permissions. A packer is a
// table of its texts and options plus its own build step.
#pragma once

#include "input_file.hpp"
#include "options.hpp"
#include "splice.hpp"

#include <cstdint>
#include <functional>
#include <map>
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
inline constexpr OptionRow packer_end_row{.help = "end of the options"};

struct PackJob;

struct PackerTool {
    std::string_view name;
    std::string_view usage; // the usage lines, "\n" included
    std::span<const OptionRow> options;
    std::size_t help_column;
    std::string_view help_head; // the help before the option block; the exit statuses follow it
    std::string_view kind;      // "a TUNDRA archive", for a refusal to replace one
    // True when `bytes` read cleanly as an archive this packer writes.
    bool (*reads_as_kind)(const PackJob& job, std::span<const std::uint8_t> bytes);
};

// What a packer's build step is given.
struct PackJob {
    ParsedArgs options;
    const char* archive = nullptr;  // as typed
    std::vector<const char*> files; // at least one
    bool update = false;
    InputBytes old_archive; // with `update`: the archive's bytes
    // Reports how far a long pack has come; shown on a terminal only.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Builds the new archive into `archive`; returns pack_status_ok, or the
// status after a refusal (pack_refuse).
using PackStep = std::function<int(PackJob& job, std::vector<std::uint8_t>& archive)>;

// The whole main flow of a packer.
int run_packer(const PackerTool& tool, int argc, char** argv, const PackStep& step);

// The refusal every packer makes: "<tool>: error: <what>: <why>" on standard
// error, control bytes shown as '?', and status 1.
int pack_refuse(const std::string& what, const std::string& why);

// The warning of an update for an old archive cut inside a token.
void pack_warn_cut_short(const char* archive);

// Reads `path` into `bytes`, at most `limit` bytes; false (after the
// refusal's message, with the system's reason) when it can't be read.
bool pack_load(const char* path, InputBytes& bytes, std::size_t limit);
bool pack_load(const char* path, InputBytes& bytes,
               const std::function<std::size_t(std::span<const std::uint8_t>)>& limit_for);

// Reads the song file `path` into `song` and sets `body` to what follows
// its `signature`; false (after the refusal's message) when it can't be
// read or does not begin with the signature, which `format` names. A body
// is read to 4 GiB at most, the most an archive can hold.
bool pack_load_song(const char* path, std::span<const std::uint8_t> signature, std::string_view format,
                    InputBytes& song, std::span<const std::uint8_t>& body);

// The file's name without its folders.
std::string_view base_name(std::string_view path);

// A base name as members are matched by: on Windows without regard to case.
std::string member_key(std::string_view name);

// In an update: the one FILE for each member's file name and what it puts
// in the archive, asked by the format's update through lookup().
struct UpdateFiles {
    std::vector<const char*> files;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<bool> used;
    std::map<std::string, std::size_t> index; // by member_key of each file's base name

    const std::vector<std::uint8_t>* lookup(const std::string& file_name);
};

// Reads every FILE of an update with `load` (which makes its own refusal),
// after refusing two FILEs for one member. False after a refusal.
bool read_update_files(const PackJob& job,
                       const std::function<bool(const char*, std::vector<std::uint8_t>&)>& load,
                       UpdateFiles& files, bool utf8_names = false);

// read_update_files for the song packers: each FILE a song of `format`,
// whose body (see pack_load_song) replaces a member.
// With `utf8_names`, files are matched by their names in UTF-8 (on Windows
// the command line's code page is converted), as -O names members.
bool read_song_update_files(const PackJob& job, std::span<const std::uint8_t> signature,
                            std::string_view format, UpdateFiles& files, bool utf8_names = false);

// After an update, the warning for the member written as `file_name` if no
// file replaced it and its `body` reads the old `image`'s zero fill, past
// its first `data_size` bytes.
void pack_warn_if_kept_past_data(const UpdateFiles& files, const std::string& file_name,
                                 std::span<const std::uint8_t> image, std::span<const std::uint8_t> body,
                                 std::size_t data_size);

// An update's end as the packer's status: the refusal for a damaged
// archive, the format's reason, or for a FILE no member is written as.
int update_status(UpdateEnd end, const std::string& why, const UpdateFiles& files, const char* archive);
