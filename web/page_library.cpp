// What the page asks the library, as one JSON text for the worker to hand
// on: which kinds read an archive cleanly (archunpack_kinds_of) and how each
// kind's walk ends, so the page says so without running three programs and
// reading their lines. The programs still run for what the page shows as
// theirs: their lines and the files they write.
#include <archunpack.h>

#include "archive/kinds.hpp"
#include "archive/put_back.hpp"
#include "archive/song_image.hpp"
#include "common/charset/charset.hpp"

#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A kind that does not read cleanly is walked for its details only while
// that is quick: a big file of no kind gets its answer at once.
constexpr std::size_t detail_limit = std::size_t{16} << 20;

const char* end_name(archunpack_end end) {
    switch (end) {
    case ARCHUNPACK_END_CLEAN:
        return "clean";
    case ARCHUNPACK_END_DAMAGED:
        return "damaged";
    case ARCHUNPACK_END_PAST_DATA:
        return "past-data";
    }
    return "damaged";
}

// `text` inside a JSON string.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            out += code;
            continue;
        }
        out += c;
    }
    return out;
}

std::vector<unsigned char> file_bytes(const char* path) {
    std::vector<unsigned char> bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        unsigned char piece[1 << 16];
        for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
            bytes.insert(bytes.end(), piece, piece + got);
        std::fclose(file);
    }
    return bytes;
}

} // namespace

// {"kinds": [{"kind": "cobalt", "clean": true, "walked": true, "members": 3,
// "end": "clean", "cutShort": false}, ...]} for the archive at `path`, or
// {"error": "..."}. The text lives until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_look(const char* path) {
    static std::string json;
    archunpack_error error{};
    const std::vector<unsigned char> bytes = file_bytes(path);
    unsigned clean = 0;
    if (archunpack_kinds_of(bytes.data(), bytes.size(), &clean, &error) != ARCHUNPACK_OK) {
        json = std::string("{\"error\": \"") + escaped(error.message) + "\"}";
        return json.c_str();
    }
    const struct {
        const char* name;
        archunpack_kind kind;
    } kinds[] = {{"cobalt", ARCHUNPACK_COBALT}, {"tundra", ARCHUNPACK_TUNDRA}, {"holm", ARCHUNPACK_CHUNK}};
    json = "{\"kinds\": [";
    for (const auto& k : kinds) {
        const bool is_clean = (clean >> static_cast<unsigned>(k.kind)) & 1u;
        if (&k != kinds) json += ", ";
        json += std::string("{\"kind\": \"") + k.name + "\", \"clean\": " + (is_clean ? "true" : "false");
        archunpack_archive* archive = nullptr;
        archunpack_about about{};
        if ((is_clean || bytes.size() <= detail_limit) &&
            archunpack_open(bytes.data(), bytes.size(), k.kind, &archive, &error) == ARCHUNPACK_OK &&
            archunpack_about_of(archive, &about, nullptr) == ARCHUNPACK_OK) {
            json += ", \"walked\": true, \"members\": " + std::to_string(about.members) + ", \"end\": \"" +
                    end_name(about.end) + "\", \"cutShort\": " + (about.cut_short ? "true" : "false");
        } else {
            json += ", \"walked\": false";
        }
        archunpack_close(archive);
        json += "}";
    }
    json += "]}";
    return json.c_str();
}

namespace {

const char* role_name(archunpack_region_role role) {
    switch (role) {
    case ARCHUNPACK_REGION_DIRECTORY:
        return "directory";
    case ARCHUNPACK_REGION_BODY:
        return "body";
    case ARCHUNPACK_REGION_UNCOVERED:
        return "uncovered";
    case ARCHUNPACK_REGION_PAST_DATA:
        return "past-data";
    }
    return "uncovered";
}

// The picture draws this many members at most; the rest are counted.
constexpr std::size_t drawn_members = 20000;

} // namespace

