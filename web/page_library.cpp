// What the page asks the library, as one JSON text for the worker to hand
// on: the kinds as the library names them, which read an archive cleanly and
// which one the choice takes (archunpack_choose), how each kind's walk ends
// in the library's words, an archive's layout, and the last refusal of a
// packer run, from the packer frame. The programs still run for what the
// page shows as theirs: their lines and the files they write. The archive
// last looked at stays open as the kind chosen, so that its layout after an
// extraction is a question to that handle, not a second decode.
#include <archunpack.h>

#include "archive/kinds.hpp"
#include "archive/listing.hpp"
#include "common/charset/charset.hpp"
#include "common/json_writer.hpp"
#include "frame/packer.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
// Built natively for the fuzzer, which calls these itself: nothing need keep them.
#define EMSCRIPTEN_KEEPALIVE
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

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

namespace {

const char* choice_name(archunpack_choice_end end) {
    switch (end) {
    case ARCHUNPACK_CHOSE_ONE:
        return "one";
    case ARCHUNPACK_CHOSE_NONE:
        return "none";
    case ARCHUNPACK_CHOSE_MORE_THAN_ONE:
        return "more-than-one";
    }
    return "none";
}

// A kind's names as the library gives them, as fields of the object open in `json`.
void kind_fields(JsonWriter& json, int number, const archunpack_kind_info& info) {
    json.key("kind").string(std::string_view(info.word));
    json.key("number").number(std::int64_t{number});
    json.key("words").string(std::string_view(info.words));
    json.key("extractor").string(std::string_view(info.extractor));
    json.key("packer").string(std::string_view(info.packer));
    json.key("raw").boolean(info.raw != 0);
    json.key("packed").boolean(info.packed != 0);
    json.key("named").boolean(info.named != 0);
    json.key("numbered").boolean(info.numbered != 0);
    json.key("signatureSize").number(std::uint64_t{info.head_size});
}

// The error object every call answers with when the library refuses.
std::string error_json(const char* message) {
    JsonWriter json;
    json.begin_object(true).key("error").string(std::string_view(message)).end_object();
    return json.take();
}

// The archive held open for its layout, and its kind. An archive past
// hold_limit is let go once laid out: its image is five times its size, and
// the programs' own instance needs the memory.
constexpr std::size_t hold_limit = std::size_t{64} << 20;
archunpack_archive* held = nullptr;
archunpack_kind held_kind = ARCHUNPACK_ANY_KIND;
std::uint64_t held_size = 0; // the file's bytes

void release_held() {
    archunpack_close(held);
    held = nullptr;
    held_kind = ARCHUNPACK_ANY_KIND;
}

void hold(archunpack_archive* archive, archunpack_kind kind, std::size_t size) {
    release_held();
    if (size > hold_limit) {
        archunpack_close(archive);
        return;
    }
    held = archive;
    held_kind = kind;
    held_size = size;
}

} // namespace

// The kinds as the library names them, in its order: [{"kind": "tundra",
// "number": 1, "words": "a TUNDRA archive", "extractor": "tundraunpack",
// "packer": "tundrapack", "raw": false, "packed": true, "named": true,
// "numbered": false, "signatureSize": 7}, ...]. The text lives as long as the instance.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_kinds() {
    static std::string text;
    JsonWriter json;
    json.begin_array(true);
    archunpack_kind_info info{};
    for (int number = 1;
         archunpack_kind_about(static_cast<archunpack_kind>(number), &info, nullptr) == ARCHUNPACK_OK;
         ++number) {
        json.begin_object();
        kind_fields(json, number, info);
        json.end_object();
    }
    json.end_array();
    text = json.take();
    return text.c_str();
}

