/*
 * Reads a file as each kind, opens it as the kind asked for or chosen, and writes what it finds as
 * JSON. listing_json runs the steps: read_every_kind decodes the file once and sums up a walk for
 * each kind, open_as takes over that decoded image and walks again to keep the member records, and
 * write_listing_fields writes out both. A lack of memory ends in false with the caller's text
 * unchanged, since text is set last.
 */
#include "archive/listing.hpp"

#include "archive/member_table.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <utility>

namespace {

std::string count_of(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " member" : " members");
}

KindReading read_as(const KindRow& row, std::span<const std::uint8_t> walked, std::size_t data_size,
                    bool cut_short) {
    KindReading reading{.kind = row.kind, .cut_short = cut_short, .data_size = data_size};
    MemberTable table;
    table.walk = row.walk(walked, data_size, table, [&](const MemberRecord& record) {
        ++reading.members;
        // Only the part of a body inside the data counts: with 100 bytes of data, a body of 30 at
        // offset 90 adds 10. The test also keeps the unsigned subtraction from wrapping for a body
        // that starts past the end.
        if (record.offset < data_size)
            reading.body_bytes += std::min<std::uint64_t>(record.size, data_size - record.offset);
    });
    reading.walk = table.walk;
    reading.past_data = table.past_data;
    reading.nameless = table.nameless;
    // Members that overlap or share a body are each added in full, so the sum can pass the data's
    // size. The cap keeps the share that damaged_as works out at 1 or less.
    reading.body_bytes = std::min<std::uint64_t>(reading.body_bytes, data_size);
    return reading;
}

// Damage comes before reading past the data when both hold. The word tells only how the walk and
// its reads ended, so a member without a name doesn't change it.
const char* end_word(const OpenedArchive& opened) {
    if (opened.table.walk == WalkEnd::damaged) return "damaged";
    return opened.table.past_data || opened.cut_short() ? "past-data" : "clean";
}

template <typename Value>
void optional_number(JsonWriter& json, bool present, Value value) {
    if (present)
        json.number(value);
    else
        json.null();
}

} // namespace

// The first fault in this order is the one told, so a damaged walk says so even if a member also
// read past the data, and one that found nothing gives "damaged after 0 members".
std::string KindReading::verdict() const {
    if (walk == WalkEnd::damaged) return "damaged after " + count_of(members);
    if (members == 0) return "no member";
    if (past_data || cut_short) return count_of(members) + ", read past the unpacked data";
    if (nameless) return count_of(members) + ", one without a name";
    return "reads cleanly, " + count_of(members);
}

// Unlike choose_kind, this walks the whole span and goes on with an image that was cut short, so a
// kind that isn't clean still gets a member count and a verdict.
FileReading read_every_kind(std::span<const std::uint8_t> file, SongImage* kept) {
    FileReading reading;
    SongImage own_image;
    SongImage& image = kept ? *kept : own_image;
    bool decoded = false;
    for (const KindRow* row : kind_rows()) {
        if (!row->packed) {
            reading.kinds.push_back(read_as(*row, file, file.size(), false));
            continue;
        }
        if (!decoded) {
            if (!decode_to_song_image(file, image)) {
                reading.choice.end = KindChoiceEnd::out_of_memory;
                // Callers look up a kind by its enum value, which works only with one reading per
                // row in order. A partial list is therefore emptied, and empty stands for a failed
                // decode.
                reading.kinds.clear();
                return reading;
            }
            decoded = true;
        }
        reading.kinds.push_back(
            read_as(*row, {image.bytes.get(), image.size}, image.data_size, image.cut_short));
    }
    for (const KindReading& kind : reading.kinds)
        if (kind.clean()) reading.choice.clean |= 1u << static_cast<unsigned>(kind.kind);
    // choice_among starts a new KindChoice, so every clean bit has to be gathered before this
    // call.
    reading.choice = choice_among(reading.choice.clean);
    return reading;
}

std::optional<KindReading> read_one_kind(std::span<const std::uint8_t> file, ArchiveKind kind) {
    const KindRow& row = kind_row(kind);
    // An unpacked kind needs no decode, so an absent result can only come from a packed one.
    if (!row.packed) return read_as(row, file, file.size(), false);
    SongImage image;
    if (!decode_to_song_image(file, image)) return std::nullopt;
    return read_as(row, {image.bytes.get(), image.size}, image.data_size, image.cut_short);
}

