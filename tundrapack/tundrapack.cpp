// tundrapack: builds a TUNDRA song archive from ZMD files, the way back for
// what tundraunpack writes. Each file's body (what follows its 7-byte
// signature) becomes one entry, named after the file.
#include "tundrapack.hpp"

#include "flaglz.hpp"
#include "packer.hpp"
#include "tundra_format.hpp"

namespace {

constexpr OptionRow option_raw{.long_name = "raw",
                               .help = "write the unpacked archive (what tundraunpack <archive> raw reads)"};
constexpr OptionRow options[] = {option_raw, option_help, option_version, packer_end_row};

const PackerTool tool{
    .name = "tundrapack",
    .usage = "usage: tundrapack [--raw] <archive> <file>...\n",
    .options = options,
    .help_column = 19,
    .help_head = "usage: tundrapack [options] <archive> <file>...\n"
                 "Builds a TUNDRA song archive from ZMD files, one entry per file, in order.\n"
                 "Each file must begin with the ZMD signature; its entry is named after the file,\n"
                 "less a trailing .ZMD (8 bytes at most).\n"
                 "\n",
};

} // namespace

int run_tundrapack(int argc, char** argv) {
    PackerArgs args;
    int status = pack_status_ok;
    if (!read_packer_args(tool, argc, argv, args, status)) return status;

    std::vector<InputBytes> songs(args.files.size());
    std::vector<std::span<const std::uint8_t>> bodies(args.files.size());
    std::vector<TundraEntry> entries(args.files.size());
    for (std::size_t k = 0; k < args.files.size(); ++k) {
        const char* file = args.files[k];
        std::string why;
        if (!tundra_name_field(base_name(file), entries[k].name, why)) return pack_refuse(file, why);
        if (!pack_load_song(file, tundra_signature, "TUNDRA", songs[k], bodies[k])) return pack_status_failed;
        entries[k].body = k;
    }
    std::vector<std::uint8_t> image;
    std::size_t bad = 0;
    std::string why;
    if (!tundra_build_image(entries, bodies, image, bad, why)) return pack_refuse(args.files[bad], why);
    if (args.options.has(option_raw)) return pack_write(args.archive, image);
    return pack_write(args.archive, flaglz_encode(image));
}
