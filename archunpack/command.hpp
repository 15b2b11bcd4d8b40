// The whole of archunpack as a function, so that tests can run its main
// flow in-process; main() only calls it. And the one way it runs a kind's
// extractor, for a single archive and for each one a scan finds.
#pragma once

#include "archive/kinds.hpp"
#include "archive/song_image.hpp"
#include "frame/extractor.hpp"
#include "frame/options.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The options every verb of archunpack's that reads an archive takes.
inline constexpr OptionRow kind_option{
    .short_name = 'k',
    .long_name = "kind",
    .value_name = "KIND",
    .missing = "a kind",
    .help = "tundra, tundra-unpacked, cobalt or chunk, where the file says no one kind"};
inline constexpr OptionRow names_option{
    .short_name = 'O',
    .long_name = "names",
    .value_name = "CHARSET",
    .missing = "a value",
    .help = "TUNDRA names are in CHARSET (CP932), as tundraunpack -O reads them"};

int run_archunpack(int argc, char** argv);

// An extractor's run on `path` as archunpack makes it.
struct KindRun {
    const char* path;
    const char* folder = nullptr;  // -C
    const char* charset = nullptr; // -O, for a kind whose members are named (ignored for the others)
    bool list = false;             // -t
    MemberChoice choice = {};
};
// Runs `row`'s extractor as `run` says; its exit status.
int run_extractor_of(const KindRow& row, KindRun& run);

// A packer's update of `path` as archunpack --update makes it.
struct KindUpdate {
    const char* path;
    std::vector<std::string> files;
    bool force = false;            // -f
    const char* output = nullptr;  // -o
    const char* charset = nullptr; // -O, for a kind whose members are named (ignored for the others)
    InputBytes* archive = nullptr; // the archive's bytes, read already; null: the packer reads it
};
// Runs `row`'s packer as `update` says; its exit status.
int run_packer_of(const KindRow& row, const KindUpdate& update);

// The kind to read `bytes` (the file at `path`) as: the one `word` names
// (--kind), or the one kind that reads it cleanly, with its decode left in
// `image` where one is given. None, after saying why on standard error, when
// `word` names no kind or the file says no one kind; `anyway` ends the words
// for a file no kind reads ("--kind KIND reads it as one anyway").
const KindRow* kind_to_read_as(const char* word, const char* path, std::span<const std::uint8_t> bytes,
                               SongImage* image, std::string_view anyway);
