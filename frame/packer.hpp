// The frame the three packers run on, as the extractor frame is for the
// extractors: their command line (options, then the archive, then the
// files), the checks that keep a packer from destroying a file, reading the
// files and the archive, progress and messages, and writing the archive
// through the safe writer (or to standard output), so a refusal or a failure
// leaves no archive behind. The way back itself (matching files to members,
// the formats' updates and builds, the codec) is the archive core's; a
// refusal it makes is printed here as one line on standard error with status
// 1. A packer is a table: its texts and options, its create step, and the
// core's steps for its kind.
#pragma once

#include "archive/update_files.hpp"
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
inline constexpr OptionRow packer_end_row{.help = "end of the options"};

// What a packer's steps are given.
struct PackJob {
    std::string_view tool; // the packer's name, for its messages
    ParsedArgs options;
    const char* archive = nullptr;  // as typed
    std::vector<const char*> files; // at least one
    bool update = false;
    InputBytes old_archive;   // with `update`: the archive's bytes
    std::string name_charset; // -O: member names are in this set (files are named in UTF-8)
    // Reports how far a long pack has come; shown on a terminal only.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// The codec between a packed archive and the image its format lays out.
struct PackCodec {
    // The image every reader walks, of `size` bytes; `data_size` is set to
    // the decoded length and `cut_short` to whether the stream stops inside
    // a token. False when memory runs out.
    bool (*decode)(std::span<const std::uint8_t> archive, ByteBuffer& image, std::size_t& size,
                   std::size_t& data_size, bool& cut_short);
    std::vector<std::uint8_t> (*encode)(std::span<const std::uint8_t> image,
                                        const std::function<void(std::size_t, std::size_t)>& progress);
};

// Hands each member of an image to `each`, by the file name it is written
// as, with its bytes in the image; returns how the walk ended.
using PackMemberWalk = std::function<void(const std::string& file_name, std::span<const std::uint8_t> bytes)>;

struct PackerTool {
    std::string_view name;
    std::string_view usage; // the usage lines, "\n" included
    std::span<const OptionRow> options;
    std::string_view help_head; // the help before the option block; the exit statuses follow it
    std::string_view kind;      // "a TUNDRA archive", for a refusal to replace one
    // A file that begins so is a song, never an archive to replace.
    std::span<const std::uint8_t> not_an_archive = {};
    // The tool's own options checked once read: pack_status_ok or a refusal's status.
    int (*prepare)(PackJob& job) = nullptr;
    // The image of a new archive from job.files.
    int (*create)(PackJob& job, std::vector<std::uint8_t>& image) = nullptr;
    // File `k` of an update, read from `path`, as the image is to hold it; a refusal's status when it can't
    // be.
    int (*load_update_file)(const PackJob& job, std::size_t k, const char* path,
                            std::vector<std::uint8_t>& stored) = nullptr;
    // The core's update of an image whose first `data_size` bytes are the data.
    std::optional<Refusal> (*update)(const PackJob& job, std::span<const std::uint8_t> image,
                                     std::size_t data_size, UpdateFiles& files,
                                     std::vector<std::uint8_t>& updated) = nullptr;
    // The format's walk of an image.
    WalkEnd (*members)(const PackJob& job, std::span<const std::uint8_t> image,
                       const PackMemberWalk& each) = nullptr;
    // Null for a format whose archive is its image; so is an archive `raw` says is unpacked.
    const PackCodec* codec = nullptr;
    // The refusal of an archive to update that is of another kind (it reads
    // cleanly as that one, not as this packer's); none to go on.
    std::optional<Refusal> (*other_kind)(const PackJob& job, std::span<const std::uint8_t> archive) = nullptr;
    bool (*raw)(const PackJob& job) = nullptr;
};

// The whole main flow of a packer.
int run_packer(const PackerTool& tool, int argc, char** argv);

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
