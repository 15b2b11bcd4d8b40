// The packers' update over any archive image, in-process: the first byte
// picks the kind (TUNDRA, COBALT, chunks), the rest is the image (the
// chunk archive itself), and a generator seeded from the input replaces some
// members with new bytes. Where the update is made, the new image must walk
// to the same members in the same order, each with its old bytes or, where
// replaced, exactly the new ones; where the old walk was damaged, so is the
// update.
#include "cobaltunpack/cobalt_format.hpp"
#include "fuzz/fuzz_check.hpp"
#include "holmunpack/chunk_format.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Member {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// A generator's replacements: about half the members, new bytes of 1 to 40.
struct Replacements {
    std::mt19937 random;
    std::map<std::string, std::vector<std::uint8_t>> bytes;

    const std::vector<std::uint8_t>* operator()(const std::string& name) {
        auto found = bytes.find(name);
        if (found == bytes.end()) {
            std::vector<std::uint8_t> body;
            if (random() % 2 == 0) body.resize(1 + random() % 40, static_cast<std::uint8_t>(random()));
            found = bytes.emplace(name, std::move(body)).first;
        }
        return found->second.empty() ? nullptr : &found->second;
    }
};

void check_members(const std::vector<Member>& before, const std::vector<Member>& after,
                   const std::map<std::string, std::vector<std::uint8_t>>& replaced) {
    FUZZ_CHECK(before.size() == after.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
        FUZZ_CHECK(before[k].name == after[k].name);
        const auto r = replaced.find(before[k].name);
        const bool is_replaced = r != replaced.end() && !r->second.empty();
        FUZZ_CHECK(after[k].bytes == (is_replaced ? r->second : before[k].bytes));
    }
}

template <typename Walk>
std::vector<Member> songs_of(std::span<const std::uint8_t> image, Walk walk, WalkEnd& end) {
    std::vector<Member> members;
    end = walk(image, [&](const auto& song) {
        members.push_back({song.file_name, std::vector<std::uint8_t>(song.body.begin(), song.body.end())});
    });
    return members;
}

template <typename Walk, typename Update>
void check_songs(std::span<const std::uint8_t> image, std::uint32_t seed, Walk walk, Update update) {
    // The image as the extractor reads it: the data, then five times its
    // size of zero fill, which a body may read.
    std::vector<std::uint8_t> filled(image.begin(), image.end());
    filled.resize(5 * image.size(), 0);
    WalkEnd old_end;
    const std::vector<Member> before = songs_of(filled, walk, old_end);
    Replacements replacements{std::mt19937(seed), {}};
    std::vector<std::uint8_t> updated;
    Refusal refusal;
    const UpdateEnd end = update(filled, image.size(), std::ref(replacements), updated, refusal);
    FUZZ_CHECK((end == UpdateEnd::damaged) == (old_end == WalkEnd::damaged));
    if (end != UpdateEnd::updated) return;
    WalkEnd new_end;
    check_members(before, songs_of(updated, walk, new_end), replacements.bytes);
    FUZZ_CHECK(new_end == WalkEnd::complete);
}

std::vector<Member> chunks_of(const RunTable& table, std::span<const std::uint8_t> archive, WalkEnd& end) {
    static std::vector<std::uint8_t> area(chunk_output_bytes);
    std::vector<Member> members;
    end = extract_chunks(table, archive, area, [&](const ChunkFile& chunk) {
        members.push_back(
            {chunk_file_name(chunk.index), std::vector<std::uint8_t>(chunk.data.begin(), chunk.data.end())});
    });
    return members;
}

void check_chunks(std::span<const std::uint8_t> archive, std::uint32_t seed) {
    static const RunTable table = build_run_table();
    WalkEnd old_end;
    const std::vector<Member> before = chunks_of(table, archive, old_end);
    // The new chunks are packed blocks of the generator's bytes; a member is
    // checked against what they decode to.
    Replacements replacements{std::mt19937(seed), {}};
    std::map<std::string, std::vector<std::uint8_t>> blocks;
    std::vector<std::uint8_t> updated;
    Refusal refusal;
    const UpdateEnd end = chunk_update_archive(
        table, archive,
        [&](const std::string& name) -> const std::vector<std::uint8_t>* {
            const std::vector<std::uint8_t>* data = replacements(name);
            if (!data) return nullptr;
            std::vector<std::uint8_t>& block = blocks[name];
            if (block.empty() && !runlz_encode(*data, block)) return nullptr;
            return &block;
        },
        updated, refusal);
    FUZZ_CHECK((end == UpdateEnd::damaged) == (old_end == WalkEnd::damaged));
    if (end != UpdateEnd::updated) return;
    WalkEnd new_end;
    check_members(before, chunks_of(table, updated, new_end), replacements.bytes);
    FUZZ_CHECK(new_end == WalkEnd::complete);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> image(data + 1, size - 1);
    std::uint32_t seed = 2166136261u;
    for (std::size_t k = 0; k < size; ++k)
        seed = (seed ^ data[k]) * 16777619u;
    switch (data[0] % 3) {
    case 0:
        check_songs(image, seed, extract_named_songs, tundra_update_image);
        break;
    case 1:
        check_songs(image, seed, extract_numbered_songs, cobalt_update_image);
        break;
    default:
        check_chunks(image, seed);
        break;
    }
    return 0;
}
