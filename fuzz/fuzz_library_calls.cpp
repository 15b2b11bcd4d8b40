// The C interface past open, on any bytes as any kind or as the one the
// choice takes: the first byte picks it (0 the choice, then
// archunpack_kind's numbers), the rest is the archive. What must hold:
// - the choice, the kinds that read cleanly and every kind's verdict agree,
//   and an open of no kind named opens the one chosen, or none;
// - a member's view is the same twice, and is its data; a name finds the
//   first member written so;
// - the regions are in order, leave no gap, give each body once with the
//   first member that reads it, and leave uncovered only what nothing covers;
// - extract_all and extract write each member's file under its name, its
//   data exactly;
// - an update of members by new files gives, in the caller's memory, an
//   archive that opens clean to the same members, those replaced with the
//   new bytes, the rest as they were; refused, it names the right file and
//   allocates nothing;
// - a build from the members' own files (TUNDRA named as they are written,
//   COBALT numbered as they are) reads back to the same members.
#include "fuzz/fuzz_check.hpp"
#include "fuzz/kind_info.hpp"

#include <archunpack.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The encoders' search costs far more than the rest: an update of a packed
// kind or a build of any is made where it has no more than this to pack
// (the core's target updates and builds bigger ones).
constexpr std::uint64_t packed_most = 24 * 1024;
// Writing files costs: extract_all only for an archive of so many members.
constexpr std::size_t extracted_most = 64;
// Members looked at one by one.
constexpr std::size_t members_most = 20000;

struct Member {
    std::string name;
    std::vector<std::uint8_t> data;
    archunpack_member about;
};

std::vector<std::uint8_t> data_of(const archunpack_archive* archive, std::size_t k, std::uint64_t size) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    FUZZ_CHECK(archunpack_member_data(archive, k, out.data(), out.size(), nullptr) == ARCHUNPACK_OK);
    return out;
}

std::vector<Member> members_of(const archunpack_archive* archive, std::size_t count) {
    std::vector<Member> members;
    for (std::size_t k = 0; k < count; ++k) {
        archunpack_member m{};
        FUZZ_CHECK(archunpack_member_at(archive, k, &m, nullptr) == ARCHUNPACK_OK);
        members.push_back({m.name, data_of(archive, k, m.size), m});
    }
    return members;
}

void check_choice(std::span<const std::uint8_t> bytes, const archunpack_choice& choice, std::uint32_t seed) {
    unsigned kinds = 0;
    FUZZ_CHECK(archunpack_kinds_of(bytes.data(), bytes.size(), &kinds, nullptr) == ARCHUNPACK_OK);
    FUZZ_CHECK(choice.clean == kinds && (choice.candidates & ~choice.clean) == 0);
    // Only an unpacked TUNDRA archive that reads as a packed one too is not counted.
    const unsigned yielding = 1u << ARCHUNPACK_TUNDRA_UNPACKED;
    const unsigned packed = 1u << ARCHUNPACK_TUNDRA;
    FUZZ_CHECK(choice.candidates == ((kinds & packed) != 0 ? kinds & ~yielding : kinds));
    const int counted = std::popcount(choice.candidates);
    FUZZ_CHECK((choice.end == ARCHUNPACK_CHOSE_NONE) == (counted == 0));
    FUZZ_CHECK((choice.end == ARCHUNPACK_CHOSE_ONE) == (counted == 1));
    FUZZ_CHECK((choice.end == ARCHUNPACK_CHOSE_MORE_THAN_ONE) == (counted > 1));
    FUZZ_CHECK(choice.end == ARCHUNPACK_CHOSE_ONE ? choice.candidates == 1u << choice.kind
                                                  : choice.kind == ARCHUNPACK_ANY_KIND);
    for (int k = 1; k <= 4; ++k) {
        const auto kind = static_cast<archunpack_kind>(k);
        char text[256];
        FUZZ_CHECK(archunpack_verdict(bytes.data(), bytes.size(), kind, text, sizeof text, nullptr) ==
                   ARCHUNPACK_OK);
        const bool clean = std::string_view(text).starts_with("reads cleanly, ");
        FUZZ_CHECK(clean == (((kinds >> k) & 1u) != 0));
        if (static_cast<std::uint32_t>(k) != 1 + seed % 4) continue;
        // Cut to fit, and still a string.
        char cut[6];
        std::memset(cut, 0x7F, sizeof cut);
        FUZZ_CHECK(archunpack_verdict(bytes.data(), bytes.size(), kind, cut, 5, nullptr) == ARCHUNPACK_OK);
        FUZZ_CHECK(cut[5] == 0x7F && std::strlen(cut) == std::min<std::size_t>(4, std::strlen(text)) &&
                   std::strncmp(cut, text, 4) == 0);
        FUZZ_CHECK(archunpack_verdict(bytes.data(), bytes.size(), kind, nullptr, 0, nullptr) ==
                   ARCHUNPACK_OK);
    }
}

