// tundrapack: builds a TUNDRA song archive from ZMD files, the way back for
// what tundraunpack writes. Each file's body (what follows its 7-byte
// signature) becomes one entry, named after the file; or, with --update,
// replaces the body of every entry written as that file.
#include "tundrapack/tundrapack.hpp"

#include "archive/kinds.hpp"
#include "archive/song_archive.hpp"
#include "common/charset/charset.hpp"
#include "common/member_name.hpp"
#include "frame/packer.hpp"
#include "songpack/zmd_file.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

constexpr OptionRow option_raw{.long_name = "raw",
                               .help = "the archive is unpacked (what tundraunpack <archive> raw reads)"};
constexpr OptionRow option_names{
    .short_name = 'O',
    .long_name = "names",
    .value_name = "CHARSET",
    .missing = "a value",
    .help = "store the files' names in CHARSET (CP932), as tundraunpack -O reads them"};
constexpr OptionRow options[] = {option_update, option_output, option_raw,     option_force,
                                 option_names,  option_help,   option_version, packer_end_row};

TundraNames names_of(const PackJob& job) {
    return tundra_names_in(job.name_charset);
}

int prepare(PackJob& job) {
    const char* const given = job.options.value(option_names);
    if (!given) return pack_status_ok;
    const std::optional<std::string> charset = charset_of(given);
    if (!charset) return pack_refuse(job, "-O " + std::string(given), "no character set this system knows");
    job.name_charset = *charset;
    return pack_status_ok;
}

int create(PackJob& job, std::vector<std::uint8_t>& image) {
    const TundraNames names = names_of(job);
    std::vector<InputBytes> songs(job.files.size());
    std::vector<std::span<const std::uint8_t>> bodies(job.files.size());
    TundraBuild build;
    for (std::size_t k = 0; k < job.files.size(); ++k) {
        const char* file = job.files[k];
        // With -O the name is read in UTF-8 before its folders are cut off: in
        // the system's code page a character's second byte may be a '\\'.
        const std::string base = job.name_charset.empty()
                                     ? std::string(base_name(file))
                                     : std::string(base_name(command_line_to_utf8(file)));
        if (const std::optional<Refusal> refusal = add_tundra_entry(build, file, base, names))
            return pack_refuse(job, *refusal);
        if (const int status = load_zmd_song(job, k, file, ArchiveKind::tundra, songs[k], bodies[k]);
            status != pack_status_ok)
            return status;
    }
    if (const std::optional<Refusal> refusal = build_tundra_image(build, bodies, image))
        return pack_refuse(job, *refusal);
    return pack_status_ok;
}

int load_update_file(const PackJob& job, std::size_t k, const char* path, std::vector<std::uint8_t>& body) {
    return load_zmd_body(job, k, path, ArchiveKind::tundra, body);
}

bool raw(const PackJob& job) {
    return job.options.has(option_raw);
}

std::optional<Refusal> update(const PackJob& job, std::span<const std::uint8_t> image, std::size_t data_size,
                              UpdateFiles& files, std::vector<std::uint8_t>& updated) {
    return update_song_image(raw(job) ? ArchiveKind::tundra_unpacked : ArchiveKind::tundra, image, data_size,
                             names_of(job).namer, files, job.archive, updated);
}

WalkEnd members(const PackJob& job, std::span<const std::uint8_t> image, const PackMemberWalk& each) {
    return extract_named_songs_as(image, names_of(job).namer,
                                  [&](const NamedSong& song) { each(song.file_name, song.body); });
}

std::optional<Refusal> other_kind(const PackJob& job, std::span<const std::uint8_t> archive) {
    return other_kind_refusal(archive, raw(job) ? ArchiveKind::tundra_unpacked : ArchiveKind::tundra);
}

const PackerTool tool{
    .name = "tundrapack",
    .usage = "usage: tundrapack [-f] [--raw] [-O <charset>] <archive> <file>...\n"
             "       tundrapack --update [-f] [--raw] [-O <charset>] [-o <file>] <archive> <file>...\n",
    .options = options,
    .help_head = "usage: tundrapack [options] <archive> <file>...\n"
                 "Builds a TUNDRA song archive from ZMD files, one entry per file, in order.\n"
                 "Each file must begin with the ZMD signature; its entry is named after the file,\n"
                 "less a trailing .ZMD (9 bytes at most). With --update, each file replaces the\n"
                 "song of every entry tundraunpack writes under its name; the rest is kept.\n"
                 "An archive named - is written to standard output (with --update, read from\n"
                 "standard input too). An existing file is replaced only with -f.\n"
                 "\n",
    .kind = "a TUNDRA archive",
    .not_an_archive = zmd_prefix,
    .prepare = prepare,
    .create = create,
    .load_update_file = load_update_file,
    .update = update,
    .members = members,
    .codec = &song_pack_codec,
    .other_kind = other_kind,
    .raw = raw,
};

} // namespace

int run_tundrapack(int argc, char** argv) {
    return run_packer(tool, argc, argv);
}
