/*
 * Checks JSON text in one forward pass without building any values. The parsing methods share one
 * position: on success they leave it just past what they read, and on failure they return false
 * and leave it where they stopped, which document() hands back as the fault's offset. Whitespace
 * is skipped by document(), members() and elements(), not by value() itself.
 */
#include "tests/support/json_check.hpp"

#include <cstring>

namespace support {

namespace {

// A recursive descent over the text; `at` is the next byte, `depth` bounds
// the nesting so a fuzzer's input can't overflow the stack.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Empty text gives offset 0, not nullopt. Anything but whitespace after the value is a fault
    // too: "1 2" gives 2.
    std::optional<std::size_t> document() {
        space();
        if (!value(0)) return at_;
        space();
        if (at_ != text_.size()) return at_;
        return std::nullopt;
    }

  private:
    // The outermost value has depth 0, so 257 nested arrays pass and the 258th is refused at its
    // bracket, reported like a syntax fault.
    static constexpr int max_depth = 256;

    bool more() const { return at_ < text_.size(); }
    // Has no bounds check: call it only after more() has returned true.
    char peek() const { return text_[at_]; }

    void space() {
        while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t'))
            ++at_;
    }

    bool word(const char* literal) {
        const std::size_t length = std::strlen(literal);
        // substr() stops at the text's end, so a cut-off "tru" compares unequal instead of being
        // read past its end.
        if (text_.substr(at_, length) != literal) return false;
        at_ += length;
        return true;
    }

    bool value(int depth) {
        if (!more() || depth > max_depth) return false;
        switch (peek()) {
        case '{':
            return members(depth);
        case '[':
            return elements(depth);
        case '"':
            return string();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            // Any other byte lands here, and number() refuses one that starts no number without
            // moving past it.
            return number();
        }
    }

    bool members(int depth) {
        ++at_;
        space();
        // The empty object is accepted only here, before the loop. After a comma the loop insists
        // on a quote, so {"a":1,} fails at offset 7. Repeated keys are not looked for.
        if (more() && peek() == '}') return ++at_, true;
        for (;;) {
            space();
            if (!more() || peek() != '"' || !string()) return false;
            space();
            if (!more() || peek() != ':') return false;
            ++at_;
            space();
            if (!value(depth + 1)) return false;
            space();
            if (!more()) return false;
            if (peek() == '}') return ++at_, true;
            if (peek() != ',') return false;
            ++at_;
        }
    }

    bool elements(int depth) {
        ++at_;
        space();
        // As in members(), only an empty array may close here: [1,] fails at offset 3, where
        // value() meets the bracket.
        if (more() && peek() == ']') return ++at_, true;
        for (;;) {
            space();
            if (!value(depth + 1)) return false;
            space();
            if (!more()) return false;
            if (peek() == ']') return ++at_, true;
            if (peek() != ',') return false;
            ++at_;
        }
    }

    static bool hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool string() {
        ++at_;
        while (more()) {
            // Where char is signed, bytes from 0x80 up would be negative and fail the control
            // character test below without this cast.
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') return ++at_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                if (!more()) return false;
                const char e = peek();
                if (e == 'u') {
                    // at_ is on the 'u' here, so the digits are at 1 to 4 past it and a step of 5
                    // clears the escape.
                    for (int k = 1; k <= 4; ++k)
                        if (at_ + static_cast<std::size_t>(k) >= text_.size() ||
                            !hex(text_[at_ + static_cast<std::size_t>(k)]))
                            return false;
                    at_ += 5;
                    continue;
                }
                // strchr() also matches the terminating NUL of its list, so a NUL after the
                // backslash needs its own test.
                if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') return false;
                ++at_;
                continue;
            }
            if (c < 0x80) {
                ++at_;
                continue;
            }
            if (!utf8()) return false;
        }
        return false;
    }

    // One well-formed UTF-8 sequence of two bytes or more.
    bool utf8() {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text_[at_ + k]); };
        const unsigned char lead = byte(0);
        std::size_t length = 0;
        // The second byte's range narrows for some leads: E0 and F0 would otherwise admit overlong
        // forms, ED surrogates, and F4 values above U+10FFFF. Later bytes use the full range.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The length test must come first, since byte() reads without a bounds check. On failure
        // at_ stays on the lead byte.
        if (length > text_.size() - at_ || byte(1) < low || byte(1) > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (byte(k) < 0x80 || byte(k) > 0xBF) return false;
        at_ += length;
        return true;
    }

    bool digits() {
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9')
            ++at_;
        return at_ > start;
    }

    bool number() {
        if (more() && peek() == '-') ++at_;
        if (!more()) return false;
        // A leading zero takes no more integer digits: for "01" this succeeds after the 0, and
        // document() then refuses the 1 at offset 1.
        if (peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (more() && peek() == '.') {
            ++at_;
            if (!digits()) return false;
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (more() && (peek() == '+' || peek() == '-')) ++at_;
            if (!digits()) return false;
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::size_t> json_fault(std::string_view text) {
    return Reader(text).document();
}

} // namespace support
