/*
 * Holds the table of kinds and settles which kind a file is. choose_kind tries the rows in turn,
 * decoding the file at most once for the packed kinds, and sets a bit for each clean walk;
 * choice_among then drops the kinds that yield and decides between none, one and several. The hint
 * and the refusal for a user who ran the wrong program both start from that choice and take their
 * wording from the rows.
 */
#include "archive/kinds.hpp"

#include "archive/listing.hpp"
#include "archive/song_image.hpp"

#include <iterator>

// Only the addresses of these rows go into the table, so it doesn't depend on the order in which
// objects in different source files are initialized.
extern const KindRow tundra_row;
extern const KindRow tundra_unpacked_row;
extern const KindRow cobalt_row;
extern const KindRow chunk_row;

namespace {

// Every kind, in ArchiveKind's order: the one table of kinds.
const KindRow* const rows[] = {&tundra_row, &tundra_unpacked_row, &cobalt_row, &chunk_row};
// This checks the number of rows, not their order, which has to be kept by hand.
static_assert(std::size(rows) == std::size(archive_kinds));

} // namespace

std::span<const KindRow* const> kind_rows() {
    return rows;
}

const KindRow& kind_row(ArchiveKind kind) {
    // The enum's value is the index: chunk is 3, so its row must be rows[3].
    return *rows[static_cast<std::size_t>(kind)];
}

const KindRow* kind_row_named(std::string_view word) {
    for (const KindRow* row : rows)
        if (row->word == word) return row;
    return nullptr;
}

std::optional<Refusal> bytes_of_file(const FileBytes& file, std::size_t k,
                                     std::span<const std::uint8_t>& bytes) {
    // Without a reader the bytes were given up front, and there is nothing that can fail.
    if (!file.read) {
        bytes = file.bytes;
        return std::nullopt;
    }
    std::optional<Refusal> refusal = file.read(bytes);
    // The reader is not told the file's index, so the refusal gets it here.
    if (refusal) refusal->file = k;
    return refusal;
}

std::string member_file_name_as(const KindRow& row, std::span<const std::uint8_t> bytes, std::size_t k,
                                const TundraNames& names) {
    // A namer is passed over for kinds whose entries hold no names, even when the caller supplies
    // one.
    if (row.named && names.namer) return names.namer(row.name_bytes(bytes, k));
    return row.file_name(bytes, k);
}

std::string kind_word_list() {
    std::string list;
    // With four words, the second and third follow a comma and the last follows " or ".
    for (std::size_t k = 0; k < std::size(rows); ++k)
        list.append(k == 0 ? "" : k + 1 == std::size(rows) ? " or " : ", ").append(rows[k]->word);
    return list;
}

std::vector<ArchiveKind> KindChoice::candidates() const {
    std::vector<ArchiveKind> found;
    // Kinds come out in the table's order: counted 0b1100 gives cobalt, then chunk.
    for (const KindRow* row : rows)
        if ((counted >> static_cast<unsigned>(row->kind)) & 1u) found.push_back(row->kind);
    return found;
}

KindChoice choose_kind(std::span<const std::uint8_t> bytes, SongImage* kept) {
    KindChoice choice;
    // Members are only noticed, not stored. A complete walk that finds none isn't clean, or a file
    // with nothing in it could pass for this kind.
    const auto check = [&](const KindRow& row, std::span<const std::uint8_t> walked, std::size_t data_size) {
        MemberTable table;
        bool any = false;
        // The walk may get just a prefix of the bytes, but data_size is handed over unchanged, so
        // the end of the data stays where it was.
        table.walk = row.walk(walked.first(row.clean_reach(walked.size(), data_size)), data_size, table,
                              [&](const MemberRecord&) { any = true; });
        if (table.walk == WalkEnd::complete && any && !table.past_data && !table.nameless)
            choice.clean |= 1u << static_cast<unsigned>(row.kind);
    };
    // The packed kinds share one decode of the file.
    SongImage own_image;
    SongImage& image = kept ? *kept : own_image;
    bool decoded = false;
    for (const KindRow* row : rows) {
        if (!row->packed) {
            check(*row, bytes, bytes.size());
            continue;
        }
        if (!decoded) {
            // Earlier rows may have left bits in clean, but counted is still 0 here, so
            // candidates() gives an empty list.
            if (!decode_to_song_image(bytes, image)) {
                choice.end = KindChoiceEnd::out_of_memory;
                return choice;
            }
            decoded = true;
        }
        // A decode cut inside a token rules out every packed kind, so the walk is spared.
        if (!image.cut_short) check(*row, {image.bytes.get(), image.size}, image.data_size);
    }
    return choice_among(choice.clean);
}

