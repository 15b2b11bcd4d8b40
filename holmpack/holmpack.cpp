// holmpack: builds a chunk archive from files, the way back for what
// holmunpack writes. Chunk k is file k: a file that begins "hcg4" or "CCG4"
// is stored as it is, any other is packed with the run-table scheme. With
// --update, each file replaces the chunk holmunpack writes under its name,
// and every other chunk is copied byte for byte.
#include "holmpack/holmpack.hpp"

#include "archive/archive_kind.hpp"
#include "frame/packer.hpp"

namespace {

constexpr OptionRow options[] = {option_update, option_output, option_force,   option_files_from,
                                 option_null,   option_help,   option_version, packer_end_row};

const PackerTool tool{
    .name = "holmpack",
    .usage = "usage: holmpack [-f] <archive> <file>...\n"
             "       holmpack --update [-f] [-o <file>] <archive> <file>...\n"
             "       holmpack [--update] [options] -T <list> [--null] <archive> [<file>...]\n",
    .options = options,
    .help_head = "usage: holmpack [options] <archive> <file>...\n"
                 "Builds a chunk archive from files, chunk k from file k (254 at most). A file that\n"
                 "begins hcg4 or CCG4 is stored as it is; any other is packed (65536 bytes at most).\n"
                 "With --update, each file replaces the chunk holmunpack writes under its name\n"
                 "(007.DAT: chunk 7); every other chunk is copied as it is.\n"
                 "An archive named - is written to standard output (with --update, read from\n"
                 "standard input too). An existing file is replaced only with -f.\n"
                 "\n",
    .kind = ArchiveKind::chunk,
    .not_an_archive = zmd_prefix,
};

} // namespace

int run_holmpack(int argc, char** argv) {
    return run_packer(tool, argc, argv);
}

int run_holmpack_reading(int argc, char** argv, InputBytes& archive) {
    return run_packer(tool, argc, argv, &archive);
}