// The layout of the archive at `path` read as `kind` (1 TUNDRA, 2 TUNDRA
// unpacked, 3 COBALT, 4 chunks), for the page's picture and its table, with
// TUNDRA names as the page's tundraunpack -O `charset` writes them (empty:
// the plain rule): {"end": ...,
// "archiveSize": n, "dataSize": n, "members": [{"name", "offset", "size",
// "pastData", "stored", "number"}...], "memberCount": n, "regions": [{"start", "end", "role",
// "member"}...]}, or {"error": "..."}. The text lives until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_layout(const char* path, int kind, const char* charset) {
    static std::string json;
    archunpack_error error{};
    archunpack_archive* archive = nullptr;
    if (archunpack_open_file(path, static_cast<archunpack_kind>(kind), &archive, &error) != ARCHUNPACK_OK) {
        json = std::string("{\"error\": \"") + escaped(error.message) + "\"}";
        return json.c_str();
    }
    archunpack_about about{};
    archunpack_about_of(archive, &about, nullptr);
    const std::optional<std::string> known = *charset ? charset_of(charset) : std::nullopt;
    const TundraNames names = tundra_names_in(known.value_or(""));
    std::size_t count = 0;
    archunpack_regions(archive, nullptr, 0, &count, nullptr);
    std::vector<archunpack_region> regions(count);
    archunpack_regions(archive, regions.data(), regions.size(), &count, nullptr);
    std::FILE* file = std::fopen(path, "rb");
    long archive_size = 0;
    if (file && std::fseek(file, 0, SEEK_END) == 0) archive_size = std::ftell(file);
    if (file) std::fclose(file);
    json = std::string("{\"end\": \"") + end_name(about.end) +
           "\", \"archiveSize\": " + std::to_string(archive_size) +
           ", \"dataSize\": " + std::to_string(about.data_size) +
           ", \"memberCount\": " + std::to_string(about.members) + ", \"members\": [";
    for (std::size_t k = 0; k < about.members && k < drawn_members; ++k) {
        archunpack_member m{};
        archunpack_member_at(archive, k, &m, nullptr);
        if (k > 0) json += ", ";
        const std::string name =
            m.name_bytes && names.namer ? names.namer({m.name_bytes, m.name_size}) : std::string(m.name);
        json += std::string("{\"name\": \"") + escaped(name) + "\", \"offset\": " + std::to_string(m.offset) +
                ", \"size\": " + std::to_string(m.size) + ", \"pastData\": " + std::to_string(m.past_data) +
                ", \"stored\": " + std::to_string(m.stored) + ", \"number\": " + std::to_string(m.number) +
                "}";
    }
    json += "], \"regions\": [";
    for (std::size_t k = 0; k < regions.size(); ++k) {
        const archunpack_region& r = regions[k];
        if (k > 0) json += ", ";
        json += "{\"start\": " + std::to_string(r.start) + ", \"end\": " + std::to_string(r.end) +
                ", \"role\": \"" + role_name(r.role) + "\", \"member\": " + std::to_string(r.member) + "}";
    }
    json += "]}";
    archunpack_close(archive);
    return json.c_str();
}