void check_views(const archunpack_archive* archive, const std::vector<Member>& members,
                 const archunpack_about& about) {
    for (std::size_t k = 0; k < members.size(); ++k) {
        archunpack_view first{};
        archunpack_view again{};
        FUZZ_CHECK(archunpack_member_view(archive, k, &first, nullptr) == ARCHUNPACK_OK);
        FUZZ_CHECK(archunpack_member_view(archive, k, &again, nullptr) == ARCHUNPACK_OK);
        FUZZ_CHECK(first.head == again.head && first.head_size == again.head_size &&
                   first.body == again.body && first.body_size == again.body_size);
        const std::vector<std::uint8_t>& data = members[k].data;
        FUZZ_CHECK(first.head_size + first.body_size == data.size());
        FUZZ_CHECK(first.head_size == 0 || first.head_size == fuzz::info_of(about.kind).head_size);
        FUZZ_CHECK(first.head_size == 0 || std::memcmp(first.head, data.data(), first.head_size) == 0);
        FUZZ_CHECK(first.body_size == 0 ||
                   std::memcmp(first.body, data.data() + first.head_size, first.body_size) == 0);
    }
    archunpack_view past{};
    FUZZ_CHECK(archunpack_member_view(archive, about.members, &past, nullptr) == ARCHUNPACK_INVALID_ARGUMENT);
}

void check_find(const archunpack_archive* archive, const std::vector<Member>& members) {
    std::map<std::string, std::size_t> first;
    for (std::size_t k = 0; k < members.size(); ++k) {
        first.emplace(members[k].name, k);
        std::size_t found = SIZE_MAX;
        FUZZ_CHECK(archunpack_find(archive, members[k].name.c_str(), &found, nullptr) == ARCHUNPACK_OK);
        FUZZ_CHECK(found == first.at(members[k].name));
    }
    std::size_t none = SIZE_MAX;
    FUZZ_CHECK(first.count("no such member") ||
               archunpack_find(archive, "no such member", &none, nullptr) == ARCHUNPACK_NO_SUCH_MEMBER);
}

void check_regions(const archunpack_archive* archive, const std::vector<Member>& members,
                   const archunpack_about& about) {
    std::size_t count = SIZE_MAX;
    const archunpack_status asked = archunpack_regions(archive, nullptr, 0, &count, nullptr);
    FUZZ_CHECK(asked == (count == 0 ? ARCHUNPACK_OK : ARCHUNPACK_BUFFER_TOO_SMALL));
    std::vector<archunpack_region> regions(count);
    std::size_t filled = 0;
    FUZZ_CHECK(archunpack_regions(archive, regions.data(), regions.size(), &filled, nullptr) ==
               ARCHUNPACK_OK);
    FUZZ_CHECK(filled == count);
    // Where each member's body lies: a song's, and a stored chunk's, whose
    // bytes are its data; a packed chunk's only where it starts.
    const bool chunks = about.kind == ARCHUNPACK_CHUNK;
    const std::uint64_t head = chunks ? 0 : fuzz::info_of(about.kind).head_size;
    const bool all = members.size() == about.members;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> first_reading;
    std::set<std::uint64_t> body_starts;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const archunpack_member& m = members[k].about;
        const std::uint64_t body = m.size - head;
        if (body == 0) continue;
        body_starts.insert(m.offset);
        if (!chunks || m.stored == 1) first_reading.emplace(std::pair(m.offset, m.offset + body), k);
    }
    // In order of their starts, with no gap; what nothing covers, nothing else does.
    std::uint64_t reach = 0;
    std::uint64_t last_start = 0;
    std::uint64_t free_until = 0;
    std::set<std::uint64_t> regions_of_bodies;
    for (const archunpack_region& r : regions) {
        FUZZ_CHECK(r.start < r.end && r.start >= last_start && r.start <= reach && r.start >= free_until);
        last_start = r.start;
        switch (r.role) {
        case ARCHUNPACK_REGION_DIRECTORY:
            FUZZ_CHECK(r.start == 0 && r.member == 0);
            break;
        case ARCHUNPACK_REGION_BODY:
            FUZZ_CHECK(r.member < about.members);
            regions_of_bodies.insert(r.start);
            if (all) {
                const archunpack_member& m = members[r.member].about;
                FUZZ_CHECK(m.offset == r.start);
                if (!chunks || m.stored == 1) {
                    const auto first = first_reading.find({r.start, r.end});
                    FUZZ_CHECK(first != first_reading.end() && first->second == r.member);
                }
            }
            break;
        case ARCHUNPACK_REGION_UNCOVERED:
            FUZZ_CHECK(r.start == reach && r.end <= about.data_size && r.member == 0);
            free_until = r.end;
            break;
        case ARCHUNPACK_REGION_PAST_DATA:
            FUZZ_CHECK(r.start == about.data_size && r.member == 0);
            break;
        default:
            FUZZ_CHECK(r.role <= ARCHUNPACK_REGION_PAST_DATA);
        }
        reach = std::max(reach, r.end);
    }
    FUZZ_CHECK(reach >= about.data_size);
    if (all)
        for (const std::uint64_t start : body_starts)
            FUZZ_CHECK(regions_of_bodies.count(start) == 1);
}

