// The page's native half (web/page_library.cpp) on any file, as the page's
// worker asks it: page_look, then page_layout as one kind (the first byte:
// 0 the choice, 1 to 4 a kind, 5 no kind) with a -O character set (the
// second: none, CP932, one the host lacks); the rest is the file. Every
// answer must be one valid JSON text, parsed here by a strict reader, and
// must say what the library says of the same file: the kinds that read it
// cleanly, the choice, each kind's verdict and walk; the layout's members
// and regions, field by field. A readable file is never an error, unless
// the kind asked for is none or the choice finds no one kind.
#include "archive/song_archive.hpp"
#include "common/charset/charset.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/kind_info.hpp"

#include "tests/support/bytes.hpp"

#include <archunpack.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// These calls share state inside the page library, so their order matters here: page_held is asked
// after page_look, an empty path asks page_layout for the held archive, and page_layout_numbers is
// read after the last page_layout.
extern "C" const char* page_kinds();
extern "C" const char* page_look(const char* path);
extern "C" const char* page_layout(const char* path, int kind, const char* charset);
extern "C" const double* page_layout_numbers();
extern "C" int page_held();
extern "C" const char* page_refusal();

namespace {

// One parsed JSON value. In an object, keys[i] names items[i], so both vectors must grow together.
// Numbers stay as written, so a check against std::to_string is exact: 1.0 or 1e0 would not pass
// for 1, and a 64-bit size is not rounded through a double.
struct Json {
    enum class Type { null, boolean, number, string, array, object } type = Type::null;
    bool truth = false;
    std::string text;              // a string's value, a number as written
    std::vector<Json> items;       // an array's, or an object's values
    std::vector<std::string> keys; // an object's, one a value

    // A key that is not there stops the run, so an answer lacking a field fails at the lookup.
    // Were a key given twice, the first value would be found.
    const Json& operator[](std::string_view key) const {
        FUZZ_CHECK(type == Type::object);
        const auto found = std::find(keys.begin(), keys.end(), key);
        FUZZ_CHECK(found != keys.end());
        return items[static_cast<std::size_t>(found - keys.begin())];
    }
    // Unlike operator[], this answers false for a value that is not an object, so it can ask about
    // an optional key.
    bool has(std::string_view key) const {
        return type == Type::object && std::find(keys.begin(), keys.end(), key) != keys.end();
    }
    // The typed readers stop the run on another type, so a number sent as a string fails even when
    // its digits are right.
    const std::string& string() const {
        FUZZ_CHECK(type == Type::string);
        return text;
    }
    bool boolean() const {
        FUZZ_CHECK(type == Type::boolean);
        return truth;
    }
    const std::string& number() const {
        FUZZ_CHECK(type == Type::number);
        return text;
    }
    const std::vector<Json>& array() const {
        FUZZ_CHECK(type == Type::array);
        return items;
    }
};

// JSON as RFC 8259 writes it, and nothing more: no trailing commas, no
// control bytes in strings, numbers without leading zeros. A mistake stops
// the run where it is found.
class JsonReader {
  public:
    // Keeps a view, not a copy: the text must outlive the reader. The Json values it returns own
    // their strings.
    explicit JsonReader(std::string_view text) : text_(text) {}

    // Reads one value and then demands the end of the text, so a second value or stray bytes after
    // the first fail.
    Json whole() {
        Json value = read(0);
        space();
        FUZZ_CHECK(at_ == text_.size());
        return value;
    }

  private:
    // Bounds the recursion of read. The outermost value is at depth 0 and the deepest allowed at
    // 15; a value at depth 16 stops the run instead of using up the stack.
    static constexpr int deepest = 16;