std::optional<ArchiveKind> damaged_as(const FileReading& reading) {
    // A guess is made only when no kind reads cleanly.
    if (reading.choice.clean != 0) return std::nullopt;
    std::optional<ArchiveKind> best;
    // A kind's bodies must cover at least a quarter of its data: of 1000 bytes, 250 are enough and
    // 249 are not. The bar then rises to the best share so far, and on a tie the later row wins.
    double best_share = 0.25;
    for (const KindReading& kind : reading.kinds) {
        // Data of size zero would make the division below meaningless.
        if (kind.members == 0 || kind.data_size == 0) continue;
        const double share = static_cast<double>(kind.body_bytes) / static_cast<double>(kind.data_size);
        if (share >= best_share) {
            best = kind.kind;
            best_share = share;
        }
    }
    return best;
}

bool open_as(ArchiveKind kind, std::span<const std::uint8_t> file, SongImage&& image, OpenedArchive& opened) {
    // opened keeps a view of the file, so the file's bytes must outlive it. On false, the row and
    // file are already set but the table has not been walked, and opened is not ready for use.
    opened.row = &kind_row(kind);
    opened.file = file;
    // Clearing the image first keeps an unpacked kind from holding on to one left by an earlier
    // open.
    opened.image = SongImage{};
    if (opened.row->packed) {
        opened.image = std::move(image);
        // A caller with no decoded image passes an empty one, and the file is decoded here.
        if (!opened.image.bytes && !decode_to_song_image(file, opened.image)) return false;
    }
    opened.table = walk_members(kind, opened.bytes(), opened.data_size());
    return true;
}

// Row functions answer -1 for a number or stored state that doesn't apply. file_size and body_size
// can differ: for a packed chunk, the first is the unpacked length and the second the length in
// the archive.
MemberFacts member_facts(const KindRow& row, std::span<const std::uint8_t> bytes, std::size_t data_size,
                         const MemberRecord& record, std::size_t k, const TundraNames& names) {
    return MemberFacts{.file_name = member_file_name_as(row, bytes, k, names),
                       .name = row.named ? row.name_bytes(bytes, k) : std::span<const std::uint8_t>{},
                       .number = row.number(record),
                       .stored = row.stored(record),
                       .file_size = row.file_size(record),
                       .body_size = record.size,
                       .offset = record.offset,
                       .past_data = row.past_data(record, data_size)};
}

std::vector<ByteRange> member_packed_spans(const KindRow& row, std::span<const std::uint8_t> file,
                                           const SongImage& image, const MemberTable& table) {
    // These ranges count from the start of the walked bytes. For a packed kind that is the image,
    // so packed_ranges has to turn them into places in the file.
    std::vector<ByteRange> bodies(table.records.size());
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        const MemberRecord& record = table.records[k];
        bodies[k] = {record.offset, record.offset + record.size};
    }
    if (row.packed) return packed_ranges(file, image, bodies);
    // Both ends are held to the file's size, so end minus start can't wrap. In a file of 1000
    // bytes, a body from 990 to 1020 becomes 990 to 1000, and one wholly past the end becomes
    // empty.
    for (ByteRange& body : bodies)
        body = {std::min<std::uint64_t>(body.start, file.size()),
                std::min<std::uint64_t>(body.end, file.size())};
    return bodies;
}

// Two bodies are shared only when offset and size both match. If members 0, 2 and 5 match, 2 and 5
// both point to 0, as the map keeps the first index, and 0 itself has no value.
std::vector<std::optional<std::size_t>> shared_bodies(const MemberTable& table) {
    std::vector<std::optional<std::size_t>> first_of(table.records.size());
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::size_t> seen;
    for (std::size_t k = 0; k < table.records.size(); ++k) {
        const MemberRecord& record = table.records[k];
        // Empty bodies have no bytes to share. Empty chunks are all recorded at offset 0 and would
        // otherwise match each other.
        if (record.size == 0) continue;
        const auto [at, added] = seen.try_emplace({record.offset, record.size}, k);
        if (!added) first_of[k] = at->second;
    }
    return first_of;
}

