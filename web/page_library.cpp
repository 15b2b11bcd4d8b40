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
