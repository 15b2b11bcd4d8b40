// tundrapack: builds a TUNDRA song archive from ZMD files, the way back for
// what tundraunpack writes. Each file's body (what follows its 7-byte
// signature) becomes one entry, named after the file; or, with --update,
// replaces the body of every entry written as that file.
#include "tundrapack/tundrapack.hpp"

#include "common/charset/charset.hpp"
#include "frame/packer.hpp"

#include <optional>

namespace {

// Takes no value: kind_for only tests whether it was given.
constexpr OptionRow option_raw{.long_name = "raw",
                               .help = "the archive is unpacked (what tundraunpack <archive> raw reads)"};
// Unlike --raw this row carries a value, which prepare checks and resolves before storing it in
// the job.
constexpr OptionRow option_names{
    .short_name = 'O',
    .long_name = "names",
    .value_name = "CHARSET",
    .missing = "a value",
    .help = "store the files' names in CHARSET (CP932), as tundraunpack -O reads them"};
constexpr OptionRow options[] = {option_update,  option_output,     option_raw,  option_force,
                                 option_names,   option_files_from, option_null, option_help,
                                 option_version, packer_end_row};

// Turns the -O value into job.name_charset. Without -O the job is left as it came and the status
// is ok; with a set charset_of does not find, the job is refused and name_charset stays untouched.
int prepare(PackJob& job) {
    const char* const given = job.options.value(option_names);
    if (!given) return pack_status_ok;
    const std::optional<std::string> charset = charset_of(given);
    // The refusal is labelled with the option as typed, so -O FOO is reported as "-O FOO".
    if (!charset) return pack_refuse(job, "-O " + std::string(given), "no character set this system knows");
    // What charset_of returned is stored, not the text the user typed.
    job.name_charset = *charset;
    return pack_status_ok;
}

// Picks the archive kind per job: tundra_unpacked with --raw, otherwise tundra, the same value as
// the tool row's own kind, so the two must stay in step.
ArchiveKind kind_for(const PackJob& job) {
    return job.options.has(option_raw) ? ArchiveKind::tundra_unpacked : ArchiveKind::tundra;
}

// Both entry points below pass this one row to run_packer. It is const, so runs in the same
// process can't change it for each other.
const PackerTool tool{
    .name = "tundrapack",
    .usage = "usage: tundrapack [-f] [--raw] [-O <charset>] <archive> <file>...\n"
             "       tundrapack --update [-f] [--raw] [-O <charset>] [-o <file>] <archive> <file>...\n"
             "       tundrapack [--update] [options] -T <list> [--null] <archive> [<file>...]\n",
    .options = options,
    .help_head = "usage: tundrapack [options] <archive> <file>...\n"
                 "Builds a TUNDRA song archive from ZMD files, one entry per file, in order.\n"
                 "Each file must begin with the ZMD signature; its entry is named after the file,\n"
                 "less a trailing .ZMD (9 bytes at most). With --update, each file replaces the\n"
                 "song of every entry tundraunpack writes under its name; the rest is kept.\n"
                 "An archive named - is written to standard output (with --update, read from\n"
                 "standard input too). An existing file is replaced only with -f.\n"
                 "\n",
    .kind = ArchiveKind::tundra,
    .kind_for = kind_for,
    .not_an_archive = zmd_prefix,
    .prepare = prepare,
};

} // namespace

int run_tundrapack(int argc, char** argv) {
    return run_packer(tool, argc, argv);
}

// Same tool row as run_tundrapack, but run_packer also gets the caller's archive input. It is
// passed by address, so the caller keeps ownership and it must live until the call returns.
int run_tundrapack_reading(int argc, char** argv, InputBytes& archive) {
    return run_packer(tool, argc, argv, &archive);
}
