// cobaltpack: builds a COBALT RIVER PLUS song archive from ZMD files, the
// way back for what cobaltunpack writes: one table entry per file, in order,
// the bodies one after another right after the table.
#include "cobaltpack/cobaltpack.hpp"

#include "archive/kinds.hpp"
#include "archive/song_archive.hpp"
#include "frame/packer.hpp"
#include "songpack/zmd_file.hpp"

namespace {

constexpr OptionRow option_numbers{.long_name = "numbers",
                                   .value_name = "N,N,...",
                                   .missing = "a value",
                                   .help =
                                       "the songs' numbers, one per file (0 to 65534); else 0, 1, 2, ..."};
constexpr OptionRow options[] = {option_update, option_output,  option_numbers, option_force,
                                 option_help,   option_version, packer_end_row};

int create(PackJob& job, std::vector<std::uint8_t>& image) {
    const std::size_t songs = job.files.size();
    std::vector<std::uint16_t> numbers;
    if (const char* given = job.options.value(option_numbers)) {
        if (const std::optional<std::string> why = read_cobalt_numbers(given, numbers))
            return pack_refuse(job, "--numbers", *why);
        if (numbers.size() != songs)
            return pack_refuse(job, "--numbers",
                               std::to_string(numbers.size())
                                   .append(" numbers for ")
                                   .append(std::to_string(songs))
                                   .append(" files"));
    } else if (const std::optional<Refusal> refusal = cobalt_default_numbers(songs, numbers)) {
        return pack_refuse(job, *refusal);
    }

    std::vector<InputBytes> inputs(songs);
    std::vector<std::span<const std::uint8_t>> bodies(songs);
    for (std::size_t k = 0; k < songs; ++k)
        if (const int status = load_zmd_song(job, k, job.files[k], ArchiveKind::cobalt, inputs[k], bodies[k]);
            status != pack_status_ok)
            return status;
    if (const std::optional<Refusal> refusal = build_cobalt_image(numbers, bodies, image))
        return pack_refuse(job, *refusal);
    return pack_status_ok;
}

int prepare(PackJob& job) {
    if (job.update && job.options.has(option_numbers))
        return pack_refuse(job, "--numbers", "an update keeps every song's number");
    return pack_status_ok;
}

int load_update_file(const PackJob& job, std::size_t k, const char* path, std::vector<std::uint8_t>& body) {
    return load_zmd_body(job, k, path, ArchiveKind::cobalt, body);
}

std::optional<Refusal> update(const PackJob& job, std::span<const std::uint8_t> image, std::size_t data_size,
                              UpdateFiles& files, std::vector<std::uint8_t>& updated) {
    return update_song_image(ArchiveKind::cobalt, image, data_size, {}, files, job.archive, updated);
}

WalkEnd members(const PackJob&, std::span<const std::uint8_t> image, const PackMemberWalk& each) {
    return extract_numbered_songs(image, [&](const NumberedSong& song) { each(song.file_name, song.body); });
}

std::optional<Refusal> other_kind(const PackJob&, std::span<const std::uint8_t> archive) {
    return other_kind_refusal(archive, ArchiveKind::cobalt);
}

const PackerTool tool{
    .name = "cobaltpack",
    .usage = "usage: cobaltpack [-f] [--numbers N,N,...] <archive> <file>...\n"
             "       cobaltpack --update [-f] [-o <file>] <archive> <file>...\n",
    .options = options,
    .help_head = "usage: cobaltpack [options] <archive> <file>...\n"
                 "Builds a COBALT RIVER PLUS song archive from ZMD files, one entry per file, in order.\n"
                 "Each file must begin with the ZMD signature. With --update, each file replaces the\n"
                 "song cobaltunpack writes under its name (CR05.ZMD: entry 5); the rest is kept.\n"
                 "An archive named - is written to standard output (with --update, read from\n"
                 "standard input too). An existing file is replaced only with -f.\n"
                 "\n",
    .kind = "a COBALT RIVER PLUS archive",
    .not_an_archive = zmd_prefix,
    .prepare = prepare,
    .create = create,
    .load_update_file = load_update_file,
    .update = update,
    .members = members,
    .codec = &song_pack_codec,
    .other_kind = other_kind,
};

} // namespace

int run_cobaltpack(int argc, char** argv) {
    return run_packer(tool, argc, argv);
}
