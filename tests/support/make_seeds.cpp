// Writes the seed corpora of every fuzz target, made by our own packers and
// builders: well-formed archives of each kind and the damaged shapes the
// tests use. Usage: make_seeds <folder>; one sub-folder per fuzz target.
#include "tests/support/archives.hpp"
#include "tests/support/tool_run.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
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
    // One literal and a copy of 5 from distance 1, so the copy overlaps its own output.
    runlz.add({0x04, 0x00, 0x01, 0x00, 0x02, 0x41, 0x00, 0x02});

    // The update target's first byte picks the kind: 0 TUNDRA, 1 COBALT, 2 chunks.
    Seeds update = folder(root, "update");
    // The two targets number the kinds differently: a chunk archive is 2 for update but 3 for
    // library.
    const auto kind = [](std::uint8_t k, const Bytes& bytes) { return support::concat({k}, bytes); };
    // The library target's too: 0 TUNDRA, 1 TUNDRA unpacked, 2 COBALT, 3 chunks.
    Seeds library = folder(root, "library");
    Seeds tundra_walk = folder(root, "tundra_walk");
    Seeds tundra_main = folder(root, "tundra_main");
    // The walk and update targets get the plain image; tundra_main gets it both packed and plain,
    // and library has a kind for each.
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
    // Here cobalt_main and library get the packed form only.
    for (const Bytes& image : cobalt_images()) {
        cobalt_walk.add(image);
        update.add(kind(1, image));
        cobalt_main.add(support::flaglz_pack(image));
        library.add(kind(2, support::flaglz_pack(image)));
    }

    Seeds holm_walk = folder(root, "holm_walk");
    Seeds holm_main = folder(root, "holm_main");
    // Chunk archives go in as they are, since their packing is inside: the index and single
    // chunks.
    for (const Bytes& archive : chunk_archives()) {
        holm_walk.add(archive);
        update.add(kind(2, archive));
        holm_main.add(archive);
        library.add(kind(3, archive));
    }
    return 0;
}
