/*
 * Hands the COBALT unpacker hand-built archives, each paired with the stdout, exit status and song
 * files it must give. Most cases lay out a song table and its bodies as plain bytes, pack them
 * with the flag-bit packer, and work out the expected lines from the same numbers. The tables
 * follow one layout: a four-byte H, then ten-byte entries, with the first body at H + 4 and each
 * later one where the previous ends. Sound archives come first, then tables that reach past the
 * data or break off.
 */
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using support::Bytes;
using support::concat;

namespace {

const std::string exe = COBALTUNPACK_EXE;
// Printed before the arguments or the archive are looked at, so the expected output of the failing
// cases starts with it too.
const std::string banner = "COBALT RIVER PLUS decompress tool (May 14 2009) ripkit\n";
// Stands before every body written, so a song of size 0 still gives a file, of these six bytes
// alone.
const Bytes signature = {0x10, 'Z', 'm', 'u', 'S', 'i'};
// Follows the lines of the songs already handed out: damage ends the walk but takes back nothing
// printed or written before it.
const std::string damaged = "error: damaged archive\n";

Bytes zmd(const Bytes& body) {
    return concat(signature, body);
}

// The offset is in hex without prefix or padding and the size is signed decimal; 44 characters at
// most, well inside the buffer.
std::string line(std::uint32_t offset, std::int32_t size, unsigned number) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "ofs:%x size:%d no:%u\n", offset, size, number);
    return buf;
}

Bytes text(const char* s) {
    return support::bytes_of(s);
}

} // namespace

