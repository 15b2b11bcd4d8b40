// What the page asks the library, as one JSON text for the worker to hand
// on: which kinds read an archive cleanly (archunpack_kinds_of) and how each
// kind's walk ends, so the page says so without running three programs and
// reading their lines. The programs still run for what the page shows as
// theirs: their lines and the files they write.
#include <archunpack.h>

#include <emscripten/emscripten.h>

#include <cstdio>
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

std::string escaped(const char* text) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        if (static_cast<unsigned char>(*c) < 0x20) continue;
        out += *c;
    }
    return out;
}

} // namespace

// {"kinds": [{"kind": "cobalt", "clean": true, "walked": true, "members": 3,
// "end": "clean", "cutShort": false}, ...]} for the archive at `path`, or
// {"error": "..."}. The text lives until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_look(const char* path) {
    static std::string json;
    archunpack_error error{};
    std::FILE* file = std::fopen(path, "rb");
    std::vector<unsigned char> bytes;
    if (file) {
        unsigned char piece[1 << 16];
        for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
            bytes.insert(bytes.end(), piece, piece + got);
        std::fclose(file);
    }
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
// unpacked, 3 COBALT, 4 chunks), for the page's picture: {"end": ...,
// "archiveSize": n, "dataSize": n, "members": [{"name", "offset", "size",
// "pastData", "stored", "number"}...], "memberCount": n, "regions": [{"start", "end", "role",
// "member"}...]}, or {"error": "..."}. The text lives until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_layout(const char* path, int kind) {
    static std::string json;
    archunpack_error error{};
    archunpack_archive* archive = nullptr;
    if (archunpack_open_file(path, static_cast<archunpack_kind>(kind), &archive, &error) != ARCHUNPACK_OK) {
        json = std::string("{\"error\": \"") + escaped(error.message) + "\"}";
        return json.c_str();
    }
    archunpack_about about{};
    archunpack_about_of(archive, &about, nullptr);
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
        json +=
            std::string("{\"name\": \"") + escaped(m.name) + "\", \"offset\": " + std::to_string(m.offset) +
            ", \"size\": " + std::to_string(m.size) + ", \"pastData\": " + std::to_string(m.past_data) +
            ", \"stored\": " + std::to_string(m.stored) + ", \"number\": " + std::to_string(m.number) + "}";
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
