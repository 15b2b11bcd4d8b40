// The frame the three packers run on: their command line (options, then the
// archive, then the files), loading each file, refusing with one message
// and status 1, and writing the archive through the safe writer, so a
// refusal or a failure leaves no archive behind. A packer is a table of its
// texts and options plus its own build step.
#pragma once

#include "input_file.hpp"
#include "options.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int pack_status_ok = 0;
inline constexpr int pack_status_failed = 1;

struct PackerTool {
    std::string_view name;
    std::string_view usage; // the usage line, "\n" included
    std::span<const OptionRow> options;
    std::size_t help_column;
    std::string_view help_head; // the help before the option block; the exit statuses follow it
};

inline constexpr OptionRow packer_end_row{.help = "end of the options"};

struct PackerArgs {
    ParsedArgs options;
    const char* archive = nullptr;
    std::vector<const char*> files;
};

// Reads the command line. True when it asks for a pack; otherwise the help,
// the version or a usage mistake has been answered and `status` is set.
bool read_packer_args(const PackerTool& tool, int argc, char** argv, PackerArgs& args, int& status);

// The refusal every packer makes: one line naming what and why, status 1.
int pack_refuse(const std::string& what, const std::string& why);

// Reads `path` whole into `bytes`; false (after the refusal's message) when
// it can't be read.
bool pack_load(const char* path, InputBytes& bytes);

// Reads the song file `path` whole into `song` and sets `body` to what
// follows its `signature`; false (after the refusal's message) when it
// can't be read or does not begin with the signature, which `format` names.
bool pack_load_song(const char* path, std::span<const std::uint8_t> signature, std::string_view format,
                    InputBytes& song, std::span<const std::uint8_t>& body);

// The file's name without its folders.
std::string_view base_name(std::string_view path);

// Writes the archive whole through the safe writer; on failure nothing is
// left at its name but what was there.
int pack_write(const char* archive, std::span<const std::uint8_t> bytes);