// The caller begins and ends the surrounding object, so it can put fields of its own beside these.
void write_listing_fields(JsonWriter& json, std::span<const std::uint8_t> file, const FileReading& reading,
                          const OpenedArchive* opened, const ListingAsk& ask) {
    json.key("file").string(ask.file_name);
    json.key("file_size").number(std::uint64_t{file.size()});
    json.key("kinds").begin_array();
    for (const KindReading& kind : reading.kinds) {
        const KindRow& row = kind_row(kind.kind);
        json.begin_object(true);
        json.key("kind").string(row.word);
        json.key("clean").boolean(kind.clean());
        json.key("counted").boolean(((reading.choice.counted >> static_cast<unsigned>(kind.kind)) & 1u) != 0);
        json.key("members").number(std::uint64_t{kind.members});
        json.key("verdict").string(kind.verdict());
        json.end_object();
    }
    json.end_array();
    // listing_json returns earlier when memory runs out, so from there "none" means that no kind
    // counted.
    json.key("choice").string(reading.choice.end == KindChoiceEnd::one             ? "one"
                              : reading.choice.end == KindChoiceEnd::more_than_one ? "more-than-one"
                                                                                   : "none");
    // The main keys are written even with nothing opened, so a reader of the JSON finds an empty
    // member list rather than a missing one.
    if (!opened) {
        json.key("kind").null();
        json.key("forced").boolean(false);
        json.key("members").begin_array().end_array();
        return;
    }
    const KindRow& row = *opened->row;
    json.key("kind").string(row.word);
    json.key("title").string(row.title);
    json.key("forced").boolean(ask.kind_asked);
    json.key("extractor").string(row.extractor);
    json.key("end").string(end_word(*opened));
    json.key("cut_short").boolean(opened->cut_short());
    json.key("data_size").number(std::uint64_t{opened->data_size()});
    json.key("head_size").number(std::uint64_t{row.signature.size()});
    // Both lists are worked out once for the whole table and line up with the records by index.
    const std::vector<std::optional<std::size_t>> shares = shared_bodies(opened->table);
    const std::vector<ByteRange> packed =
        member_packed_spans(row, opened->file, opened->image, opened->table);
    json.key("members").begin_array();
    for (std::size_t k = 0; k < opened->table.records.size(); ++k) {
        const MemberFacts facts =
            member_facts(row, opened->bytes(), opened->data_size(), opened->table.records[k], k, ask.names);
        json.begin_object(true);
        json.key("index").number(std::uint64_t{k});
        json.key("name");
        // Null means the kind has no names at all, while an empty string is a name that is empty.
        if (row.named)
            json.string(facts.name);
        else
            json.null();
        json.key("file").string(facts.file_name);
        json.key("number");
        optional_number(json, facts.number >= 0, std::int64_t{facts.number});
        json.key("file_size").number(facts.file_size);
        json.key("body_size").number(facts.body_size);
        json.key("offset").number(facts.offset);
        json.key("packed_offset").number(packed[k].start);
        json.key("packed_size").number(packed[k].end - packed[k].start);
        json.key("stored");
        if (facts.stored >= 0)
            json.boolean(facts.stored == 1);
        else
            json.null();
        json.key("past_data").number(facts.past_data);
        json.key("shares_body_with");
        // The fallback 0 is never written: the argument is evaluated even when the member shares
        // nothing, and null goes out instead.
        optional_number(json, shares[k].has_value(), std::uint64_t{shares[k].value_or(0)});
        // The member's object is still open here, so the hook adds keys to it and must close
        // whatever it opens.
        if (ask.member_fields) ask.member_fields(json, k);
        json.end_object();
    }
    json.end_array();
}

bool listing_json(std::span<const std::uint8_t> file, const ListingAsk& ask, std::string& text) {
    try {
        SongImage image;
        const FileReading reading = read_every_kind(file, &image);
        if (reading.choice.end == KindChoiceEnd::out_of_memory) return false;
        std::optional<ArchiveKind> kind = ask.kind;
        // A kind the caller asked for wins over the choice, even if the file doesn't read cleanly
        // as that kind.
        if (!kind && reading.choice.end == KindChoiceEnd::one) kind = reading.choice.kind;
        OpenedArchive opened;
        // The image may be emptied by this move, so nothing after it may use image.
        if (kind && !open_as(*kind, file, std::move(image), opened)) return false;
        JsonWriter json;
        json.begin_object();
        json.key("format").number(listing_format);
        write_listing_fields(json, file, reading, kind ? &opened : nullptr, ask);
        json.end_object();
        text = json.take();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
