// Writes the seed corpora of every fuzz target, made by our own packers and
// builders: well-formed archives of each kind and the damaged shapes the
// tests use. Usage: make_seeds <folder>; one sub-folder per fuzz target.
#include "fuzz/fuzz_check.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/tool_run.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using support::Bytes;

namespace {

// Numbers the seeds of one folder in the order they are added. The folder must exist before the
// first add, which is why these are made through folder().
struct Seeds {
    std::filesystem::path dir;
    int count = 0;
    void add(const Bytes& bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%03d", count++);
        support::write_file(dir / name, bytes);
    }
};

// An existing folder is kept, and numbering starts at 0 again, so a second run overwrites seeds of
// the same name.
Seeds folder(const std::filesystem::path& root, const char* target) {
    std::filesystem::create_directories(root / target);
    return Seeds{root / target};
}

// Repeats every 11 bytes, which gives the packers matches to find. Seed 1 starts 0x31, 0x34, 0x37,
// and byte 11 is 0x31 again.
Bytes phrase(unsigned seed, std::size_t size) {
    Bytes b;
    while (b.size() < size)
        b.push_back(static_cast<std::uint8_t>(0x30 + (seed + b.size() % 11 * 3) % 40));
    return b;
}

// From nothing and a single byte to repeating text, one long run and noise. The noise comes from
// unsigned arithmetic that wraps, so it is the same on each run.
std::vector<Bytes> sample_data() {
    Bytes noise(600);
    unsigned x = 12345;
    for (auto& b : noise)
        b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return {{}, {0x41}, phrase(1, 40), phrase(2, 700), Bytes(900, 0), noise};
}

std::vector<Bytes> tundra_images() {
    Bytes wrapped;
    // Offsets count from 0x240, and 0xFFFFFDC0 + 0x240 wraps to 0 in 32 bits: the entry names its
    // own 18 bytes, the whole image, as its body.
    support::put_tundra_entry(wrapped, 0, "WRAP", 0xFFFFFDC0, 18);
    Bytes outside = support::tundra_image({{"OK", phrase(3, 20)}});
    // Takes the place of the terminator. The image is 0x240 + 20 bytes long, so offset 40 already
    // starts past its end.
    support::put_tundra_entry(outside, 1, "BAD", 40, 0x7FFFFFFF);
    return {support::tundra_image({{"SONG01", phrase(4, 120)}, {"../x:y", phrase(5, 60)}}),
            support::tundra_image({}), wrapped, outside};
}

// In turn: a number used twice and an empty body; a header of 14, which puts the bodies inside the
// table; a table that ends without a terminator; and one with nothing but the terminator.
std::vector<Bytes> cobalt_images() {
    return {support::cobalt_image({{1, phrase(6, 90)}, {9, phrase(7, 30)}, {1, {}}}),
            support::cobalt_table(0x0E, {{4, 1}, {0, 2}, {3, 3}}, true),
            support::cobalt_table(10, {{0, 1}}, false), support::cobalt_table(10, {}, true)};
}

// After a well-formed archive and one without chunks come offsets that step backwards, an offset
// of 200 into a 6-byte area, and an index block that breaks off after two literals, less than one
// 4-byte offset.
std::vector<Bytes> chunk_archives() {
    Bytes stored = support::bytes_of("hcg4");
    const Bytes body = phrase(8, 200);
    stored.insert(stored.end(), body.begin(), body.end());
    return {support::chunk_archive({stored, support::runlz_pack(phrase(9, 500)), support::bytes_of("CCG4ab"),
                                    support::bytes_of("HCG4")}),
            support::chunk_archive_with_offsets({0}, {}),
            support::chunk_archive_with_offsets({0, 4, 2, 6}, support::bytes_of("hcg4hcg4")),
            support::chunk_archive_with_offsets({0, 2, 200}, support::bytes_of("abhcg4")),
            {0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}};
}

// Archives big enough that a walk goes far: many members of some KiB, as
// the games' own are. TUNDRA names in plain bytes, and with `japanese` some
// in Shift-JIS too (for -O): never for the tools' own targets, whose seeds
// the Windows build is compared on, where such a name is a file of another name.
std::vector<support::Song> many_songs(std::size_t count, unsigned seed, bool japanese = false) {
    static const char* const shift_jis[] = {"\x83\x5C\x83\x93\x83\x4F", "\x8B\xC8\x82\x50",
                                            "\x83\x65\x81\x5B\x83\x7D"};
    std::vector<support::Song> songs;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string name = japanese && k % 5 == 4 ? shift_jis[k / 5 % 3] + std::to_string(k % 10)
                                                        : "SONG" + std::to_string(100 + k).substr(1);
        songs.push_back(
            {name, support::word_text(200 + (k * 733 + seed) % 3000, seed + static_cast<unsigned>(k))});
    }
    return songs;
}

