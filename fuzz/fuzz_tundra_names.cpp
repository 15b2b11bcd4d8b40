// TUNDRA's name rule both ways, with -O's character sets (CP932, SHIFT_JIS)
// and without: the first byte picks the rule, the rest is a file's base
// name, and its first nine bytes are an entry's name field too. What must
// hold:
// - a base name the rule takes names an entry that is written back as that
//   name (less a ".ZMD" of any case, then ".ZMD"), which the rule takes to
//   the same field again: a file extracted and put back finds its member;
// - any field is written as a name with no '/', '\\', ':' nor control byte,
//   ending in ".ZMD"; one decoded from the set is UTF-8 with no C1 control
//   or bidirectional override; where the rule takes that name back, the
//   field it makes is written as the same name again.
#include "archive/song_archive.hpp"
#include "common/charset/charset.hpp"
#include "fuzz/fuzz_check.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {

bool undecoded = false;

struct Rule {
    std::string charset; // empty: the plain rule
    TundraNames names;
};

const Rule& rule_of(std::uint8_t byte) {
    static const std::array<Rule, 3> rules = [] {
        std::array<Rule, 3> made;
        const char* const sets[] = {"CP932", "SHIFT_JIS", ""};
        for (std::size_t k = 0; k < made.size(); ++k) {
            made[k].charset = *sets[k] ? charset_of(sets[k]).value_or("") : "";
            FUZZ_CHECK(made[k].charset.empty() == (*sets[k] == 0));
            made[k].names = tundra_names_in(made[k].charset, [](std::string_view) { undecoded = true; });
        }
        return made;
    }();
    return rules[byte % rules.size()];
}

using Field = std::array<std::uint8_t, tundra_name_bytes>;

std::optional<Refusal> field_of(const Rule& rule, std::string_view base, Field& field) {
    return rule.names.field_of ? rule.names.field_of(base, field) : tundra_name_field(base, field);
}

std::string written_as(const Rule& rule, const Field& field) {
    undecoded = false;
    return rule.names.namer ? rule.names.namer(field) : tundra_file_name(field);
}

std::string entry_text(std::string_view name) {
    constexpr std::string_view suffix = ".ZMD";
    if (name.size() >= suffix.size() &&
        std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        name.remove_suffix(suffix.size());
    return std::string(name);
}

// Whether `text` is UTF-8 with none of the code points a decoded name must not hold.
bool plain_utf8(std::string_view text) {
    for (std::size_t k = 0; k < text.size();) {
        const auto at = [&](std::size_t j) { return static_cast<std::uint8_t>(text[k + j]); };
        const std::uint8_t lead = at(0);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        if (length == 0 || k + length > text.size()) return false;
        std::uint32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t j = 1; j < length; ++j) {
            if ((at(j) & 0xC0) != 0x80) return false;
            point = point << 6 | (at(j) & 0x3Fu);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        if ((point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
            (point >= 0x2066 && point <= 0x2069))
            return false;
        k += length;
    }
    return true;
}

void check_safe(const std::string& name, bool decoded) {
    FUZZ_CHECK(name.ends_with(".ZMD"));
    FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<std::uint8_t>(c);
        return byte == '/' || byte == '\\' || byte == ':' || byte < 0x20 || byte == 0x7F;
    }));
    if (decoded) FUZZ_CHECK(plain_utf8(name));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Rule& rule = rule_of(data[0]);
    const std::string_view base(reinterpret_cast<const char*>(data + 1), size - 1);

    Field field{};
    if (const std::optional<Refusal> refusal = field_of(rule, base, field)) {
        FUZZ_CHECK(refusal->reason == RefusalReason::bad_name && !refusal->why.empty());
    } else {
        const std::string written = written_as(rule, field);
        check_safe(written, !rule.charset.empty());
        FUZZ_CHECK(!undecoded && written == entry_text(base) + ".ZMD");
        const std::string_view text = tundra_name_text(field);
        FUZZ_CHECK(!text.empty() && text.size() <= tundra_name_bytes);
        Field again{};
        FUZZ_CHECK(!field_of(rule, written, again) && again == field);
    }

    Field any{};
    std::copy_n(base.begin(), std::min(base.size(), any.size()), any.begin());
    const std::string written = written_as(rule, any);
    const bool decoded = !rule.charset.empty() && !undecoded;
    check_safe(written, decoded);
    if (!rule.charset.empty())
        FUZZ_CHECK(decoded == decode_to_utf8(rule.charset, tundra_name_text(any)).has_value());
    Field back{};
    if (!field_of(rule, written, back)) {
        FUZZ_CHECK(written_as(rule, back) == written);
        // Where nothing had to be made '_', the plain rule keeps the very bytes.
        if (rule.charset.empty() && written == std::string(tundra_name_text(any)) + ".ZMD")
            FUZZ_CHECK(tundra_name_text(back) == tundra_name_text(any));
    }
    return 0;
}
