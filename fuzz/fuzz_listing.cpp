// The listing document on any bytes, as any kind or as the choice takes it:
// always one well-formed JSON document (however the names and the path are
// encoded), its members the walk's, each under the file name its extractor
// writes, and the choice the one choose_kind makes.
#include "archive/listing.hpp"
#include "archive/member_table.hpp"
#include "fuzz/fuzz_check.hpp"
#include "tests/support/json_check.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    std::optional<ArchiveKind> kind;
    if (data[0] % 5 != 0) kind = static_cast<ArchiveKind>(data[0] % 5 - 1);
    // A path that is no UTF-8, as a file system may hand one over.
    const ListingAsk ask{.file_name = "disc/\xff\x80"
                                      "A.DAT",
                         .kind = kind,
                         .kind_asked = kind.has_value()};
    std::string text;
    if (!listing_json(file, ask, text)) return 0;
    FUZZ_CHECK(!support::json_fault(text));
    FUZZ_CHECK(text.starts_with("{\n  \"format\": 1,\n  \"file\": \"disc/\\udcff\\udc80A.DAT\",\n"));

    const KindChoice choice = choose_kind(file);
    if (choice.end == KindChoiceEnd::out_of_memory) return 0;
    const char* choice_word = choice.end == KindChoiceEnd::one             ? "\"choice\": \"one\""
                              : choice.end == KindChoiceEnd::more_than_one ? "\"choice\": \"more-than-one\""
                                                                           : "\"choice\": \"none\"";
    FUZZ_CHECK(text.find(choice_word) != std::string::npos);
    if (!kind && choice.end == KindChoiceEnd::one) kind = choice.kind;
    if (!kind) {
        FUZZ_CHECK(text.find("\"kind\": null") != std::string::npos);
        return 0;
    }
    OpenedArchive opened;
    if (!open_as(*kind, file, SongImage{}, opened)) return 0;
    std::size_t listed = 0;
    for (std::size_t at = text.find("{\"index\": "); at != std::string::npos;
         at = text.find("{\"index\": ", at + 1))
        ++listed;
    FUZZ_CHECK(listed == opened.table.records.size());
    // Each member under its file name, in order.
    std::size_t from = 0;
    for (std::size_t k = 0; k < opened.table.records.size() && k < 64; ++k) {
        const std::string named =
            "\"file\": \"" + json_escaped(member_file_name(*kind, opened.bytes(), k)) + "\"";
        from = text.find(named, from);
        FUZZ_CHECK(from != std::string::npos);
    }
    return 0;
}