std::vector<std::pair<std::uint16_t, Bytes>> many_numbered(std::size_t count, unsigned seed) {
    std::vector<std::pair<std::uint16_t, Bytes>> songs;
    for (std::size_t k = 0; k < count; ++k)
        songs.emplace_back(static_cast<std::uint16_t>(k * 3 + 1),
                           support::word_text(k % 7 == 6 ? 0 : 150 + (k * 911 + seed) % 2500,
                                              seed + static_cast<unsigned>(k)));
    return songs;
}

Bytes many_chunks(std::size_t count, unsigned seed) {
    std::vector<Bytes> chunks;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned s = seed + static_cast<unsigned>(k);
        if (k % 3 == 0)
            chunks.push_back(support::concat(support::bytes_of(k % 2 ? "CCG4" : "hcg4"),
                                             support::random_bytes(300 + k * 41 % 900, s)));
        else
            chunks.push_back(support::runlz_pack(support::word_text(500 + k * 997 % 6000, s)));
    }
    return support::chunk_archive(chunks);
}

// An archive of each kind as a file holds it, in ArchiveKind's order (0
// TUNDRA, 1 TUNDRA unpacked, 2 COBALT, 3 chunks): a few small, a few big.
std::vector<std::pair<std::uint8_t, Bytes>> archive_files(bool japanese) {
    const Bytes tundra_small = support::tundra_image(many_songs(3, 1, japanese));
    const Bytes tundra_big = support::tundra_image(many_songs(30, 2, japanese));
    const Bytes cobalt_small = support::cobalt_image(many_numbered(4, 3));
    const Bytes cobalt_big = support::cobalt_image(many_numbered(60, 4));
    return {{0, support::flaglz_pack(tundra_small)},
            {0, support::flaglz_pack(tundra_big)},
            {1, tundra_small},
            {1, tundra_big},
            {2, support::flaglz_pack(cobalt_small)},
            {2, support::flaglz_pack(cobalt_big)},
            {3, many_chunks(5, 5)},
            {3, many_chunks(60, 6)}};
}

