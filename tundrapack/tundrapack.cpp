// tundrapack: builds a TUNDRA song archive from ZMD files, the way back for
// what tundraunpack writes. Each file's body (what follows its 7-byte
// signature) becomes one entry, named after the file; or, with --update,
// replaces the body of every entry written as that file.
#include "tundrapack/tundrapack.hpp"

#include "common/frame/charset.hpp"
#include "common/frame/packer.hpp"
#include "songtool/zmd.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <map>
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

// The file an entry is written as: with -O decoded where it can be, else its bytes.
std::string file_of(const PackJob& job, std::span<const std::uint8_t> field) {
    if (!job.name_charset.empty())
        if (const auto text = decode_to_utf8(job.name_charset, tundra_name_text(field)))
            return tundra_file_name_of_text(*text);
    return tundra_file_name(field);
}

// An entry's name field for a file: its name's bytes, or with -O its text encoded.
bool field_of(const PackJob& job, const char* file, std::array<std::uint8_t, tundra_name_bytes>& field,
              std::string& why) {
    const std::string base(base_name(file));
    if (job.name_charset.empty()) return tundra_name_field(base, field, why);
    return tundra_name_field_encoded(command_line_to_utf8(base), field, why, [&](std::string_view text) {
        return encode_from_utf8(job.name_charset, text);
    });
}

int prepare(PackJob& job) {
    const char* const given = job.options.value(option_names);
    if (!given) return pack_status_ok;
    const std::optional<std::string> charset = charset_of(given);
    if (!charset) return pack_refuse("-O " + std::string(given), "no character set this system knows");
    job.name_charset = *charset;
    return pack_status_ok;
}

int create(PackJob& job, std::vector<std::uint8_t>& image) {
    std::vector<InputBytes> songs(job.files.size());
    std::vector<std::span<const std::uint8_t>> bodies(job.files.size());
    std::vector<TundraEntry> entries(job.files.size());
    std::map<std::string, std::size_t> names; // by member_key of the file an entry extracts to
    for (std::size_t k = 0; k < job.files.size(); ++k) {
        const char* file = job.files[k];
        std::string why;
        if (!field_of(job, file, entries[k].name, why)) return pack_refuse(file, why);
        // Two entries of one name would come out as one file, the first song lost.
        const auto [at, fresh] = names.emplace(member_key(file_of(job, entries[k].name)), k);
        if (!fresh) return pack_refuse(file, "the same entry name as " + std::string(job.files[at->second]));
        if (const int status = load_zmd_song(file, tundra_signature, "TUNDRA", songs[k], bodies[k]);
            status != pack_status_ok)
            return status;
        entries[k].body = k;
    }
    std::size_t bad = 0;
    std::string why;
    if (!tundra_build_image(entries, bodies, image, bad, why)) return pack_refuse(job.files[bad], why);
    return pack_status_ok;
}

int load_update_file(const PackJob&, const char* path, std::vector<std::uint8_t>& body) {
    return load_zmd_body(path, tundra_signature, "TUNDRA", body);
}

TundraNamer namer_of(const PackJob& job) {
    return [&job](std::span<const std::uint8_t> field) { return file_of(job, field); };
}

UpdateEnd update(const PackJob& job, std::span<const std::uint8_t> image, std::size_t data_size,
                 const ReplacementFor& replacement, std::vector<std::uint8_t>& updated, std::string& why) {
    return tundra_update_image_as(image, data_size, namer_of(job), replacement, updated, why);
}

WalkEnd members(const PackJob& job, std::span<const std::uint8_t> image, const PackMemberWalk& each) {
    return extract_named_songs_as(image, namer_of(job),
                                  [&](const NamedSong& song) { each(song.file_name, song.body); });
}

bool raw(const PackJob& job) {
    return job.options.has(option_raw);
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
    .codec = &flaglz_pack_codec,
    .raw = raw,
};

} // namespace

int run_tundrapack(int argc, char** argv) {
    return run_packer(tool, argc, argv);
}
