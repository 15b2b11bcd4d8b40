// tundrapack: builds a TUNDRA song archive from ZMD files, the way back for
// what tundraunpack writes. Each file's body (what follows its 7-byte
// signature) becomes one entry, named after the file; or, with --update,
// replaces the body of every entry written as that file.
#include "tundrapack.hpp"

#include "charset.hpp"
#include "flaglz.hpp"
#include "packer.hpp"
#include "tundra_format.hpp"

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

bool reads_as_tundra(const PackJob& job, std::span<const std::uint8_t> bytes);

const PackerTool tool{
    .name = "tundrapack",
    .usage = "usage: tundrapack [-f] [--raw] [-O <charset>] <archive> <file>...\n"
             "       tundrapack --update [-f] [--raw] [-O <charset>] [-o <file>] <archive> <file>...\n",
    .options = options,
    .help_column = 21,
    .help_head = "usage: tundrapack [options] <archive> <file>...\n"
                 "Builds a TUNDRA song archive from ZMD files, one entry per file, in order.\n"
                 "Each file must begin with the ZMD signature; its entry is named after the file,\n"
                 "less a trailing .ZMD (9 bytes at most). With --update, each file replaces the\n"
                 "song of every entry tundraunpack writes under its name; the rest is kept.\n"
                 "An archive named - is written to standard output (with --update, read from\n"
                 "standard input too). An existing file is replaced only with -f.\n"
                 "\n",
    .kind = "a TUNDRA archive",
    .reads_as_kind = reads_as_tundra,
};

// The image an update or a check reads: decoded, or the archive itself with --raw.
struct OldImage {
    std::vector<std::uint8_t> decoded;
    std::span<const std::uint8_t> image;
    std::size_t data_size = 0;
    FlaglzStop stop = FlaglzStop::ended;
};

OldImage old_image(const PackJob& job, std::span<const std::uint8_t> archive) {
    OldImage old;
    if (job.options.has(option_raw)) {
        old.image = archive;
        old.data_size = archive.size();
    } else {
        old.decoded = flaglz_decode_image(archive, old.data_size, &old.stop);
        old.image = old.decoded;
    }
    return old;
}

bool reads_as_tundra(const PackJob& job, std::span<const std::uint8_t> bytes) {
    const OldImage old = old_image(job, bytes);
    return old.stop == FlaglzStop::ended &&
           extract_named_songs(old.image, [](const NamedSong&) {}) == WalkEnd::complete;
}

// With -O, how names are read from and written to the archive's character
// set; without it, names are bytes both ways.
struct Names {
    std::string charset;
    bool given() const { return !charset.empty(); }
    // The file an entry is written as: decoded where it can be, else its bytes.
    std::string file_of(std::span<const std::uint8_t> field) const {
        if (given())
            if (const auto text = decode_to_utf8(charset, tundra_name_text(field)))
                return tundra_file_name_of_text(*text);
        return tundra_file_name(field);
    }
    bool field_of(const char* file, std::array<std::uint8_t, tundra_name_bytes>& field,
                  std::string& why) const {
        const std::string base(base_name(file));
        if (!given()) return tundra_name_field(base, field, why);
        return tundra_name_field_encoded(command_line_to_utf8(base), field, why, [&](std::string_view text) {
            return encode_from_utf8(charset, text);
        });
    }
};

// False after the refusal of a character set this host does not know.
bool names_of(const PackJob& job, Names& names) {
    const char* const given = job.options.value(option_names);
    if (!given) return true;
    const std::optional<std::string> charset = charset_of(given);
    if (!charset) {
        pack_refuse("-O " + std::string(given), "no character set this system knows");
        return false;
    }
    names.charset = *charset;
    return true;
}

int create(PackJob& job, std::vector<std::uint8_t>& archive) {
    Names naming;
    if (!names_of(job, naming)) return pack_status_failed;
    std::vector<InputBytes> songs(job.files.size());
    std::vector<std::span<const std::uint8_t>> bodies(job.files.size());
    std::vector<TundraEntry> entries(job.files.size());
    std::map<std::string, std::size_t> names; // by member_key of the file an entry extracts to
    for (std::size_t k = 0; k < job.files.size(); ++k) {
        const char* file = job.files[k];
        std::string why;
        if (!naming.field_of(file, entries[k].name, why)) return pack_refuse(file, why);
        // Two entries of one name would come out as one file, the first song lost.
        const auto [at, fresh] = names.emplace(member_key(naming.file_of(entries[k].name)), k);
        if (!fresh) return pack_refuse(file, "the same entry name as " + std::string(job.files[at->second]));
        if (!pack_load_song(file, tundra_signature, "TUNDRA", songs[k], bodies[k])) return pack_status_failed;
        entries[k].body = k;
    }
    std::vector<std::uint8_t> image;
    std::size_t bad = 0;
    std::string why;
    if (!tundra_build_image(entries, bodies, image, bad, why)) return pack_refuse(job.files[bad], why);
    // The image holds every body now: the files need not stay beside it while it packs.
    bodies.clear();
    std::vector<InputBytes>().swap(songs);
    archive = job.options.has(option_raw) ? std::move(image) : flaglz_encode(image, 0, job.progress);
    return pack_status_ok;
}

int update(PackJob& job, std::vector<std::uint8_t>& archive) {
    Names naming;
    if (!names_of(job, naming)) return pack_status_failed;
    UpdateFiles files;
    if (!read_song_update_files(job, tundra_signature, "TUNDRA", files, naming.given()))
        return pack_status_failed;
    const OldImage old = old_image(job, job.old_archive.bytes());
    const TundraNamer namer = [&](std::span<const std::uint8_t> field) { return naming.file_of(field); };
    std::vector<std::uint8_t> updated;
    std::string why;
    const UpdateEnd end = tundra_update_image_as(
        old.image, old.data_size, namer, [&](const std::string& name) { return files.lookup(name); }, updated,
        why);
    if (const int status = update_status(end, why, files, job.archive); status != pack_status_ok)
        return status;
    if (old.stop == FlaglzStop::cut_short) pack_warn_cut_short(job.archive);
    extract_named_songs_as(old.image, namer, [&](const NamedSong& song) {
        pack_warn_if_kept_past_data(files, song.file_name, old.image, song.body, old.data_size);
    });
    archive = job.options.has(option_raw) ? std::move(updated) : flaglz_encode(updated, 0, job.progress);
    return pack_status_ok;
}

} // namespace

int run_tundrapack(int argc, char** argv) {
    return run_packer(tool, argc, argv, [](PackJob& job, std::vector<std::uint8_t>& archive) {
        return job.update ? update(job, archive) : create(job, archive);
    });
}