KindChoice choice_among(unsigned clean) {
    KindChoice choice;
    choice.clean = clean;
    choice.counted = choice.clean;
    // The test looks at clean, which stays fixed while counted shrinks, so row order can't change
    // the result. If bits 0 and 1 are clean and the second kind yields to the first, 0b11 becomes
    // 0b01 and the choice is one.
    for (const KindRow* row : rows)
        if (row->yields_to && choice.reads_cleanly(*row->yields_to))
            choice.counted &= ~(1u << static_cast<unsigned>(row->kind));
    const std::vector<ArchiveKind> found = choice.candidates();
    choice.end = found.empty()       ? KindChoiceEnd::none
                 : found.size() == 1 ? KindChoiceEnd::one
                                     : KindChoiceEnd::more_than_one;
    if (found.size() == 1) choice.kind = found[0];
    return choice;
}

std::string kind_verdict(std::span<const std::uint8_t> bytes, ArchiveKind kind) {
    const std::optional<KindReading> reading = read_one_kind(bytes, kind);
    return reading ? reading->verdict() : "out of memory";
}

std::string kind_verdicts(std::span<const std::uint8_t> bytes) {
    // An empty list of kinds means the shared decode failed. Each kind is then read alone, and a
    // packed one tries its own decode again.
    const FileReading reading = read_every_kind(bytes);
    std::string verdicts;
    for (const KindRow* row : rows) {
        verdicts.append(verdicts.empty() ? "" : "; ").append("as ").append(row->word).append(": ");
        // Out of memory, only the packed kinds went unread.
        verdicts.append(reading.kinds.empty() ? kind_verdict(bytes, row->kind)
                                              : reading.kinds[static_cast<std::size_t>(row->kind)].verdict());
    }
    return verdicts;
}

std::vector<ArchiveKind> other_clean_kinds(const KindChoice& choice, ArchiveKind own) {
    if (choice.end == KindChoiceEnd::out_of_memory || choice.reads_cleanly(own)) return {};
    return choice.candidates();
}

namespace {

// "a X archive or a Y archive", "a X archive, a Y archive or a Z archive".
template <typename Part>
std::string listed(const std::vector<ArchiveKind>& kinds, Part&& part) {
    std::string text;
    for (std::size_t k = 0; k < kinds.size(); ++k)
        text.append(k == 0 ? "" : k + 1 == kinds.size() ? " or " : ", ").append(part(kind_row(kinds[k])));
    return text;
}

} // namespace

std::optional<std::string> other_kind_hint(const KindChoice& choice, ArchiveKind own) {
    const std::vector<ArchiveKind> others = other_clean_kinds(choice, own);
    if (others.empty()) return std::nullopt;
    // The program just run, run otherwise: said as the difference.
    const KindRow& mine = kind_row(own);
    // When both kinds use the same program and only this run was raw, the user needs to drop an
    // argument, not change programs.
    const auto extractor = [&](const KindRow& row) {
        if (row.extractor == mine.extractor && mine.raw && !row.raw)
            return std::string(row.extractor) + " without the second argument";
        return std::string(row.extractor_words);
    };
    return "reads cleanly as " + listed(others, [](const KindRow& row) { return row.words; }) + ": " +
           listed(others, extractor) + " extracts it";
}

std::optional<Refusal> other_kind_refusal(std::span<const std::uint8_t> bytes, ArchiveKind own) {
    // Running out of memory counts as finding no other kind, so a refusal is made only when
    // another kind did read cleanly.
    const std::vector<ArchiveKind> others = other_clean_kinds(choose_kind(bytes), own);
    if (others.empty()) return std::nullopt;
    return refusal_of_archive(RefusalReason::cant_update,
                              listed(others, [](const KindRow& row) { return row.words; }) + ", not " +
                                  std::string(kind_row(own).not_own) + " (" +
                                  listed(others,
                                         [&](const KindRow& row) {
                                             const KindRow& mine = kind_row(own);
                                             if (row.packer == mine.packer && mine.raw && !row.raw)
                                                 return std::string(row.packer) + " --update without --raw";
                                             return std::string(row.packer_words) + " --update";
                                         }) +
                                  " puts files back into it)");
}
