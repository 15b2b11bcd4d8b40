// The one JSON writer: what it makes of bytes that are and are not UTF-8,
// and the shape of a document, each checked by the tests' own strict reader.
#include "archive/listing.hpp"
#include "common/json_writer.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/json_check.hpp"
#include "tests/support/packers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonWriter, EscapesBytesSoNothingIsLost) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string written;
    };
    // The Shift-JIS literal is split because a hex escape would swallow the digits "01" after it.
    // The NUL row gives its length, 3, since the string would otherwise end at the zero.
    const Case cases[] = {
        {"plain text", "FIELD.ZMD", "FIELD.ZMD"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"control characters", "\n\r\t\x01\x1f\x7f", "\\n\\r\\t\\u0001\\u001f\\u007f"},
        {"UTF-8 of two, three and four bytes", "\xC3\xA9\xE3\x81\x82\xF0\x9F\x8E\xB5",
         "\xC3\xA9\xE3\x81\x82\xF0\x9F\x8E\xB5"},
        {"Shift-JIS",
         "\x8B\xC8"
         "01",
         "\\udc8b\\udcc801"},
        {"a sequence cut short", "\xE3\x81", "\\udce3\\udc81"},
        {"an overlong form", "\xC0\xAF", "\\udcc0\\udcaf"},
        {"an encoded surrogate", "\xED\xA0\x80", "\\udced\\udca0\\udc80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"},
        {"a NUL", std::string("a\0b", 3), "a\\u0000b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json_escaped(c.bytes), c.written);
        // A lone string is a whole JSON document, so the strict reader can judge the escaped form
        // with its quotes.
        JsonWriter json;
        json.string(c.bytes);
        EXPECT_EQ(support::json_fault(json.text()), std::nullopt) << json.text();
    }
}

TEST(JsonWriter, WritesOneDocumentWithFieldsWrittenElsewhere) {
    // Depth 3 sets the indent to six spaces, two per level. The text is pasted in as it is, so a
    // wrong depth would show as misaligned lines in the expected document.
    JsonWriter fields = JsonWriter::fields_at(3); // the document, its array, the object
    fields.key("kind").string("tundra");
    // Passing true keeps the array on one line, as in [1, -2].
    fields.key("members").begin_array(true).number(std::uint64_t{1}).number(std::int64_t{-2}).end_array();

    JsonWriter json;
    json.begin_object();
    json.key("format").number(std::uint64_t{1});
    json.key("files").begin_array();
    // The key after the pasted fields must still get its comma and new line, though this writer
    // did not write those fields itself.
    json.begin_object().fields(fields.text()).key("found").string("archive").end_object();
    json.begin_object(true).key("none").null().key("ok").boolean(true).end_object();
    // An empty array closes on the same line even without asking for the one-line form.
    json.begin_array().end_array();
    json.end_array();
    json.end_object();
    EXPECT_EQ(json.text(), "{\n"
                           "  \"format\": 1,\n"
                           "  \"files\": [\n"
                           "    {\n"
                           "      \"kind\": \"tundra\",\n"
                           "      \"members\": [1, -2],\n"
                           "      \"found\": \"archive\"\n"
                           "    },\n"
                           "    {\"none\": null, \"ok\": true},\n"
                           "    []\n"
                           "  ]\n"
                           "}\n");
    EXPECT_EQ(support::json_fault(json.text()), std::nullopt);
}

// The strict reader itself: it must refuse what is not one document, or the
// checks above say nothing.
TEST(JsonWriter, TheTestsReaderRefusesWhatIsNoDocument) {
    for (const char* text : {"", "{", "{\"a\" 1}", "[1,]", "[01]", "\"\x01\"", "\"\\x\"", "\"\xC0\xAF\"",
                             "{} {}", "tru", "[1.]", "\"\\u12\""})
        EXPECT_NE(support::json_fault(text), std::nullopt) << text;
}

// Every kind's listing is one document whose members are the walk's.
TEST(Listing, EachKindsDocumentIsWellFormed) {
    // The tundra_unpacked image skips the packing step, and its member name is not valid UTF-8, so
    // the document must stay well formed around such bytes too.
    const std::vector<std::pair<ArchiveKind, support::Bytes>> archives = {
        {ArchiveKind::tundra,
         support::flaglz_pack_greedy(support::tundra_image({{"OPENING", {1, 2, 3}}, {"FIELD", {4, 5}}}))},
        {ArchiveKind::tundra_unpacked, support::tundra_image({{"\x8B\xC8", {1, 2, 3}}})},
        {ArchiveKind::cobalt, support::flaglz_pack_greedy(support::cobalt_image({{3, {1, 2}}, {9, {3}}}))},
        {ArchiveKind::chunk, support::chunk_archive({{'h', 'c', 'g', '4', 1}, {4, 0, 1, 0, 2, 0x41, 0, 2}})},
    };
    for (const auto& [kind, bytes] : archives) {
        SCOPED_TRACE(std::string(kind_row(kind).word));
        std::string text;
        ASSERT_TRUE(listing_json(bytes, {.file_name = "A.DAT"}, text));
        EXPECT_EQ(support::json_fault(text), std::nullopt) << text;
        // The two-space indent pins "kind" to the top level of the document, directly followed by
        // "title".
        EXPECT_NE(text.find("\"kind\": \"" + std::string(kind_row(kind).word) + "\",\n  \"title\""),
                  std::string::npos)
            << text;
    }
}

} // namespace