// A folder under the fuzzer's own scratch root, made empty.
std::string empty_folder(const char* name) {
    const std::filesystem::path path = fuzz::tool_scratch().root / name;
    std::filesystem::remove_all(path);
    return path.string();
}

std::map<std::string, std::vector<std::uint8_t>> files_in(const std::string& folder) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
        std::FILE* f = std::fopen(entry.path().c_str(), "rb");
        FUZZ_CHECK(f != nullptr);
        std::vector<std::uint8_t> bytes(entry.file_size());
        FUZZ_CHECK(std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size());
        std::fclose(f);
        files.emplace(entry.path().filename().string(), std::move(bytes));
    }
    return files;
}

void check_extracts(const archunpack_archive* archive, const std::vector<Member>& members,
                    const archunpack_about& about, std::uint32_t seed) {
    if (members.size() <= extracted_most) {
        const std::string all = empty_folder("all");
        FUZZ_CHECK(archunpack_extract_all(archive, all.c_str(), nullptr) == ARCHUNPACK_OK);
        // A later member written under the same name replaces the first.
        std::map<std::string, std::vector<std::uint8_t>> expected;
        for (const Member& m : members)
            expected[m.name] = m.data;
        FUZZ_CHECK(files_in(all) == expected);
        std::filesystem::remove_all(all);
    }
    if (!members.empty()) {
        const std::size_t k = seed % members.size();
        const std::string one = empty_folder("one");
        FUZZ_CHECK(archunpack_extract(archive, k, one.c_str(), nullptr) == ARCHUNPACK_OK);
        FUZZ_CHECK(files_in(one) ==
                   (std::map<std::string, std::vector<std::uint8_t>>{{members[k].name, members[k].data}}));
        std::filesystem::remove_all(one);
    }
    FUZZ_CHECK(archunpack_extract(archive, about.members, nullptr, nullptr) == ARCHUNPACK_INVALID_ARGUMENT);
}

// The caller's allocator: counts what it gives, so a refusal can be seen to give nothing.
struct Allocations {
    int given = 0;
    static void* allocate(void* context, std::size_t size) {
        ++static_cast<Allocations*>(context)->given;
        return std::malloc(size);
    }
};

struct Made {
    archunpack_status status;
    std::size_t refused_file;
    std::vector<std::uint8_t> archive;
};

template <typename Call>
Made made_by(Call call) {
    Allocations allocations;
    Made made{ARCHUNPACK_OK, 0, {}};
    archunpack_options options = ARCHUNPACK_OPTIONS_INIT;
    options.threads = 1;
    options.allocate = Allocations::allocate;
    options.context = &allocations;
    options.refused_file = &made.refused_file;
    void* out = &made;
    std::size_t out_size = 1;
    made.status = call(&options, &out, &out_size);
    if (made.status != ARCHUNPACK_OK) {
        FUZZ_CHECK(out == nullptr && out_size == 0 && allocations.given == 0);
        return made;
    }
    FUZZ_CHECK(allocations.given == 1 && made.refused_file == SIZE_MAX && out != nullptr);
    made.archive.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + out_size);
    std::free(out);
    return made;
}