// A file to put back for the core's and the tools' targets: member k's
// name (or `name` given), the kind's signature first, then `bytes`.
Bytes file_part(std::uint8_t naming, std::uint8_t choice, std::string_view name,
                std::span<const std::uint8_t> bytes) {
    Bytes part = support::concat(support::bytes_of(fuzz::file_marker), {naming, choice});
    if (naming >= 0xC0) part = support::concat(support::concat(part, support::bytes_of(name)), {0});
    return support::concat(part, bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];

    Seeds flaglz = folder(root, "flaglz");
    for (const Bytes& d : sample_data())
        flaglz.add(support::flaglz_pack(d));
    flaglz.add({0xCC, 0x41, 0x42, 0xFE});
    flaglz.add({0xA0, 0x58, 0xFF, 0xF8, 0x02});
    // Packed far tighter than 5:1, so a 5 * n image must grow and the decode resume.
    flaglz.add(support::flaglz_pack_greedy(Bytes(3000, 0x41)));

    Seeds encode = folder(root, "encode");
    for (const Bytes& d : sample_data())
        encode.add(d);

    Seeds runlz = folder(root, "runlz");
    for (const Bytes& d : sample_data())
        runlz.add(support::runlz_pack(d));
    runlz.add({0x04, 0x00, 0x01, 0x00, 0x02, 0x41, 0x00, 0x02});

    // The update target's first byte picks the kind: 0 TUNDRA, 1 COBALT, 2 chunks.
    Seeds update = folder(root, "update");
    const auto kind = [](std::uint8_t k, const Bytes& bytes) { return support::concat({k}, bytes); };
    // The library target's too: 0 TUNDRA, 1 TUNDRA unpacked, 2 COBALT, 3 chunks.
    Seeds library = folder(root, "library");
    Seeds tundra_walk = folder(root, "tundra_walk");
    Seeds tundra_main = folder(root, "tundra_main");
    for (const Bytes& image : tundra_images()) {
        tundra_walk.add(image);
        update.add(kind(0, image));
        tundra_main.add(support::flaglz_pack(image));
        tundra_main.add(image);
        library.add(kind(0, support::flaglz_pack(image)));
        library.add(kind(1, image));
    }

    Seeds cobalt_walk = folder(root, "cobalt_walk");
    Seeds cobalt_main = folder(root, "cobalt_main");
    for (const Bytes& image : cobalt_images()) {
        cobalt_walk.add(image);
        update.add(kind(1, image));
        cobalt_main.add(support::flaglz_pack(image));
        library.add(kind(2, support::flaglz_pack(image)));
    }

    Seeds holm_walk = folder(root, "holm_walk");
    Seeds holm_main = folder(root, "holm_main");
    for (const Bytes& archive : chunk_archives()) {
        holm_walk.add(archive);
        update.add(kind(2, archive));
        holm_main.add(archive);
        library.add(kind(3, archive));
    }

    // Bigger archives for the walks, the whole tools and the library, so that they reach far.
    const std::vector<std::pair<std::uint8_t, Bytes>> archives = archive_files(false);
    for (const auto& [k, file] : archives) {
        if (k == 0) {
            tundra_main.add(file);
            library.add(kind(0, file));
        } else if (k == 1) {
            tundra_walk.add(file);
            update.add(kind(0, file));
            library.add(kind(1, file));
        } else if (k == 2) {
            cobalt_main.add(file);
            library.add(kind(2, file));
        } else {
            holm_walk.add(file);
            holm_main.add(file);
            update.add(kind(2, file));
            library.add(kind(3, file));
        }
    }
    cobalt_walk.add(support::cobalt_image(many_numbered(60, 4)));
    update.add(kind(1, support::cobalt_image(many_numbered(60, 4))));
    flaglz.add(support::flaglz_pack(support::word_text(120000, 7)));
    flaglz.add(support::flaglz_pack(support::random_bytes(20000, 8)));
    runlz.add(support::runlz_pack(support::word_text(60000, 9)));
    runlz.add(support::runlz_pack(support::random_bytes(30000, 10)));
    encode.add(support::word_text(4000, 11));

    // The core's way back: a kind (ArchiveKind's order), the target's
    // choices, the archive part, then the files. Choices: 1 -O CP932, 2 a
    // packed kind's image given, 4 gathered first, 8 files read when
    // reached, 16 COBALT numbers, 32 many files.
    const std::vector<std::pair<std::uint8_t, Bytes>> named = archive_files(true);
    Seeds put_back = folder(root, "put_back");
    const std::uint8_t put_back_choices[] = {0x00, 0x0D, 0x1C, 0x2A, 0x05};
    const Bytes body = support::word_text(900, 12);
    for (std::size_t a = 0; a < named.size(); ++a) {
        const auto& [k, file] = named[a];
        const std::uint8_t choice = put_back_choices[a % std::size(put_back_choices)];
        Bytes input = support::concat({k, choice}, file);
        input = support::concat(input, file_part(1, 1, {}, body));
        input = support::concat(input, file_part(4, 1, {}, support::word_text(5000, 13)));
        if (a % 2 == 1) input = support::concat(input, file_part(0xC0, 1, "NEW.ZMD", body));
        if (a % 4 == 3) input = support::concat(input, file_part(7, 3, {}, body));
        put_back.add(input);
    }
    // A packed kind's image given as it is, and files that all replace songs.
    put_back.add(support::concat(support::concat({0, 0x02}, support::tundra_image(many_songs(30, 2, true))),
                                 file_part(2, 1, {}, body)));
    put_back.add(support::concat(support::concat({2, 0x12}, support::cobalt_image(many_numbered(60, 4))),
                                 file_part(9, 1, {}, body)));
    // An empty song before a file that can't be read: the song is refused
    // first, and the file after it never read.
    put_back.add(support::concat(support::concat({1, 0x08}, file_part(0xC0, 1, "A", {})),
                                 file_part(0xC0, 3, "B", support::bytes_of("xyz"))));

    // The library's calls past open: 0 the choice of a kind, then archunpack_kind's numbers.
    Seeds library_calls = folder(root, "library_calls");
    for (const auto& [k, file] : named) {
        library_calls.add(kind(static_cast<std::uint8_t>(k + 1), file));
        if (k % 2 == 0) library_calls.add(kind(0, file));
    }
    library_calls.add(kind(3, support::flaglz_pack(cobalt_images()[0])));
    library_calls.add(kind(1, support::flaglz_pack(tundra_images()[0])));
    // The listing's: 0 the choice, 1 to 4 the kind (in ArchiveKind's order, plus one).
    Seeds listing = folder(root, "listing");
    for (const auto& [k, file] : named) {
        listing.add(kind(static_cast<std::uint8_t>(k + 1), file));
        listing.add(kind(0, file));
    }

    // The archunpack command: the action (none, -t, -x, -p), the kind (0 the
    // choice, 1 to 4 --kind with the kind's word, 5 a word of no kind), the
    // names (bits 0-1 how many, 4 a stray one, 8 -C), then the archive file.
    Seeds command = folder(root, "command");
    for (std::size_t a = 0; a < named.size(); ++a) {
        const std::uint8_t k = named[a].first;
        const Bytes& file = named[a].second;
        command.add(support::concat({2, 0, 0}, file));
        command.add(support::concat({static_cast<std::uint8_t>(a % 4), static_cast<std::uint8_t>(k + 1),
                                     static_cast<std::uint8_t>(a % 16)},
                                    file));
    }
    command.add(support::concat({1, 0, 0}, support::flaglz_pack(tundra_images()[0])));
    command.add(support::concat({2, 5, 0}, named[0].second));

    // TUNDRA's name rule: 0 CP932, 1 SHIFT_JIS, 2 the plain rule, then a
    // base name, whose first nine bytes are a name field too. Shift-JIS's
    // bytes, UTF-8's names, the signs the two tables map differently (yen,
    // overline, wave dash), a second byte of 0x5C, half-width katakana.
    Seeds tundra_names = folder(root, "tundra_names");
    const char* const names[] = {
        "SONG01.ZMD",
        "\x83\x5C\x83\x93\x83\x4F",
        "\xE3\x82\xBD\xE3\x83\xB3\xE3\x82\xB0.ZMD",
        "\xC2\xA5\xE2\x80\xBE.zmd",
        "\xE3\x80\x9C\xEF\xBD\x9E",
        "\x81\x60\x81\x50\x5C\x7E",
        "\xEF\xBD\xB1\xEF\xBD\xB2.ZMD",
        "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9",
        "ABCDEFGHI.Zmd",
        "a/b:c\\d\x01",
        "\xE2\x80\xAE\x44MZ.ZMD",
    };
    for (std::uint8_t rule = 0; rule < 3; ++rule)
        for (const char* name : names)
            tundra_names.add(support::concat({rule}, support::bytes_of(name)));

    // The page: the layout's kind (0 the choice, 1 to 4 a kind, 5 none), its
    // character set (none, CP932, one no host has), then the file.
    Seeds page = folder(root, "page");
    for (std::size_t a = 0; a < named.size(); ++a) {
        const std::uint8_t k = named[a].first;
        page.add(support::concat({static_cast<std::uint8_t>(k + 1), static_cast<std::uint8_t>(a % 3)},
                                 named[a].second));
        if (a % 3 == 0) page.add(support::concat({0, 1}, named[a].second));
    }
    page.add(support::concat({2, 1}, support::tundra_image(many_songs(12, 14, true))));
    page.add({5, 0, 'n', 'o', 'n', 'e'});
    return 0;
}