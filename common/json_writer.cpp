/*
 * Builds JSON text in one string, taking commas, line breaks and indents from a stack of open
 * levels. Values and keys first pass through before_value, which writes the separator the
 * innermost level needs; a key sets a flag so that its value skips that step. Strings and keys go
 * through json_escaped, which copies well-formed UTF-8 and escapes stray bytes one at a time. The
 * caller pairs the begin and end calls and gives each value in an object its key.
 */
#include "common/json_writer.hpp"

#include <array>

namespace {

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), or 0 when
// the byte there starts none: overlong forms, surrogates and code points
// past U+10FFFF are not UTF-8, so their bytes are escaped one by one.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's range, narrowed where the lead allows fewer
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong below U+0800
        if (lead == 0xED) high = 0x9F; // U+D800 to U+DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong below U+10000
        if (lead == 0xF4) high = 0x8F; // past U+10FFFF
    } else {
        // Continuation bytes (0x80 to 0xBF) can't lead; 0xC0 and 0xC1 would only start overlong
        // forms, and 0xF5 upwards lies past U+10FFFF.
        return 0;
    }
    // `at` must be below the size, so the subtraction can't wrap. A sequence cut off by the end is
    // turned down here, before its missing bytes are read.
    if (length > bytes.size() - at) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return length;
}

constexpr std::array<char, 16> hex_digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

void put_unicode_escape(std::string& out, unsigned code) {
    out += "\\u";
    // Highest four bits first: 0xDCE9 gives d, c, e, 9.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex_digits[(code >> static_cast<unsigned>(shift)) & 0xFu];
}

} // namespace

std::string json_escaped(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = utf8_sequence(bytes, at);
        if (length == 0) {
            put_unicode_escape(out, 0xDC00u + c);
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // JSON requires escapes below 0x20 only; 0x7F is escaped along with them.
            if (c < 0x20 || c == 0x7F)
                put_unicode_escape(out, c);
            else
                out += static_cast<char>(c);
        }
        ++at;
    }
    return out;
}

void JsonWriter::new_line() {
    out_ += '\n';
    out_.append(2 * (base_depth_ + levels_.size()), ' ');
}

// The pushed level stands for the object the other writer has open, so no bracket is written for
// it. With depth 2, base_depth_ is 1 and one level is on the stack, so fields are indented 2 * (1
// + 1) = 4 spaces, as in the outer writer.
JsonWriter JsonWriter::fields_at(std::size_t depth) {
    JsonWriter writer;
    writer.base_depth_ = depth > 0 ? depth - 1 : 0;
    writer.levels_.push_back(Level{.flat = false});
    return writer;
}

// Text from a fields_at writer already begins with its own line break and indent, so only the
// comma is added. Empty text returns early, or it would leave a stray comma. A level must be open.
JsonWriter& JsonWriter::fields(std::string_view written) {
    if (written.empty()) return *this;
    Level& level = levels_.back();
    if (!level.empty) out_ += level.flat ? ", " : ",";
    out_.append(written);
    level.empty = false;
    return *this;
}

// Only the first value of a level goes without a comma, and a value outside every level gets no
// separator at all.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_ += level.flat ? ", " : ",";
    if (!level.flat) new_line();
    level.empty = false;
}

void JsonWriter::open(char bracket, bool flat) {
    // Must run before the push, so that the separator is the parent's and the parent is marked as
    // no longer empty.
    before_value();
    out_ += bracket;
    // Inside a flat level, everything is flat.
    levels_.push_back(Level{.flat = flat || (!levels_.empty() && levels_.back().flat)});
}

void JsonWriter::close(char bracket) {
    const Level level = levels_.back();
    // Popped before new_line, so the closing bracket lines up with the line that opened the level.
    // An empty level closes on the same line, as [] or {}.
    levels_.pop_back();
    if (!level.flat && !level.empty) new_line();
    out_ += bracket;
    // Ending the outermost level finishes the document with a line break; a writer with a base
    // depth leaves it out, since its text goes inside another's.
    if (levels_.empty() && base_depth_ == 0) out_ += '\n';
}

JsonWriter& JsonWriter::begin_object(bool flat) {
    open('{', flat);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array(bool flat) {
    open('[', flat);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    out_ += '"';
    out_ += json_escaped(name);
    out_ += "\": ";
    // The separator went before the key, so the value must follow directly on the same line.
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view bytes) {
    before_value();
    out_ += '"';
    out_ += json_escaped(bytes);
    out_ += '"';
    return *this;
}

JsonWriter& JsonWriter::string(std::span<const std::uint8_t> bytes) {
    return string(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}
