// tundrapack: builds a TUNDRA song archive from ZMD files, the way back for
// what tundraunpack writes. Each file's body (what follows its 7-byte
// signature) becomes one entry, named after the file.
#include "tundrapack.hpp"

#include "byte_order.hpp"
#include "flaglz.hpp"
#include "named_songs.hpp"
#include "packer.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr char usage_line[] = "usage: tundrapack [--raw] <archive> <file>...\n";
constexpr char help_text[] =
    "usage: tundrapack [options] <archive> <file>...\n"
    "Builds a TUNDRA song archive from ZMD files, one entry per file, in order.\n"
    "Each file must begin with the ZMD signature; its entry is named after the file,\n"
    "less a trailing .ZMD (8 bytes at most).\n"
    "\n"
    "  --raw            write the unpacked archive (what tundraunpack <archive> raw reads)\n"
    "  -h, --help       print this help\n"
    "  -V, --version    print the version\n"
    "  --               end of the options\n"
    "\n"
    "Exit status: 0 the archive was written; 1 it was not (the message says why).\n"
    "Manual: man tundrapack\n";

// The entry's name for a file: its base name less a trailing ".ZMD" in any
// case. Empty when the name can't be an entry's; `why` says why.
bool entry_name(std::string_view path, std::string& name, std::string& why) {
    std::string_view base = base_name(path);
    constexpr std::string_view suffix = ".ZMD";
    if (base.size() >= suffix.size() &&
        std::equal(suffix.begin(), suffix.end(), base.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        base.remove_suffix(suffix.size());
    if (base.size() > tundra_name_bytes - 1) {
        why = "name too long (8 bytes at most, less .ZMD)";
        return false;
    }
    for (const char c : base) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '/' || byte == '\\' || byte == ':' || byte < 0x20 || byte == 0x7F) {
            why = "its name holds / \\ : or a control byte";
            return false;
        }
    }
    name = base;
    return true;
}

} // namespace

int run_tundrapack(int argc, char** argv) {
    PackOption options[] = {{"--raw", false}};
    const PackArgs args = read_pack_args(argc, argv, options);
    int status = pack_status_ok;
    if (!pack_args_ok(args, "tundrapack", usage_line, help_text, status)) return status;

    // The directory (and its zero entry) from offset 0; the bodies follow
    // it, from 0x240 on or, for 32 entries and more, right after it.
    const std::size_t entries = args.files.size();
    const std::size_t directory_end = tundra_entry_bytes * (entries + 1);
    std::vector<std::uint8_t> image(std::max<std::size_t>(tundra_data_offset, directory_end), 0);
    for (std::size_t k = 0; k < entries; ++k) {
        const char* file = args.files[k];
        std::string name;
        std::string why;
        if (!entry_name(file, name, why)) return pack_refuse(file, why);
        InputBytes song;
        std::span<const std::uint8_t> body;
        if (!pack_load_song(file, tundra_signature, "TUNDRA", song, body)) return pack_status_failed;
        // Note: a size of 0 would end the directory, so an empty song can't be an entry.
        if (body.empty()) return pack_refuse(file, "an empty song (a size of 0 ends the directory)");
        if (image.size() + body.size() - tundra_data_offset > 0xFFFFFFFFu)
            return pack_refuse(file, "the archive would pass 4 GiB");
        std::memcpy(image.data() + tundra_entry_bytes * k, name.data(), name.size());
        write_be32(image, tundra_entry_bytes * k + tundra_offset_field,
                   static_cast<std::uint32_t>(image.size() - tundra_data_offset));
        write_be32(image, tundra_entry_bytes * k + tundra_size_field,
                   static_cast<std::uint32_t>(body.size()));
        image.insert(image.end(), body.begin(), body.end());
    }
    if (options[0].given) return pack_write(args.archive, image);
    return pack_write(args.archive, flaglz_encode(image));
}