TEST(CobaltUnpack, Archives) {
    const Bytes three =
        support::cobalt_image({{7, text("first song")}, {2, text("second")}, {7, text("third!")}});
    // Three entries and the terminator make H = 40, so the first body is at 44 (0x2c), the next at
    // 44 + 10 = 0x36 and the last at 0x36 + 6 = 0x3c.
    const std::string three_lines = line(0x2c, 10, 7) + line(0x36, 6, 2) + line(0x3c, 6, 7);
    // Files are named by place in the table, not by song number, so the two songs numbered 7 don't
    // overwrite each other.
    const std::map<std::string, Bytes> three_files = {{"CR00.ZMD", zmd(text("first song"))},
                                                      {"CR01.ZMD", zmd(text("second"))},
                                                      {"CR02.ZMD", zmd(text("third!"))}};

    // H = 0x0E puts the bodies at 18, inside the table itself.
    Bytes inside = support::cobalt_table(0x0E, {{4, 1}, {0, 2}, {3, 3}}, true);
    // Bytes 18 to 21 belong to the second entry (14 to 23), so the expected body is cut from the
    // table itself. The empty second song moves nothing, and the third starts at 22.
    const Bytes inside_first(inside.begin() + 18, inside.begin() + 22);
    const Bytes inside_third(inside.begin() + 22, inside.begin() + 25);

    // A body that runs past the decoded data into the zero fill.
    Bytes past = support::cobalt_table(10 * 2, {{40, 5}}, true);
    // Only 3 of the 40 bytes the entry claims are there; the other 37 must come out as zeros.
    past.insert(past.end(), {'a', 'b', 'c'});

    // 101 size-0 entries: names go on past CR99.
    std::vector<support::NumberedEntry> many(101, {0, 9});
    std::string many_lines;
    std::map<std::string, Bytes> many_files;
    for (unsigned k = 0; k < 101; ++k) {
        // Empty songs don't advance the offset, so all 101 lines show 10 * 102 + 4 = 1024, printed
        // as 400.
        many_lines += line(10 * 102 + 4, 0, 9);
        char name[16];
        // The width of two is a minimum: entry 100 becomes CR100.ZMD.
        std::snprintf(name, sizeof name, "CR%02u.ZMD", k);
        many_files[name] = signature;
    }

    // No terminator in the decoded data: the zero fill reads as size-0,
    // number-0 entries, each a signature-only file, until an entry would
    // leave the 5 * n image.
    const Bytes unterminated = support::flaglz_pack(support::cobalt_table(10, {{0, 1}}, false));
    // Counted from the packed length, since the image is sized by the archive file and not by what
    // it decodes to.
    const std::size_t image_size = 5 * unterminated.size();
    std::string unterminated_lines = line(14, 0, 1);
    std::map<std::string, Bytes> unterminated_files = {{"CR00.ZMD", signature}};
    // Entry k fills bytes 4 + 10 * k up to 14 + 10 * k and must fit whole; in an image of 80 bytes
    // the last would be k = 6, ending at 74.
    for (unsigned k = 1; 4 + 10 * k + 10 <= image_size; ++k) {
        unterminated_lines += line(14, 0, 0);
        char name[16];
        std::snprintf(name, sizeof name, "CR%02u.ZMD", k);
        unterminated_files[name] = signature;
    }

    // A size-0 entry is never compared with the image, wherever its offset.
    Bytes far_empty = support::cobalt_table(0xFFFFFFF0, {{0, 1}, {0, 2}}, true);

    // The second body would need 10000 bytes from offset 47, far beyond five times this small
    // archive, so the walk stops there and the third entry is never printed.
    Bytes body_outside = support::cobalt_table(40, {{3, 1}, {10000, 2}, {1, 3}}, true);
    body_outside.insert(body_outside.end(), {'o', 'k', '!'});

    const support::ToolCase cases[] = {
        {.what = "three songs, numbers out of order and repeated",
         .archive = support::flaglz_pack(three),
         .out = banner + three_lines,
         .status = 0,
         .files = three_files},
        {.what = "a second argument changes nothing",
         .archive = support::flaglz_pack(three),
         .extra_args = {"raw"},
         .out = banner + three_lines,
         .status = 0,
         .files = three_files,
         .err = "cobaltunpack: warning: raw is not read: the songs go into the current folder (-C raw writes "
                "them "
                "there)\n"},
        {.what = "terminator first",
         .archive = support::flaglz_pack(support::cobalt_table(10, {}, true)),
         .out = banner,
         .status = 0,
         .files = {},
         .noted = true},
        {.what = "H inside the table",
         .archive = support::flaglz_pack(inside),
         .out = banner + line(0x12, 4, 1) + line(0x16, 0, 2) + line(0x16, 3, 3),
         .status = 0,
         .files = {{"CR00.ZMD", zmd(inside_first)},
                   {"CR01.ZMD", signature},
                   {"CR02.ZMD", zmd(inside_third)}}},
        {.what = "body past the decoded data",
         .archive = support::flaglz_pack(past),
         .out = banner + line(0x18, 40, 5),
         .status = 0,
         .files = {{"CR00.ZMD", zmd(concat(text("abc"), Bytes(37, 0)))}},
         .err = "cobaltunpack: warning: CR00.ZMD: its last 37 bytes lie past the unpacked data and read as "
                "zeros; the archive may be cut short\n",
         .noted = true},
        {.what = "over a hundred entries",
         .archive = support::flaglz_pack(support::cobalt_table(10 * 102, many, true)),
         .out = banner + many_lines,
         .status = 0,
         .files = many_files},
        {.what = "table without terminator",
         .archive = unterminated,
         .out = banner + unterminated_lines + damaged,
         .status = 253,
         .files = unterminated_files,
         .noted = true},
        {.what = "size-0 entries far past the image",
         .archive = support::flaglz_pack(far_empty),
         .out = banner + line(0xFFFFFFF4, 0, 1) + line(0xFFFFFFF4, 0, 2),
         .status = 0,
         .files = {{"CR00.ZMD", signature}, {"CR01.ZMD", signature}}},
        {.what = "body outside the image",
         .archive = support::flaglz_pack(body_outside),
         .out = banner + line(0x2c, 3, 1) + damaged,
         .status = 253,
         .files = {{"CR00.ZMD", zmd(text("ok!"))}},
         .noted = true},
        {.what = "empty archive file",
         .archive = {},
         .out = banner + damaged,
         .status = 253,
         .files = {},
         .noted = true},
        // A lone flag byte decodes to nothing: a 5-byte image of zeros, so H
        // fits but the first entry does not.
        {.what = "image too small for an entry",
         .archive = {0xFF},
         .out = banner + damaged,
         .status = 253,
         .files = {},
         .noted = true},
    };
    for (const auto& c : cases)
        support::check_tool_case(exe, c);
}