namespace {

const char* reason_name(RefusalReason reason) {
    switch (reason) {
    case RefusalReason::bad_name:
        return "bad-name";
    case RefusalReason::bad_member:
        return "bad-member";
    case RefusalReason::too_big:
        return "too-big";
    case RefusalReason::damaged:
        return "damaged";
    case RefusalReason::no_such_member:
        return "no-such-member";
    case RefusalReason::cant_update:
        return "cant-update";
    case RefusalReason::cant_read:
        return "cant-read";
    }
    return "cant-update";
}

// The library's number for a kind as the core's row, by the word both give it.
const KindRow& row_of(int kind) {
    archunpack_kind_info info{};
    if (archunpack_kind_about(static_cast<archunpack_kind>(kind), &info, nullptr) == ARCHUNPACK_OK)
        if (const KindRow* row = kind_row_named(info.word)) return *row;
    return *kind_rows().front();
}

std::string refusal_json(const std::optional<Refusal>& refusal) {
    if (!refusal) return "{\"refused\": false}";
    const std::string file = refusal->file == refusal_names_archive ? "null" : std::to_string(refusal->file);
    return std::string("{\"refused\": true, \"reason\": \"") + reason_name(refusal->reason) +
           "\", \"file\": " + file + ", \"why\": \"" + escaped(refusal->why) + "\"}";
}

// What would refuse the update or build the page is about to run its packer
// for, before it runs: the same rules in the same order, as the core's
// values, so the page can say which file each is about without reading the
// packer's lines.
std::optional<Refusal> check(const KindRow& row, bool update, const std::string& archive_name,
                             const std::vector<FileBytes>& files, const TundraNames& names,
                             const std::optional<std::vector<std::uint16_t>>& numbers) {
    if (!update) {
        std::vector<std::uint8_t> image;
        return build_from_files(row.kind, files, numbers, names, image);
    }
    UpdateFiles given;
    if (std::optional<Refusal> refusal = gather_update_files(row.kind, files, given)) return refusal;
    const std::vector<unsigned char> archive = file_bytes("/check/archive");
    if (std::optional<Refusal> refusal = other_kind_refusal(archive, row.kind)) return refusal;
    SongImage image;
    std::span<const std::uint8_t> source = archive;
    std::size_t data_size = archive.size();
    if (row.packed) {
        if (!decode_to_song_image(archive, image)) throw std::bad_alloc();
        source = {image.bytes.get(), image.size};
        data_size = image.data_size;
    }
    std::vector<std::uint8_t> updated;
    return update_with_files(row.kind, source, data_size, given, names, archive_name, updated);
}

} // namespace

// An update (`update` 1: of /check/archive, named `archive_name` in words)
// or a build of `kind` (as page_layout's) from the files /check/0,
// /check/1, ..., whose names stand in /check/names, each ended by a NUL;
// TUNDRA names in `charset` as the page's packer takes them (-O); COBALT's
// `numbers` "N,N,..." as the page has read them, or empty. {"refused":
// false}, {"refused": true, "reason": "bad-name", "file": 2 or null for the
// archive, "why": the packers' words}, or {"error": "..."}.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_check(int kind, int update, const char* archive_name,
                                                       const char* charset, const char* numbers) {
    static std::string json;
    try {
        const std::vector<unsigned char> listed = file_bytes("/check/names");
        std::vector<std::string> shown;
        for (std::size_t at = 0; at < listed.size();) {
            std::size_t end = at;
            while (end < listed.size() && listed[end] != 0)
                ++end;
            shown.emplace_back(listed.begin() + static_cast<std::ptrdiff_t>(at),
                               listed.begin() + static_cast<std::ptrdiff_t>(end));
            at = end + 1;
        }
        std::vector<std::vector<unsigned char>> contents(shown.size());
        std::vector<FileBytes> files;
        const bool named = *charset != 0;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            contents[k] = file_bytes(("/check/" + std::to_string(k)).c_str());
            files.push_back(
                {shown[k], shown[k], named ? std::optional(shown[k]) : std::nullopt, contents[k]});
        }
        std::optional<std::vector<std::uint16_t>> chosen;
        if (*numbers) {
            chosen.emplace();
            if (const std::optional<std::string> why = read_cobalt_numbers(numbers, *chosen)) {
                json = "{\"error\": \"the numbers: " + escaped(*why) + "\"}";
                return json.c_str();
            }
        }
        if (chosen && chosen->size() != files.size()) {
            json = "{\"error\": \"a number for each file\"}";
            return json.c_str();
        }
        const std::optional<std::string> known = named ? charset_of(charset) : std::nullopt;
        const KindRow& row = row_of(kind);
        json = refusal_json(check(row, update != 0, archive_name, files,
                                  row.names_in ? row.names_in(known.value_or("")) : TundraNames{}, chosen));
    } catch (const std::bad_alloc&) {
        json = "{\"error\": \"out of memory\"}";
    }
    return json.c_str();
}
