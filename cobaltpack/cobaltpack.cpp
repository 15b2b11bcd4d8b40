// cobaltpack: builds a COBALT RIVER PLUS song archive from ZMD files, the
// way back for what cobaltunpack writes: one table entry per file, in order,
// the bodies one after another right after the table.
#include "cobaltpack.hpp"

#include "cobalt_format.hpp"
#include "flaglz.hpp"
#include "packer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

constexpr OptionRow option_numbers{.long_name = "numbers",
                                   .value_name = "N,N,...",
                                   .missing = "a value",
                                   .help =
                                       "the songs' numbers, one per file (0 to 65534); else 0, 1, 2, ..."};
constexpr OptionRow options[] = {option_update, option_output,  option_numbers, option_force,
                                 option_help,   option_version, packer_end_row};

bool reads_as_cobalt(const PackJob& job, std::span<const std::uint8_t> bytes);

const PackerTool tool{
    .name = "cobaltpack",
    .usage = "usage: cobaltpack [-f] [--numbers N,N,...] <archive> <file>...\n"
             "       cobaltpack --update [-f] [-o <file>] <archive> <file>...\n",
    .options = options,
    .help_column = 21,
    .help_head = "usage: cobaltpack [options] <archive> <file>...\n"
                 "Builds a COBALT RIVER PLUS song archive from ZMD files, one entry per file, in order.\n"
                 "Each file must begin with the ZMD signature. With --update, each file replaces the\n"
                 "song cobaltunpack writes under its name (CR05.ZMD: entry 5); the rest is kept.\n"
                 "An archive named - is written to standard output (with --update, read from\n"
                 "standard input too). An existing file is replaced only with -f.\n"
                 "\n",
    .kind = "a COBALT RIVER PLUS archive",
    .reads_as_kind = reads_as_cobalt,
};

bool reads_as_cobalt(const PackJob&, std::span<const std::uint8_t> bytes) {
    std::size_t data_size = 0;
    FlaglzStop stop = FlaglzStop::ended;
    const std::vector<std::uint8_t> image = flaglz_decode_image(bytes, data_size, &stop);
    return stop == FlaglzStop::ended &&
           extract_numbered_songs(image, [](const NumberedSong&) {}) == WalkEnd::complete;
}

// "N,N,..." into numbers; false with `why` on anything else.
bool read_numbers(std::string_view text, std::vector<std::uint16_t>& numbers, std::string& why) {
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view word = text.substr(0, comma);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (word.empty() || error != std::errc() || end != word.data() + word.size() ||
            value >= cobalt_table_end) {
            char message[96];
            std::snprintf(message, sizeof message, "'%.*s' is not a song number (0 to 65534)",
                          static_cast<int>(std::min<std::size_t>(word.size(), 40)), word.data());
            why = message;
            return false;
        }
        numbers.push_back(static_cast<std::uint16_t>(value));
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

int create(PackJob& job, std::vector<std::uint8_t>& archive) {
    const std::size_t songs = job.files.size();
    std::vector<std::uint16_t> numbers;
    if (const char* given = job.options.value(option_numbers)) {
        std::string why;
        if (!read_numbers(given, numbers, why)) return pack_refuse("--numbers", why);
        if (numbers.size() != songs)
            return pack_refuse("--numbers", std::to_string(numbers.size())
                                                .append(" numbers for ")
                                                .append(std::to_string(songs))
                                                .append(" files"));
    } else {
        for (std::size_t k = 0; k < songs; ++k) {
            if (k >= cobalt_table_end) return pack_refuse(job.files[k], "too many songs (65535 at most)");
            numbers.push_back(static_cast<std::uint16_t>(k));
        }
    }

    std::vector<InputBytes> inputs(songs);
    std::vector<CobaltEntry> entries(songs);
    for (std::size_t k = 0; k < songs; ++k) {
        if (!pack_load_song(job.files[k], cobalt_signature, "COBALT RIVER PLUS", inputs[k], entries[k].body))
            return pack_status_failed;
        entries[k].number = numbers[k];
    }
    std::vector<std::uint8_t> image;
    std::size_t bad = 0;
    std::string why;
    if (!cobalt_build_image(entries, image, bad, why)) return pack_refuse(job.files[bad], why);
    // The image holds every body now: the files need not stay beside it while it packs.
    entries.clear();
    std::vector<InputBytes>().swap(inputs);
    archive = flaglz_encode(image, 0, job.progress);
    return pack_status_ok;
}

int update(PackJob& job, std::vector<std::uint8_t>& archive) {
    if (job.options.has(option_numbers))
        return pack_refuse("--numbers", "an update keeps every song's number");
    UpdateFiles files;
    if (!read_song_update_files(job, cobalt_signature, "COBALT RIVER PLUS", files)) return pack_status_failed;
    std::size_t data_size = 0;
    FlaglzStop stop = FlaglzStop::ended;
    const std::vector<std::uint8_t> image = flaglz_decode_image(job.old_archive.bytes(), data_size, &stop);
    std::vector<std::uint8_t> updated;
    std::string why;
    const UpdateEnd end = cobalt_update_image(
        image, data_size, [&](const std::string& name) { return files.lookup(name); }, updated, why);
    if (const int status = update_status(end, why, files, job.archive); status != pack_status_ok)
        return status;
    if (stop == FlaglzStop::cut_short) pack_warn_cut_short(job.archive);
    extract_numbered_songs(image, [&](const NumberedSong& song) {
        pack_warn_if_kept_past_data(files, song.file_name, image, song.body, data_size);
    });
    archive = flaglz_encode(updated, 0, job.progress);
    return pack_status_ok;
}

} // namespace

int run_cobaltpack(int argc, char** argv) {
    return run_packer(tool, argc, argv, [](PackJob& job, std::vector<std::uint8_t>& archive) {
        return job.update ? update(job, archive) : create(job, archive);
    });
}
