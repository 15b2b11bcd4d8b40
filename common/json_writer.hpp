// The one JSON writer every face shares (archunpack's listings, the
// library's, the page's), so a document's shape and its escapes are made in
// one place. Strings are byte strings: names come from archives in any
// character set, and nothing of them may be lost, so a byte that is not part
// of well-formed UTF-8 is written as the lone surrogate \udcXX (XX the byte),
// which Python reads back with errors="surrogateescape".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
  public:
    // Objects and arrays opened `flat` are written on one line; the others
    // put each value on a line of its own, indented two spaces a level.
    JsonWriter& begin_object(bool flat = false);
    JsonWriter& end_object();
    JsonWriter& begin_array(bool flat = false);
    JsonWriter& end_array();
    // The key of the next value, inside an object.
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view bytes);
    JsonWriter& string(std::span<const std::uint8_t> bytes);
    JsonWriter& number(std::uint64_t value);
    JsonWriter& number(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    // A writer of fields alone, for an object that another writer has open
    // with `depth` levels (that object's own counted): its text goes there
    // whole with that writer's fields().
    static JsonWriter fields_at(std::size_t depth);
    // Fields a fields_at writer wrote, into the object open here.
    JsonWriter& fields(std::string_view written);

    // The document so far; whole once every object and array is ended.
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void open(char bracket, bool flat);
    void close(char bracket);
    void new_line();

    struct Level {
        bool flat;
        bool empty = true;
    };
    std::string out_;
    std::vector<Level> levels_;
    std::size_t base_depth_ = 0; // levels opened by another writer, outside this one's text
    bool after_key_ = false;
};

// `bytes` as the inside of a JSON string (no quotes), escaped as the writer escapes it.
std::string json_escaped(std::string_view bytes);