// The archive `made` as `kind`: clean, with `expected`'s names and data (and numbers).
void check_reads_back(const std::vector<std::uint8_t>& made, archunpack_kind kind,
                      const std::vector<Member>& expected) {
    archunpack_archive* archive = nullptr;
    FUZZ_CHECK(archunpack_open(made.data(), made.size(), kind, &archive, nullptr) == ARCHUNPACK_OK);
    archunpack_about about{};
    FUZZ_CHECK(archunpack_about_of(archive, &about, nullptr) == ARCHUNPACK_OK);
    FUZZ_CHECK(about.end == ARCHUNPACK_END_CLEAN && about.members == expected.size());
    const std::vector<Member> members = members_of(archive, about.members);
    for (std::size_t k = 0; k < members.size(); ++k) {
        FUZZ_CHECK(members[k].name == expected[k].name && members[k].data == expected[k].data);
        FUZZ_CHECK(members[k].about.number == expected[k].about.number &&
                   members[k].about.stored == expected[k].about.stored);
    }
    archunpack_close(archive);
}

bool is_stored_chunk(const std::vector<std::uint8_t>& data) {
    return data.size() >= 4 &&
           (std::memcmp(data.data(), "hcg4", 4) == 0 || std::memcmp(data.data(), "CCG4", 4) == 0);
}

void check_update(const archunpack_archive* archive, const archunpack_about& about,
                  const std::vector<Member>& members, std::uint32_t seed) {
    std::mt19937 random(seed);
    const archunpack_kind_info& info = fuzz::info_of(about.kind);
    const auto* signature =
        reinterpret_cast<const std::uint8_t*>(about.kind == ARCHUNPACK_COBALT ? "\x10ZmuSi" : "\x10ZmuSiC");
    // New files for about half the names, and now and then one for no member.
    std::vector<std::string> names;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::set<std::string> taken;
    for (const Member& m : members) {
        if (random() % 2 != 0 || !taken.insert(m.name).second || names.size() >= 8) continue;
        std::vector<std::uint8_t> file(signature, signature + info.head_size);
        if (about.kind == ARCHUNPACK_CHUNK && random() % 3 == 0) file = {'h', 'c', 'g', '4'};
        file.resize(file.size() + random() % 40, static_cast<std::uint8_t>(random()));
        names.push_back(m.name);
        bytes.push_back(std::move(file));
    }
    const bool stray = random() % 4 == 0;
    if (stray) {
        names.push_back("STRAY.NEW");
        bytes.push_back(std::vector<std::uint8_t>(signature, signature + info.head_size));
    }
    std::vector<archunpack_file> files;
    for (std::size_t k = 0; k < names.size(); ++k)
        files.push_back({names[k].c_str(), bytes[k].data(), bytes[k].size()});
    const Made made = made_by([&](const archunpack_options* options, void** out, std::size_t* out_size) {
        return archunpack_update(archive, files.data(), files.size(), options, out, out_size, nullptr);
    });
    if (about.end == ARCHUNPACK_END_DAMAGED) {
        FUZZ_CHECK(made.status == ARCHUNPACK_DAMAGED && made.refused_file == SIZE_MAX);
        return;
    }
    if (made.status == ARCHUNPACK_NO_SUCH_MEMBER) {
        FUZZ_CHECK(stray && made.refused_file == files.size() - 1);
        return;
    }
    // What the format can't keep; refusals that name the archive.
    if (made.status == ARCHUNPACK_CANT_UPDATE || made.status == ARCHUNPACK_TOO_BIG ||
        made.status == ARCHUNPACK_BAD_MEMBER) {
        FUZZ_CHECK(made.refused_file == SIZE_MAX);
        return;
    }
    FUZZ_CHECK(made.status == ARCHUNPACK_OK && !stray);
    std::vector<Member> expected = members;
    for (Member& m : expected)
        for (std::size_t k = 0; k < names.size(); ++k)
            if (m.name == names[k]) {
                m.data = bytes[k];
                if (about.kind == ARCHUNPACK_CHUNK) m.about.stored = is_stored_chunk(m.data) ? 1 : 0;
            }
    check_reads_back(made.archive, about.kind, expected);
}

