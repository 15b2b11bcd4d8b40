// The worked examples of docs/formats.md, run through the decoders and the
// tools, so the document cannot drift from the code.
#include "flaglz/flaglz.hpp"
#include "holmunpack/runlz.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using support::Bytes;

namespace {

// The lines stay in document order and a key may occur more than once, as "prints" does for output
// of several lines.
struct Example {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> lines; // key, value
};

std::vector<Example> read_examples() {
    // If the document cannot be opened, the loop reads nothing and the count check in the test
    // fails.
    std::ifstream doc(FORMATS_DOC);
    std::vector<Example> examples;
    std::string line;
    bool inside = false;
    while (std::getline(doc, line)) {
        if (!inside && line.starts_with("```example ")) {
            // The opening fence with the word and its space is 11 characters long; the rest of the
            // line is the kind.
            examples.push_back({line.substr(11), {}});
            inside = true;
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            // Splits at the first colon and space, so a value may contain further ones. Each line
            // of an example must have this separator.
            const auto colon = line.find(": ");
            examples.back().lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return examples;
}

// Reads hex numbers parted by white space, "1f 8B" giving two bytes, and stops at the first thing
// that is not one.
Bytes hex(const std::string& text) {
    std::istringstream in(text);
    Bytes bytes;
    for (unsigned value = 0; in >> std::hex >> value;)
        bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// Returns the first value under the key. A missing key fails the test but lets it go on with an
// empty string.
std::string value_of(const Example& e, const std::string& key) {
    for (const auto& [k, v] : e.lines)
        if (k == key) return v;
    ADD_FAILURE() << "no '" << key << "' in the " << e.kind << " example";
    return "";
}

// An image from its "at <offset>:" lines, zeros elsewhere.
Bytes image_of(const Example& e) {
    Bytes image;
    // The offset after "at " is hexadecimal, so "at 10" places its bytes at 16.
    for (const auto& [key, value] : e.lines)
        if (key.starts_with("at "))
            support::put_bytes(image, std::stoul(key.substr(3), nullptr, 16), hex(value));
    return image;
}

// What a tool must print and leave: the example's "prints" and "file" lines.
support::ToolCase tool_case(const Example& e, Bytes archive, std::vector<std::string> args,
                            std::string banner) {
    support::ToolCase c{e.kind, std::move(archive), std::move(args), std::move(banner), 0, {}};
    for (const auto& [key, value] : e.lines) {
        // Printed lines are joined in document order, each with the newline the document leaves
        // out.
        if (key == "prints") c.out += value + "\n";
        if (key.starts_with("file ")) c.files[key.substr(5)] = hex(value);
    }
    return c;
}

} // namespace

TEST(FormatsDocument, WorkedExamplesHold) {
    const std::vector<Example> examples = read_examples();
    // Guards against a loop over too few examples, which would otherwise pass without checking
    // anything.
    ASSERT_EQ(examples.size(), 5u);
    for (const Example& e : examples) {
        SCOPED_TRACE(e.kind);
        if (e.kind == "flaglz") {
            Bytes out(4096);
            std::size_t written = 0;
            flaglz_decode(hex(value_of(e, "stream")), out, written);
            out.resize(written);
            EXPECT_EQ(out, hex(value_of(e, "output")));
        } else if (e.kind == "runlz") {
            Bytes out(4096);
            // The decoder's return value is the output length, and the buffer is cut to it only
            // after the decode has filled it.
            out.resize(runlz_decode(build_run_table(), out, hex(value_of(e, "block"))));
            EXPECT_EQ(out, hex(value_of(e, "output")));
        } else if (e.kind == "tundra-unpacked") {
            support::check_tool_case(
                TUNDRAUNPACK_EXE,
                tool_case(e, image_of(e), {"raw"}, "TUNDRA 68K decompress tool (May 23 2009) ripkit\n"));
        } else if (e.kind == "cobalt-unpacked") {
            // The example lists the unpacked image, so it is packed here to make the tool's input.
            support::check_tool_case(COBALTUNPACK_EXE,
                                     tool_case(e, support::flaglz_pack(image_of(e)), {},
                                               "COBALT RIVER PLUS decompress tool (May 14 2009) ripkit\n"));
        } else if (e.kind == "chunk-archive") {
            support::check_tool_case(HOLMUNPACK_EXE, tool_case(e, hex(value_of(e, "archive")), {}, ""));
        } else {
            // A misspelt or new kind fails here instead of being skipped.
            ADD_FAILURE() << "unknown example kind";
        }
    }
}