// Every kind the library knows, as its rows name them, how each reads the
// archive at `path` (one decode for all) and what the one choice of a kind
// makes of it: {"kinds": [{"kind":
// "tundra-unpacked", "number": 2, "words": "an unpacked TUNDRA archive",
// "extractor": "tundraunpack", "packer": "tundrapack", "raw": true, "named":
// true, "numbered": false, "clean": false, "verdict": "no
// member", "members": 0, "end": "clean", "cutShort": false}, ...],
// "choice": {"end": "one", "none" or "more-than-one", "kind": "cobalt" or
// null, "candidates": ["tundra", "cobalt"]}}, or {"error": "..."}. The text
// lives until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_look(const char* path) {
    static std::string text;
    archunpack_error error{};
    release_held();
    const std::vector<unsigned char> bytes = file_bytes(path);
    // Every kind's reading and the choice, from one decode of a packed file.
    const FileReading reading = read_every_kind(bytes);
    if (reading.choice.end == KindChoiceEnd::out_of_memory) {
        text = error_json("out of memory");
        return text.c_str();
    }
    const archunpack_choice choice{
        .end = reading.choice.end == KindChoiceEnd::one             ? ARCHUNPACK_CHOSE_ONE
               : reading.choice.end == KindChoiceEnd::more_than_one ? ARCHUNPACK_CHOSE_MORE_THAN_ONE
                                                                    : ARCHUNPACK_CHOSE_NONE,
        .kind = reading.choice.end == KindChoiceEnd::one
                    ? static_cast<archunpack_kind>(static_cast<int>(reading.choice.kind) + 1)
                    : ARCHUNPACK_ANY_KIND,
        .clean = reading.choice.clean << 1,
        .candidates = reading.choice.counted << 1};
    JsonWriter json;
    json.begin_object(true).key("kinds").begin_array();
    std::vector<std::string> candidates;
    std::optional<std::string> chosen;
    archunpack_kind_info info{};
    for (int number = 1;
         archunpack_kind_about(static_cast<archunpack_kind>(number), &info, nullptr) == ARCHUNPACK_OK;
         ++number) {
        const auto kind = static_cast<archunpack_kind>(number);
        const KindReading& read = reading.kinds[static_cast<std::size_t>(number - 1)];
        if ((choice.candidates >> number) & 1u) candidates.emplace_back(info.word);
        if (choice.end == ARCHUNPACK_CHOSE_ONE && choice.kind == kind) chosen = info.word;
        json.begin_object();
        kind_fields(json, number, info);
        json.key("clean").boolean(read.clean());
        json.key("verdict").string(read.verdict());
        json.key("members").number(std::uint64_t{read.members});
        json.key("end").string(std::string_view(read.walk == WalkEnd::damaged      ? "damaged"
                                                : read.past_data || read.cut_short ? "past-data"
                                                                                   : "clean"));
        json.key("cutShort").boolean(read.cut_short);
        json.end_object();
    }
    // The archive of the kind chosen is held open for its layout after the extraction.
    archunpack_archive* archive = nullptr;
    if (choice.end == ARCHUNPACK_CHOSE_ONE &&
        archunpack_open(bytes.data(), bytes.size(), choice.kind, &archive, &error) == ARCHUNPACK_OK)
        hold(archive, choice.kind, bytes.size());
    json.end_array();
    json.key("choice").begin_object();
    json.key("end").string(std::string_view(choice_name(choice.end)));
    json.key("kind");
    if (chosen)
        json.string(*chosen);
    else
        json.null();
    json.key("candidates").begin_array();
    for (const std::string& candidate : candidates)
        json.string(candidate);
    json.end_array().end_object().end_object();
    text = json.take();
    return text.c_str();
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

// The numbers of the last layout, for the worker to read straight from
// memory: a table of doubles (exact to 2^53), each member's and each
// region's fields in the order the layout's JSON names them.
std::vector<double> layout_numbers;

} // namespace

// The kind of the archive held open (the one page_look chose, or the last
// laid out), or 0 for none.
extern "C" EMSCRIPTEN_KEEPALIVE int page_held() {
    return static_cast<int>(held_kind);
}

// Where the numbers of the last page_layout start; page_layout's JSON says how many.
extern "C" EMSCRIPTEN_KEEPALIVE const double* page_layout_numbers() {
    return layout_numbers.data();
}