// The members' own files built again: what an extraction then a build gives.
void check_build(const archunpack_about& about, const std::vector<Member>& members) {
    std::vector<archunpack_file> files;
    std::vector<std::uint16_t> numbers;
    std::set<std::string> names;
    bool distinct = true;
    for (const Member& m : members) {
        files.push_back({m.name.c_str(), m.data.data(), m.data.size()});
        numbers.push_back(static_cast<std::uint16_t>(m.about.number));
        distinct = names.insert(m.name).second && m.name != ".ZMD" && distinct;
    }
    const bool numbered = about.kind == ARCHUNPACK_COBALT;
    const Made made = made_by([&](const archunpack_options* options, void** out, std::size_t* out_size) {
        return archunpack_build(about.kind, files.data(), files.size(), numbered ? numbers.data() : nullptr,
                                options, out, out_size, nullptr);
    });
    switch (about.kind) {
    case ARCHUNPACK_TUNDRA:
    case ARCHUNPACK_TUNDRA_UNPACKED:
        FUZZ_CHECK(made.status == ARCHUNPACK_OK || (!distinct && made.status == ARCHUNPACK_BAD_NAME));
        break;
    case ARCHUNPACK_COBALT:
        FUZZ_CHECK(made.status == ARCHUNPACK_OK);
        break;
    default:
        // A chunk's data may not pack again into one block, and an archive holds 254 at most.
        FUZZ_CHECK(made.status == ARCHUNPACK_OK || made.status == ARCHUNPACK_TOO_BIG);
        FUZZ_CHECK(made.status != ARCHUNPACK_TOO_BIG || made.refused_file < files.size());
        break;
    }
    if (made.status != ARCHUNPACK_OK) return;
    std::vector<Member> expected = members;
    for (Member& m : expected)
        m.about.stored = about.kind == ARCHUNPACK_CHUNK ? (is_stored_chunk(m.data) ? 1 : 0) : -1;
    check_reads_back(made.archive, about.kind, expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto asked = static_cast<archunpack_kind>(data[0] % 5);
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::uint32_t seed = fuzz::input_hash({data, size});

    archunpack_choice choice{};
    if (archunpack_choose(bytes.data(), bytes.size(), &choice, nullptr) != ARCHUNPACK_OK) return 0;
    check_choice(bytes, choice, seed);

    archunpack_archive* archive = nullptr;
    const archunpack_status opened = archunpack_open(bytes.data(), bytes.size(), asked, &archive, nullptr);
    if (opened == ARCHUNPACK_OUT_OF_MEMORY) return 0;
    if (asked == ARCHUNPACK_ANY_KIND && choice.end != ARCHUNPACK_CHOSE_ONE) {
        FUZZ_CHECK(opened == ARCHUNPACK_KIND_UNCLEAR && archive == nullptr);
        return 0;
    }
    FUZZ_CHECK(opened == ARCHUNPACK_OK);
    archunpack_about about{};
    FUZZ_CHECK(archunpack_about_of(archive, &about, nullptr) == ARCHUNPACK_OK);
    FUZZ_CHECK(about.kind == (asked == ARCHUNPACK_ANY_KIND ? choice.kind : asked));
    if (((choice.clean >> about.kind) & 1u) != 0)
        FUZZ_CHECK(about.end == ARCHUNPACK_END_CLEAN && about.members > 0);

    const std::vector<Member> members = members_of(archive, std::min(about.members, members_most));
    check_views(archive, members, about);
    check_find(archive, members);
    check_regions(archive, members, about);
    check_extracts(archive, members, about, seed);
    if (about.members <= members_most) {
        std::uint64_t files = 0;
        for (const Member& m : members)
            files += m.data.size();
        const bool packed = fuzz::info_of(about.kind).packed != 0;
        if (!packed || about.data_size <= packed_most) check_update(archive, about, members, seed);
        if (about.end != ARCHUNPACK_END_DAMAGED && (packed ? about.data_size : files) <= packed_most)
            check_build(about, members);
    }
    archunpack_close(archive);
    // Nothing written outside the folders asked for.
    fuzz::check_and_clear_scratch(fuzz::tool_scratch());
    return 0;
}
