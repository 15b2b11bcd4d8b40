// cobaltpack: builds a COBALT RIVER PLUS song archive from ZMD files, the
// way back for what cobaltunpack writes: one table entry per file, in order,
// the bodies one after another right after the table.
#include "cobaltpack.hpp"

#include "byte_order.hpp"
#include "flaglz.hpp"
#include "numbered_songs.hpp"
#include "packer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

constexpr char usage_line[] = "usage: cobaltpack [--numbers N,N,...] <archive> <file>...\n";
constexpr char help_text[] =
    "usage: cobaltpack [options] <archive> <file>...\n"
    "Builds a COBALT RIVER PLUS song archive from ZMD files, one entry per file, in order.\n"
    "Each file must begin with the ZMD signature.\n"
    "\n"
    "  --numbers N,N,...  the songs' numbers, one per file (0 to 65534); else 0, 1, 2, ...\n"
    "  -h, --help         print this help\n"
    "  -V, --version      print the version\n"
    "  --                 end of the options\n"
    "\n"
    "Exit status: 0 the archive was written; 1 it was not (the message says why).\n"
    "Manual: man cobaltpack\n";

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

} // namespace

int run_cobaltpack(int argc, char** argv) {
    PackOption options[] = {{"--numbers", true}};
    const PackArgs args = read_pack_args(argc, argv, options);
    int status = pack_status_ok;
    if (!pack_args_ok(args, "cobaltpack", usage_line, help_text, status)) return status;

    const std::size_t songs = args.files.size();
    std::vector<std::uint16_t> numbers;
    if (options[0].given) {
        std::string why;
        if (!read_numbers(options[0].value, numbers, why)) return pack_refuse("--numbers", why);
        if (numbers.size() != songs)
            return pack_refuse("--numbers", std::to_string(numbers.size())
                                                .append(" numbers for ")
                                                .append(std::to_string(songs))
                                                .append(" files"));
    } else {
        for (std::size_t k = 0; k < songs; ++k) {
            if (k >= cobalt_table_end) return pack_refuse(args.files[k], "too many songs (65535 at most)");
            numbers.push_back(static_cast<std::uint16_t>(k));
        }
    }

    // H, the table and its 0xFFFF entry, then the bodies: H + 4 is where they start.
    const std::size_t table_end = cobalt_header_bytes + cobalt_entry_bytes * (songs + 1);
    std::vector<std::uint8_t> image(table_end, 0);
    write_be32(image, 0, static_cast<std::uint32_t>(table_end - cobalt_header_bytes));
    for (std::size_t k = 0; k < songs; ++k) {
        const char* file = args.files[k];
        InputBytes song;
        std::span<const std::uint8_t> body;
        if (!pack_load_song(file, cobalt_signature, "COBALT RIVER PLUS", song, body))
            return pack_status_failed;
        if (image.size() + body.size() > 0xFFFFFFFFu)
            return pack_refuse(file, "the archive would pass 4 GiB");
        const std::size_t entry = cobalt_header_bytes + cobalt_entry_bytes * k;
        write_be32(image, entry, static_cast<std::uint32_t>(body.size()));
        write_be16(image, entry + cobalt_number_field, numbers[k]);
        image.insert(image.end(), body.begin(), body.end());
    }
    write_be16(image, cobalt_header_bytes + cobalt_entry_bytes * songs + cobalt_number_field,
               cobalt_table_end);
    return pack_write(args.archive, flaglz_encode(image));
}