// The layout of an archive read as `kind` (1 TUNDRA, 2 TUNDRA unpacked, 3
// COBALT, 4 chunks), for the page's picture: the one held when it is of
// that kind and `path` is empty, else the file at `path`, which is held in
// its place. TUNDRA names as the page's tundraunpack -O `charset` writes
// them (empty: the plain rule). {"end": ..., "archiveSize": n, "dataSize":
// n, "memberCount": n, "names": [...], "memberFields": ["offset", "size",
// "pastData", "stored", "number", "packedStart", "packedEnd"], "regionCount": n,
// "regionFields": ["start", "end", "role", "member"], "roles": ["directory",
// "body", "uncovered", "past-data"]}, or {"error": "..."}; the numbers, from
// page_layout_numbers: each member's fields, then each region's (its role
// an index into "roles"). The text lives until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_layout(const char* path, int kind, const char* charset) {
    static std::string text;
    const auto asked = static_cast<archunpack_kind>(kind);
    if (*path || !held || held_kind != asked) {
        archunpack_error error{};
        archunpack_archive* archive = nullptr;
        release_held();
        if (archunpack_open_file(path, asked, &archive, &error) != ARCHUNPACK_OK) {
            text = error_json(error.message);
            return text.c_str();
        }
        std::FILE* file = std::fopen(path, "rb");
        long size = 0;
        if (file && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
        if (file) std::fclose(file);
        held = archive;
        held_size = static_cast<std::uint64_t>(size);
    }
    archunpack_about about{};
    archunpack_about_of(held, &about, nullptr);
    held_kind = about.kind;
    const std::optional<std::string> known = *charset ? charset_of(charset) : std::nullopt;
    const TundraNames names = tundra_names_in(known.value_or(""));
    std::size_t count = 0;
    archunpack_regions(held, nullptr, 0, &count, nullptr);
    std::vector<archunpack_region> regions(count);
    archunpack_regions(held, regions.data(), regions.size(), &count, nullptr);
    constexpr std::size_t member_fields = 7;
    constexpr std::size_t region_fields = 4;
    layout_numbers.clear();
    layout_numbers.reserve(member_fields * about.members + region_fields * regions.size());
    JsonWriter json;
    json.begin_object(true);
    json.key("end").string(std::string_view(end_name(about.end)));
    json.key("archiveSize").number(held_size);
    json.key("dataSize").number(std::uint64_t{about.data_size});
    json.key("memberCount").number(std::uint64_t{about.members});
    json.key("names").begin_array();
    for (std::size_t k = 0; k < about.members; ++k) {
        archunpack_member m{};
        archunpack_member_at(held, k, &m, nullptr);
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        archunpack_member_span(held, k, &start, &end, nullptr);
        json.string(m.name_bytes && names.namer ? names.namer({m.name_bytes, m.name_size})
                                                : std::string(m.name));
        for (const double field :
             {static_cast<double>(m.offset), static_cast<double>(m.size), static_cast<double>(m.past_data),
              static_cast<double>(m.stored), static_cast<double>(m.number), static_cast<double>(start),
              static_cast<double>(end)})
            layout_numbers.push_back(field);
    }
    json.end_array();
    json.key("memberFields").begin_array();
    for (const char* field : {"offset", "size", "pastData", "stored", "number", "packedStart", "packedEnd"})
        json.string(std::string_view(field));
    json.end_array();
    json.key("regionCount").number(std::uint64_t{regions.size()});
    json.key("regionFields").begin_array();
    for (const char* field : {"start", "end", "role", "member"})
        json.string(std::string_view(field));
    json.end_array();
    json.key("roles").begin_array();
    for (const archunpack_region_role role : {ARCHUNPACK_REGION_DIRECTORY, ARCHUNPACK_REGION_BODY,
                                              ARCHUNPACK_REGION_UNCOVERED, ARCHUNPACK_REGION_PAST_DATA})
        json.string(std::string_view(role_name(role)));
    json.end_array().end_object();
    for (const archunpack_region& r : regions)
        for (const double field : {static_cast<double>(r.start), static_cast<double>(r.end),
                                   static_cast<double>(r.role), static_cast<double>(r.member)})
            layout_numbers.push_back(field);
    if (held_size > hold_limit) release_held();
    text = json.take();
    return text.c_str();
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

// The last refusal of the packer this instance ran, from the frame.
std::string last_refusal = "null";

const bool listening = [] {
    listen_for_pack_refusals([](const PackRefusal& refusal) {
        JsonWriter json;
        json.begin_object(true).key("reason");
        if (refusal.reason)
            json.string(std::string_view(reason_name(*refusal.reason)));
        else
            json.null();
        json.key("file");
        if (refusal.file)
            json.number(std::uint64_t{*refusal.file});
        else
            json.null();
        json.key("what").string(refusal.what).key("why").string(refusal.why).end_object();
        last_refusal = json.take();
    });
    return true;
}();

} // namespace

// What refused the packer run last in this instance, as the frame holds it:
// {"reason": "bad-name" or null where no rule of the core's refused,
// "file": its place among the files or null (the archive, an option),
// "what": what the message names, "why": the packer's words}; null when
// nothing was refused.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_refusal() {
    return last_refusal.c_str();
}