    // Gives NUL at the end of the text. No JSON token begins with NUL, so a text cut off falls
    // through to a check that fails, with no read past the end.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    char take() {
        FUZZ_CHECK(at_ < text_.size());
        return text_[at_++];
    }
    void expect(char c) { FUZZ_CHECK(take() == c); }
    void space() {
        while (at_ < text_.size() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at_;
    }
    // substr is cut at the end of the text, so a partial "tru" compares unequal. What follows the
    // word is left to the caller: in "truex" the x is neither a comma, a closing bracket nor the
    // end.
    void word(std::string_view w) {
        FUZZ_CHECK(text_.substr(at_, w.size()) == w);
        at_ += w.size();
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Skips the space before a value but not after it; each caller skips that before it looks for
    // a comma, a bracket or the end.
    Json read(int depth) {
        FUZZ_CHECK(depth < deepest);
        space();
        Json value;
        switch (peek()) {
        case '{':
            value.type = Json::Type::object;
            ++at_;
            space();
            if (peek() == '}') {
                ++at_;
                return value;
            }
            while (true) {
                space();
                // This is also what refuses a trailing comma: after the comma in {"a":1,} the loop
                // comes back here and finds the brace instead of a quote.
                FUZZ_CHECK(peek() == '"');
                std::string key = string();
                space();
                expect(':');
                value.keys.push_back(std::move(key));
                value.items.push_back(read(depth + 1));
                space();
                if (take() == '}') return value;
                // take has already moved past the byte, so the one just compared with the brace is
                // at at_ - 1.
                FUZZ_CHECK(text_[at_ - 1] == ',');
            }
        case '[':
            value.type = Json::Type::array;
            ++at_;
            space();
            if (peek() == ']') {
                ++at_;
                return value;
            }
            while (true) {
                // In [1,] the bracket after the comma reaches read, which takes it for a number
                // and fails there for want of a digit.
                value.items.push_back(read(depth + 1));
                space();
                if (take() == ']') return value;
                FUZZ_CHECK(text_[at_ - 1] == ',');
            }
        case '"':
            value.type = Json::Type::string;
            value.text = string();
            return value;
        case 't':
            word("true");
            value.type = Json::Type::boolean;
            value.truth = true;
            return value;
        case 'f':
            word("false");
            value.type = Json::Type::boolean;
            return value;
        case 'n':
            word("null");
            return value;
        // Whatever begins no other value is tried as a number, so an unknown letter, a stray
        // bracket or the end of the text fails at number's first digit check.
        default:
            value.type = Json::Type::number;
            value.text = number();
            return value;
        }
    }

    std::string number() {
        const std::size_t start = at_;
        if (peek() == '-') ++at_;
        FUZZ_CHECK(digit(peek()));
        // After a leading 0 no more digits are taken. In 012 the number ends as 0 and the caller
        // then meets 1 where a comma, a bracket or the end must be.
        if (take() != '0')
            while (digit(peek()))
                ++at_;
        if (peek() == '.') {
            ++at_;
            FUZZ_CHECK(digit(peek()));
            while (digit(peek()))
                ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            FUZZ_CHECK(digit(peek()));
            while (digit(peek()))
                ++at_;
        }
        return std::string(text_.substr(start, at_ - start));
    }

    // A string's value, its escapes undone (\u as UTF-8).
    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            const char c = take();
            // The cast matters where char is signed: a UTF-8 byte such as 0xE3 would be negative
            // and pass for a control byte.
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = take();
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            // The two strings run in parallel: n is at index 5 of simple, and index 5 of meant is
            // the line feed.
            if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
                out += meant[k];
                continue;
            }
            FUZZ_CHECK(e == 'u');
            unsigned point = 0;
            for (int k = 0; k < 4; ++k) {
                const char h = take();
                FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(h)));
                // Setting bit 0x20 turns A to F into lower case, so one subtraction serves both: C
                // becomes c, and c - a + 10 is 12.
                point = point * 16 + static_cast<unsigned>(digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            // The writer escapes control bytes, and as \udcXX each byte that is not UTF-8.
            FUZZ_CHECK(point < 0x80 || (point >= 0xDC80 && point <= 0xDCFF));
            out += static_cast<char>(point < 0x80 ? point : point - 0xDC00);
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Everything is copied out of the answer here, so the result does not depend on the library's
// buffer when a later page call is made.
Json parsed(const char* answer) {
    FUZZ_CHECK(answer != nullptr);
    return JsonReader(answer).whole();
}

// Any end other than clean or damaged is given as past-data, so a new value in the enum needs a
// word of its own here.
const char* end_word(archunpack_end end) {
    return end == ARCHUNPACK_END_CLEAN ? "clean" : end == ARCHUNPACK_END_DAMAGED ? "damaged" : "past-data";
}

using Archive = std::unique_ptr<archunpack_archive, decltype(&archunpack_close)>;

// A refused open gives an empty Archive, on which unique_ptr does not call archunpack_close. The
// callers demand a non-empty one, so opening the bytes as any of the four kinds must succeed, even
// a kind that doesn't read them cleanly.
Archive opened(std::span<const std::uint8_t> bytes, archunpack_kind kind) {
    archunpack_archive* archive = nullptr;
    if (archunpack_open(bytes.data(), bytes.size(), kind, &archive, nullptr) != ARCHUNPACK_OK)
        archive = nullptr;
    return Archive(archive, archunpack_close);
}

void check_kinds_once() {
    // The static's initializer runs once a process, on the first input that gets here, and later
    // inputs skip it. The list is in order of kind number, so element k is kind k + 1.
    static const bool checked = [] {
        const Json kinds = parsed(page_kinds());
        FUZZ_CHECK(kinds.array().size() == 4);
        for (std::size_t k = 0; k < 4; ++k) {
            const Json& kind = kinds.array()[k];
            FUZZ_CHECK(kind["number"].number() == std::to_string(k + 1));
            FUZZ_CHECK(kind["kind"].string() == fuzz::info_of(static_cast<int>(k + 1)).word);
        }
        // Natively no packer has run: nothing was refused.
        FUZZ_CHECK(parsed(page_refusal()).type == Json::Type::null);
        return true;
    }();
    FUZZ_CHECK(checked);
}

// The file at path must hold exactly these bytes, and choice must be the library's for them, since
// the page's answer is compared with both.
void check_look(const std::string& path, std::span<const std::uint8_t> bytes,
                const archunpack_choice& choice) {
    const Json look = parsed(page_look(path.c_str()));
    FUZZ_CHECK(!look.has("error"));
    const std::vector<Json>& kinds = look["kinds"].array();
    FUZZ_CHECK(kinds.size() == 4);
    for (int k = 1; k <= 4; ++k) {
        const Json& kind = kinds[static_cast<std::size_t>(k - 1)];
        FUZZ_CHECK(kind["kind"].string() == fuzz::info_of(k).word &&
                   kind["number"].number() == std::to_string(k));
        // Kind k is bit k of the mask, not bit k - 1: a clean of 18, binary 10010, means kinds 1
        // and 4.
        FUZZ_CHECK(kind["clean"].boolean() == (((choice.clean >> k) & 1u) != 0));
        char verdict[256];
        FUZZ_CHECK(archunpack_verdict(bytes.data(), bytes.size(), static_cast<archunpack_kind>(k), verdict,
                                      sizeof verdict, nullptr) == ARCHUNPACK_OK);
        FUZZ_CHECK(kind["verdict"].string() == verdict);
        const Archive archive = opened(bytes, static_cast<archunpack_kind>(k));
        FUZZ_CHECK(archive != nullptr);
        archunpack_about about{};
        FUZZ_CHECK(archunpack_about_of(archive.get(), &about, nullptr) == ARCHUNPACK_OK);
        FUZZ_CHECK(kind["members"].number() == std::to_string(about.members));
        FUZZ_CHECK(kind["end"].string() == end_word(about.end));
        FUZZ_CHECK(kind["cutShort"].boolean() == (about.cut_short != 0));
    }
    const Json& chosen = look["choice"];
    // Indexed by choice.end, so the words must stay in the order of that enum's values.
    const char* const ends[] = {"one", "none", "more-than-one"};
    FUZZ_CHECK(chosen["end"].string() == ends[choice.end]);
    if (choice.end == ARCHUNPACK_CHOSE_ONE)
        FUZZ_CHECK(chosen["kind"].string() == fuzz::info_of(choice.kind).word);
    else
        FUZZ_CHECK(chosen["kind"].type == Json::Type::null);
    const std::vector<Json>& candidates = chosen["candidates"].array();
    // The candidates are listed without gaps in rising kind order. A mask of 12, binary 1100, has
    // two bits set, so the list must be kind 2's word, then kind 3's. The index moves on inside
    // the check below, so FUZZ_CHECK must evaluate its argument exactly once.
    FUZZ_CHECK(candidates.size() == static_cast<std::size_t>(std::popcount(choice.candidates)));
    std::size_t next = 0;
    for (int k = 1; k <= 4; ++k)
        if ((choice.candidates >> k) & 1u) FUZZ_CHECK(candidates[next++].string() == fuzz::info_of(k).word);
}

// Must run after check_look on the same file, as the archive which that look left held is what the
// first check asks about.
void check_layout(const std::string& path, std::span<const std::uint8_t> bytes, int kind, const char* charset,
                  const archunpack_choice& choice) {
    // The archive the look chose is held: its layout needs no file, and is the file's.
    const int held = page_held();
    FUZZ_CHECK(held == (choice.end == ARCHUNPACK_CHOSE_ONE ? static_cast<int>(choice.kind) : 0));
    // Copied to a string because two more page_layout calls follow before it is compared. Kind 0
    // does not take this way even when the choice is the held kind, since held is then at least 1.
    const std::string from_held = held != 0 && held == kind ? page_layout("", kind, charset) : "";
    const Json layout = parsed(page_layout(path.c_str(), kind, charset));
    if (!from_held.empty()) FUZZ_CHECK(from_held == page_layout("", kind, charset));
    const bool some_kind = kind >= 1 && kind <= 4;
    // An error is due for a kind outside 0 to 4, and for kind 0 when the choice did not end in one
    // kind. The answer must then hold the error and no other key.
    if (!some_kind && !(kind == 0 && choice.end == ARCHUNPACK_CHOSE_ONE)) {
        FUZZ_CHECK(layout.keys.size() == 1 && !layout["error"].string().empty());
        return;
    }
    FUZZ_CHECK(!layout.has("error"));
    // Kind 0 gets this far only when exactly one kind was chosen, and the library is handed that 0
    // as it is, to make the choice itself.
    const Archive archive = opened(bytes, static_cast<archunpack_kind>(kind));
    FUZZ_CHECK(archive != nullptr);
    archunpack_about about{};
    FUZZ_CHECK(archunpack_about_of(archive.get(), &about, nullptr) == ARCHUNPACK_OK);
    FUZZ_CHECK(layout["end"].string() == end_word(about.end));
    FUZZ_CHECK(layout["archiveSize"].number() == std::to_string(bytes.size()));
    FUZZ_CHECK(layout["dataSize"].number() == std::to_string(about.data_size));
    FUZZ_CHECK(layout["memberCount"].number() == std::to_string(about.members));
    const std::vector<Json>& names = layout["names"].array();
    FUZZ_CHECK(names.size() == about.members);
    // The order here is the order of the numbers for each member, and must match the expected
    // array in the loop below; so must region_fields for the regions.
    const char* const member_fields[] = {"offset", "size",        "pastData", "stored",
                                         "number", "packedStart", "packedEnd"};
    const char* const region_fields[] = {"start", "end", "role", "member"};
    const char* const roles[] = {"directory", "body", "uncovered", "past-data"};
    const auto same_words = [](const Json& array, std::span<const char* const> words) {
        FUZZ_CHECK(array.array().size() == words.size());
        for (std::size_t k = 0; k < words.size(); ++k)
            FUZZ_CHECK(array.array()[k].string() == words[k]);
    };
    same_words(layout["memberFields"], member_fields);
    same_words(layout["regionFields"], region_fields);
    same_words(layout["roles"], roles);
    // One flat run of doubles with no length of its own: seven for each member, then four for each
    // region. With 3 members the regions begin at index 21. The member count checked above and the
    // region count checked below keep the walk within it.
    const double* numbers = page_layout_numbers();
    // TUNDRA names as tundraunpack -O writes them, for a set the host has.
    const std::optional<std::string> known = *charset ? charset_of(charset) : std::nullopt;
    // No charset and one the host lacks both come to an empty set here, so both must give the same
    // names.
    const TundraNames namer = tundra_names_in(known.value_or(""));
    for (std::size_t k = 0; k < names.size(); ++k) {
        archunpack_member m{};
        FUZZ_CHECK(archunpack_member_at(archive.get(), k, &m, nullptr) == ARCHUNPACK_OK);
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        FUZZ_CHECK(archunpack_member_span(archive.get(), k, &start, &end, nullptr) == ARCHUNPACK_OK);
        FUZZ_CHECK(start <= end && end <= bytes.size());
        const std::string& name = names[k].string();
        // The raw name bytes are converted when the member has them and the set gives a converter;
        // otherwise the library's own name must come through unchanged.
        FUZZ_CHECK(name == (m.name_bytes && namer.namer ? namer.namer({m.name_bytes, m.name_size}) : m.name));
        // Each name must be a single path component, with no separator of either style and no
        // control byte.
        FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](char c) {
            return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
        }));
        const double expected[] = {static_cast<double>(m.offset),    static_cast<double>(m.size),
                                   static_cast<double>(m.past_data), static_cast<double>(m.stored),
                                   static_cast<double>(m.number),    static_cast<double>(start),
                                   static_cast<double>(end)};
        // Exact equality is meant: both sides are the same integers turned into doubles, which
        // hold whole numbers up to 2^53 without loss.
        FUZZ_CHECK(std::equal(std::begin(expected), std::end(expected), numbers));
        numbers += std::size(expected);
    }
    std::size_t count = 0;
    // With no buffer this call serves to get the count, which sizes the vector for the second
    // call, whose status is checked.
    archunpack_regions(archive.get(), nullptr, 0, &count, nullptr);
    std::vector<archunpack_region> regions(count);
    FUZZ_CHECK(archunpack_regions(archive.get(), regions.data(), regions.size(), &count, nullptr) ==
               ARCHUNPACK_OK);
    // Checked before the walk, so that a disagreement stops here and not in a read beyond the
    // numbers.
    FUZZ_CHECK(layout["regionCount"].number() == std::to_string(regions.size()));
    for (const archunpack_region& region : regions) {
        const double expected[] = {static_cast<double>(region.start), static_cast<double>(region.end),
                                   static_cast<double>(region.role), static_cast<double>(region.member)};
        FUZZ_CHECK(std::equal(std::begin(expected), std::end(expected), numbers));
        numbers += std::size(expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first two bytes steer the run, so an input of exactly two is the empty file, which is
    // tested like any other.
    if (size < 2) return 0;
    const int kinds[] = {0, 1, 2, 3, 4, 9};
    // A first byte of 10 gives index 4, kind 4; 11 gives index 5, the 9 that is no kind.
    const int kind = kinds[data[0] % 6];
    const char* const charsets[] = {"", "CP932", "NO-SUCH-SET"};
    const char* charset = charsets[data[1] % 3];
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    const fuzz::ToolScratch& scratch = fuzz::tool_scratch();
    support::write_file(scratch.archive, bytes);
    check_kinds_once();

    archunpack_choice choice{};
    if (archunpack_choose(bytes.data(), bytes.size(), &choice, nullptr) != ARCHUNPACK_OK) return 0;
    // The look comes first: it sets what page_held answers, and check_layout compares that with
    // the choice.
    check_look(scratch.archive.string(), bytes, choice);
    check_layout(scratch.archive.string(), bytes, kind, charset, choice);

    // A file that can't be read is said so in a string: its path, quotes, a
    // backslash and a control byte in it, stays one JSON text.
    const std::string missing = (scratch.root / "in" / "no \"such\"\\ file\x01").string();
    // The kind here is 1 to 4 whatever the input, so the error must come from the file and not
    // from the kind: a first byte of 5 asks for kind 2, though the layout above was asked for
    // none.
    const Json refused = parsed(page_layout(missing.c_str(), 1 + data[0] % 4, charset));
    // The parser has undone the escapes, so the path is looked for as its raw bytes, the quotes,
    // backslash and 0x01 included.
    FUZZ_CHECK(refused["error"].string().find(missing) != std::string::npos);
    fuzz::check_and_clear_scratch(scratch);
    return 0;
}
