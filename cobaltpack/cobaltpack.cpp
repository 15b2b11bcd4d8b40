// cobaltpack: builds a COBALT RIVER PLUS song archive from ZMD files, the
// way back for what cobaltunpack writes: one table entry per file, in order,
// the bodies one after another right after the table.
#include "cobaltpack/cobaltpack.hpp"

#include "archive/song_archive.hpp"
#include "frame/packer.hpp"

namespace {

// 65535 is left out because as a song number it would be 0xFFFF, which ends the table.
constexpr OptionRow option_numbers{.long_name = "numbers",
                                   .value_name = "N,N,...",
                                   .missing = "a value",
                                   .help =
                                       "the songs' numbers, one per file (0 to 65534); else 0, 1, 2, ..."};
constexpr OptionRow options[] = {option_update, option_output,     option_numbers,
                                 option_force,  option_files_from, option_null,
                                 option_help,   option_version,    packer_end_row};

// Checks --numbers against the rest of the job and stores the result in it. It compares with
// job.files, so the file list must be complete by then. Without the option job.numbers stays
// untouched.
int prepare(PackJob& job) {
    const char* const given = job.options.value(option_numbers);
    if (!given) return pack_status_ok;
    if (job.update) return pack_refuse(job, "--numbers", "an update keeps every song's number");
    std::vector<std::uint16_t> numbers;
    // A value here means failure and holds the reason, which becomes the refusal's text.
    if (const std::optional<std::string> why = read_cobalt_numbers(given, numbers))
        return pack_refuse(job, "--numbers", *why);
    // Numbers pair with files by position, so the counts must agree: three numbers and four files
    // are refused with "3 numbers for 4 files".
    if (numbers.size() != job.files.size())
        return pack_refuse(job, "--numbers",
                           std::to_string(numbers.size())
                               .append(" numbers for ")
                               .append(std::to_string(job.files.size()))
                               .append(" files"));
    // Stored only after every check has passed, so a refused job never carries a partial list.
    job.numbers = std::move(numbers);
    return pack_status_ok;
}

// What sets this packer apart, handed to run_packer by both functions below; the packing and
// updating themselves are driven from there.
const PackerTool tool{
    .name = "cobaltpack",
    .usage = "usage: cobaltpack [-f] [--numbers N,N,...] <archive> <file>...\n"
             "       cobaltpack --update [-f] [-o <file>] <archive> <file>...\n"
             "       cobaltpack [--update] [options] -T <list> [--null] <archive> [<file>...]\n",
    .options = options,
    .help_head = "usage: cobaltpack [options] <archive> <file>...\n"
                 "Builds a COBALT RIVER PLUS song archive from ZMD files, one entry per file, in order.\n"
                 "Each file must begin with the ZMD signature. With --update, each file replaces the\n"
                 "song cobaltunpack writes under its name (CR05.ZMD: entry 5); the rest is kept.\n"
                 "An archive named - is written to standard output (with --update, read from\n"
                 "standard input too). An existing file is replaced only with -f.\n"
                 "\n",
    .kind = ArchiveKind::cobalt,
    .not_an_archive = zmd_prefix,
    .prepare = prepare,
};

} // namespace

int run_cobaltpack(int argc, char** argv) {
    return run_packer(tool, argc, argv);
}

// Passes the archive by address, so the caller keeps it and it must outlive the call.
int run_cobaltpack_reading(int argc, char** argv, InputBytes& archive) {
    return run_packer(tool, argc, argv, &archive);
}
