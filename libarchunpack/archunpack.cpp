// The C interface over the format modules and codecs the programs use: an
// archive opened here is decoded and walked by the same code as the
// extractors, and an update or a build runs the packers' format steps and
// encoders. Every C++ exception stops at this boundary and becomes a status.
#include "libarchunpack/archunpack.h"

#include "cobaltunpack/cobalt_format.hpp"
#include "common/member_name.hpp"
#include "flaglz/flaglz.hpp"
#include "holmunpack/chunk_format.hpp"
#include "holmunpack/runlz.hpp"
#include "songtool/song_image.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// The handle behind the C interface. names, members, heads and bodies run in parallel: entry k of
// each describes member k, and add_member is what keeps them in step. heads and bodies are views,
// so the buffers they point into must stay unchanged for as long as the handle lives.
struct archunpack_archive {
    archunpack_kind kind = ARCHUNPACK_TUNDRA;
    std::vector<std::uint8_t> archive; // the bytes opened
    SongImage image;                   // the song kinds' image (TUNDRA unpacked: the archive's copy)
    WalkEnd walk = WalkEnd::complete;
    std::vector<std::string> names;
    std::vector<archunpack_member> members;
    std::vector<std::span<const std::uint8_t>> heads;  // the signature the extractor writes first
    std::vector<std::span<const std::uint8_t>> bodies; // in the image, the archive or `chunks`
    std::vector<std::vector<std::uint8_t>> chunks;     // packed chunks, decoded
    // Once set it stays set; archunpack_kinds_of reads it to turn down a TUNDRA reading of the
    // bytes.
    bool nameless = false;                             // a TUNDRA entry's name is empty
};

namespace {

// A refusal carried from deep in a step to the interface's edge.
struct Failure {
    archunpack_status status;
    std::string message;
};

// Only for code that runs inside guarded, which catches the Failure. Being noreturn, it can stand
// as the last statement of a branch that would otherwise have to return a value.
[[noreturn]] void fail(archunpack_status status, std::string message) {
    throw Failure{status, std::move(message)};
}

// The error record is optional, but when there is one it is filled on success too, with an empty
// message. The status is handed back so that a caller can report and return in one statement.
archunpack_status report(archunpack_error* error, archunpack_status status, const std::string& message) {
    if (error) {
        error->status = status;
        // A long message is cut to leave room for the terminator, so the text in the record is a
        // proper C string whatever its length.
        const std::size_t length = std::min(message.size(), sizeof error->message - 1);
        std::memcpy(error->message, message.data(), length);
        error->message[length] = '\0';
    }
    return status;
}

// Runs `step`, turning whatever it throws into the call's status and message.
template <typename Step>
archunpack_status guarded(archunpack_error* error, Step&& step) {
    try {
        step();
        return report(error, ARCHUNPACK_OK, "");
    } catch (const Failure& failure) {
        return report(error, failure.status, failure.message);
    } catch (const std::bad_alloc&) {
        return report(error, ARCHUNPACK_OUT_OF_MEMORY, "out of memory");
    } catch (const std::length_error&) {
        // A vector or string asked to grow past its maximum size throws length_error rather than
        // bad_alloc; to the caller both mean that the memory can't be had.
        return report(error, ARCHUNPACK_OUT_OF_MEMORY, "out of memory");
    }
}

// A C caller can pass any integer as the kind, so the valid ones are listed; ARCHUNPACK_KIND_INT
// is an enumerator but counts as unknown.
bool known_kind(archunpack_kind kind) {
    return kind == ARCHUNPACK_TUNDRA || kind == ARCHUNPACK_TUNDRA_UNPACKED || kind == ARCHUNPACK_COBALT ||
           kind == ARCHUNPACK_CHUNK;
}

void need(bool present, const char* what) {
    if (!present) fail(ARCHUNPACK_INVALID_ARGUMENT, std::string(what) + " is NULL");
}

void need_kind(archunpack_kind kind) {
    if (!known_kind(kind))
        fail(ARCHUNPACK_INVALID_ARGUMENT, "no kind numbered " + std::to_string(static_cast<int>(kind)));
}

// A view of the caller's bytes, not a copy. A size of 0 is accepted with any pointer, NULL
// included; otherwise NULL is an invalid argument.
std::span<const std::uint8_t> bytes_of(const void* data, std::size_t size) {
    if (size == 0) return {};
    need(data != nullptr, "the data");
    return {static_cast<const std::uint8_t*>(data), size};
}

// Built on the first call and shared from then on. C++ makes the initialisation of a local static
// happen once even when several threads get here together.
const RunTable& run_table() {
    static const RunTable table = build_run_table();
    return table;
}

// True for anything but a chunk archive, so it means something only after need_kind has accepted
// the kind.
bool is_song_kind(archunpack_kind kind) {
    return kind != ARCHUNPACK_CHUNK;
}

// The image the song formats' walks and updates read.
std::span<const std::uint8_t> image_of(const archunpack_archive& a) {
    return {a.image.bytes.get(), a.image.size};
}

// Fills the handle's image, which has to be done before walk reads it. Chunk archives skip this
// step, since their walk reads the archive bytes directly.
void decode(archunpack_archive& a) {
    if (a.kind == ARCHUNPACK_TUNDRA_UNPACKED) {
        // With both sizes equal, past_data gives 0 for any body inside this image: nothing here
        // was unpacked, so nothing can lie past the data.
        a.image.size = a.image.data_size = a.archive.size();
        a.image.bytes = allocate_bytes(a.image.size, false);
        if (!a.image.bytes) throw std::bad_alloc();
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // a length of 0.
        if (!a.archive.empty()) std::memcpy(a.image.bytes.get(), a.archive.data(), a.archive.size());
        return;
    }
    if (!decode_to_song_image(a.archive, a.image)) throw std::bad_alloc();
}

// The bytes of a member that lie past the unpacked data, which read as zeros.
std::uint64_t past_data(const archunpack_archive& a, std::span<const std::uint8_t> body) {
    // An empty body need not point into the image, and the pointer subtraction below is valid only
    // within it.
    if (body.empty()) return 0;
    const auto start = static_cast<std::size_t>(body.data() - a.image.bytes.get());
    const std::size_t end = start + body.size();
    if (end <= a.image.data_size) return 0;
    // With data_size 1000, a body of 300 bytes at 900 ends at 1200 and has 1200 - 1000 = 200 bytes
    // past the data. One of 50 bytes at 1100 lies wholly past it: 1150 - 1100 = 50.
    return end - std::max(start, a.image.data_size);
}

// Appends to all four parallel lists, so that an index means the same member in each. The body
// must already be in memory the handle owns, because only the view is kept.
void add_member(archunpack_archive& a, std::string name, std::span<const std::uint8_t> head,
                std::span<const std::uint8_t> body, archunpack_member member) {
    a.names.push_back(std::move(name));
    // The size counts the signature as well as the body, as archunpack_member_data delivers them;
    // it replaces the 0 the callers put there.
    member.size = head.size() + body.size();
    a.members.push_back(member);
    a.heads.push_back(head);
    a.bodies.push_back(body);
}

// Lists the members by running the format's own walk with a callback that records each one. Needs
// a.archive, and for the song kinds a decoded a.image. A damaged archive doesn't throw: the
// members found are kept and a.walk holds the verdict.
void walk(archunpack_archive& a) {
    switch (a.kind) {
    case ARCHUNPACK_TUNDRA:
    case ARCHUNPACK_TUNDRA_UNPACKED:
        a.walk = extract_named_songs(image_of(a), [&](const NamedSong& song) {
            const std::string_view text =
                tundra_name_text(image_of(a).subspan(song.entry_pos, tundra_name_bytes));
            a.nameless = a.nameless || text.empty();
            // The number and stored fields are -1 where the kind has no such property; name stays
            // null until the loop at the end of walk.
            add_member(a, song.file_name, tundra_signature, song.body,
                       {.name = nullptr,
                        .name_bytes = reinterpret_cast<const std::uint8_t*>(text.data()),
                        .name_size = text.size(),
                        .number = -1,
                        .stored = -1,
                        .size = 0,
                        .past_data = past_data(a, song.body)});
        });
        break;
    case ARCHUNPACK_COBALT:
        a.walk = extract_numbered_songs(image_of(a), [&](const NumberedSong& song) {
            add_member(a, song.file_name, cobalt_signature, song.body,
                       {.name = nullptr,
                        .name_bytes = nullptr,
                        .name_size = 0,
                        .number = song.number,
                        .stored = -1,
                        .size = 0,
                        .past_data = past_data(a, song.body)});
        });
        break;
    case ARCHUNPACK_CHUNK: {
        // Every packed chunk is decoded into this one buffer, which is gone when the case ends, so
        // no span into it may reach add_member.
        std::vector<std::uint8_t> area(chunk_output_bytes);
        a.walk = extract_chunks(run_table(), a.archive, area, [&](const ChunkFile& chunk) {
            // A packed chunk's data lives in the decode area only until the
            // next one: it is kept (a vector's bytes stay where they are
            // when the vectors around it move).
            std::span<const std::uint8_t> data = chunk.data;
            // A stored chunk's data is already a view of a.archive and needs no copy. For a packed
            // one, emplace_back returns the new inner vector, and the span then views that
            // vector's own bytes.
            if (!chunk.stored) data = a.chunks.emplace_back(chunk.data.begin(), chunk.data.end());
            add_member(a, chunk_file_name(chunk.index), {}, data,
                       {.name = nullptr,
                        .name_bytes = nullptr,
                        .name_size = 0,
                        .number = -1,
                        .stored = chunk.stored ? 1 : 0,
                        .size = 0,
                        .past_data = 0});
        });
        break;
    }
    case ARCHUNPACK_KIND_INT: // never opened
        break;
    }
    // The name pointers are taken only now that names has stopped growing. Growth moves the
    // strings, and a short string may keep its characters inside the object, so a pointer taken
    // earlier could dangle.
    for (std::size_t k = 0; k < a.members.size(); ++k)
        a.members[k].name = a.names[k].c_str();
}

// Damage outranks the rest: an archive that is both damaged and short of data is reported as
// damaged.
archunpack_end end_of(const archunpack_archive& a) {
    if (a.walk == WalkEnd::damaged) return ARCHUNPACK_END_DAMAGED;
    const bool past = std::any_of(a.members.begin(), a.members.end(),
                                  [](const archunpack_member& m) { return m.past_data != 0; });
    // An image that was cut short counts as past the data even when no listed member reaches
    // there.
    return past || a.image.cut_short ? ARCHUNPACK_END_PAST_DATA : ARCHUNPACK_END_CLEAN;
}

// Order matters here: the bytes are copied first, then decoded, then walked, as each step reads
// what the one before it made. After the copy the caller's buffer is no longer needed. If a step
// throws, the unique_ptr frees the half-made handle.
std::unique_ptr<archunpack_archive> open_archive(std::span<const std::uint8_t> data, archunpack_kind kind) {
    need_kind(kind);
    auto a = std::make_unique<archunpack_archive>();
    a->kind = kind;
    a->archive.assign(data.begin(), data.end());
    if (is_song_kind(kind)) decode(*a);
    walk(*a);
    return a;
}

// Drops any directory part, so that a path can be given for a member. The name must not be null,
// which a string_view can't be made from; callers check first.
std::string base_name(const char* name) {
    const std::string_view path(name);
    return std::string(path.substr(file_name_start(path)));
}

// A song file's body, after its signature: never empty (a size of 0 would
// end a TUNDRA directory), as the packers refuse it before the format would.
std::span<const std::uint8_t> song_body(archunpack_kind kind, const archunpack_file& file,
                                        const std::string& name) {
    // Both TUNDRA kinds take the same signature; whether the image ends up packed is settled
    // later, in deliver.
    const bool cobalt = kind == ARCHUNPACK_COBALT;
    const std::span<const std::uint8_t> signature = cobalt ? std::span<const std::uint8_t>(cobalt_signature)
                                                           : std::span<const std::uint8_t>(tundra_signature);
    const std::span<const std::uint8_t> bytes = bytes_of(file.data, file.size);
    // The length is compared first because std::equal reads as many bytes as the signature has,
    // without looking at where the file ends.
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin()))
        fail(ARCHUNPACK_BAD_MEMBER,
             name + ": not a ZMD file (no " + (cobalt ? "COBALT RIVER PLUS" : "TUNDRA") + " signature)");
    // The limit is on the body without its signature: 4294967295 bytes pass, one more is refused.
    if (bytes.size() - signature.size() > 0xFFFFFFFFu)
        fail(ARCHUNPACK_TOO_BIG, name + ": " + image_too_big_reason);
    // Only the TUNDRA kinds refuse a file that is nothing but its signature; for COBALT it passes
    // and gives an empty body.
    if (!cobalt && bytes.size() == signature.size())
        fail(ARCHUNPACK_BAD_MEMBER, name + ": an empty song (a size of 0 ends the directory)");
    // Still the caller's memory: build uses this view directly, while an update copies it in
    // stored_form.
    return bytes.subspan(signature.size());
}

// A file as the chunk area holds it: stored as it is, or its packed block.
std::vector<std::uint8_t> chunk_of(const archunpack_file& file, const std::string& name,
                                   RunlzScratch& scratch) {
    // The scratch is passed in so that one set of encoder buffers serves all the files of a call.
    std::vector<std::uint8_t> chunk;
    if (!chunk_of_file(bytes_of(file.data, file.size), chunk, scratch))
        fail(ARCHUNPACK_TOO_BIG, name + ": " + chunk_too_big_reason);
    return chunk;
}

// The member's bytes as the image is to hold them, for an update.
std::vector<std::uint8_t> stored_form(archunpack_kind kind, const archunpack_file& file,
                                      const std::string& name, RunlzScratch& scratch) {
    // Songs are copied here, unlike in build, because the update steps are handed replacements as
    // pointers to vectors.
    if (kind == ARCHUNPACK_CHUNK) return chunk_of(file, name, scratch);
    const std::span<const std::uint8_t> body = song_body(kind, file, name);
    return {body.begin(), body.end()};
}

// A format's refusal: past 4 GiB is too big; anything else is the layout's.
[[noreturn]] void refuse(const std::string& what, const std::string& why) {
    // The text of the reason decides the status, so these two constants are more than wording: a
    // format step that words its 4 GiB refusal differently would come out as
    // ARCHUNPACK_CANT_UPDATE.
    const bool too_big = why == image_too_big_reason || why == chunk_area_too_big_reason;
    fail(too_big ? ARCHUNPACK_TOO_BIG : ARCHUNPACK_CANT_UPDATE, what + ": " + why);
}

// The archive's bytes for `image`, in the caller's memory.
void deliver(archunpack_kind kind, const std::vector<std::uint8_t>& image, const archunpack_options* options,
             void** out, std::size_t* out_size) {
    std::vector<std::uint8_t> packed;
    const std::vector<std::uint8_t>* archive = &image;
    if (kind == ARCHUNPACK_TUNDRA || kind == ARCHUNPACK_COBALT) {
        // Only the two packed song kinds are encoded; an unpacked TUNDRA image and a chunk archive
        // go out as they stand. Without options the thread count passed is 0.
        packed = flaglz_encode(image, options ? options->threads : 0);
        archive = &packed;
    }
    const std::size_t size = archive->size();
    // An empty result still asks for one byte, since malloc(0) may return null and would then be
    // taken for a lack of memory. With the caller's own allocator the memory is also the caller's
    // to release.
    void* bytes = options && options->allocate ? options->allocate(options->context, size == 0 ? 1 : size)
                                               : std::malloc(size == 0 ? 1 : size);
    // The two output places are written only after this, so a failure leaves them as the interface
    // function cleared them.
    if (!bytes) throw std::bad_alloc();
    if (size != 0) std::memcpy(bytes, archive->data(), size);
    *out = bytes;
    *out_size = size;
}

// Every file is converted first, then the format step asks for replacements by member name, and
// only a complete result is delivered. The open archive itself isn't changed, so the handle can be
// used for further updates.
void update(const archunpack_archive& a, std::span<const archunpack_file> files,
            const archunpack_options* options, void** out, std::size_t* out_size) {
    struct Given {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool used = false;
    };
    std::vector<Given> given;
    // Maps a member key to a position in given, not to an address, since given moves its elements
    // as it grows.
    std::map<std::string, std::size_t> index;
    RunlzScratch scratch;
    for (const archunpack_file& file : files) {
        need(file.name != nullptr, "a file's name");
        const std::string name = base_name(file.name);
        // given.size() is the position the file is about to take: 0 for the first, 1 for the
        // second. emplace leaves an existing key alone and says so, which is how a second file for
        // the same member is noticed.
        if (!index.emplace(member_key(name), given.size()).second)
            fail(ARCHUNPACK_BAD_NAME, name + ": given twice for one member");
        given.push_back({name, stored_form(a.kind, file, name, scratch), false});
    }
    // Null means that no file was given for this member. The pointers returned stay good through
    // the update because given no longer grows once the loop above is done.
    const ReplacementFor replacement = [&](const std::string& file_name) -> const std::vector<std::uint8_t>* {
        const auto found = index.find(member_key(file_name));
        if (found == index.end()) return nullptr;
        given[found->second].used = true;
        return &given[found->second].bytes;
    };
    std::vector<std::uint8_t> updated;
    std::string why;
    UpdateEnd end = UpdateEnd::updated;
    switch (a.kind) {
    case ARCHUNPACK_TUNDRA:
    case ARCHUNPACK_TUNDRA_UNPACKED:
        end = tundra_update_image(image_of(a), a.image.data_size, replacement, updated, why);
        break;
    case ARCHUNPACK_COBALT:
        end = cobalt_update_image(image_of(a), a.image.data_size, replacement, updated, why);
        break;
    case ARCHUNPACK_CHUNK:
        end = chunk_update_archive(run_table(), a.archive, replacement, updated, why);
        break;
    case ARCHUNPACK_KIND_INT:
        break;
    }
    // Damage and refusal are reported before unmatched names, because a step that stopped early
    // may not have asked for every member.
    if (end == UpdateEnd::damaged) fail(ARCHUNPACK_DAMAGED, "damaged archive, not updated");
    if (end == UpdateEnd::refused) refuse("the archive", why);
    // Can only be checked now, as the used marks are set while the format step runs. One file
    // without a member fails the whole update, and nothing is delivered.
    for (const Given& file : given)
        if (!file.used) fail(ARCHUNPACK_NO_SUCH_MEMBER, "no member is written as " + file.name);
    deliver(a.kind, updated, options, out, out_size);
}

// Checks and converts all the files, lays out the image for the kind, then delivers it. Files keep
// the order given, and an index k means the same file in files, bodies and entries.
void build(archunpack_kind kind, std::span<const archunpack_file> files, const std::uint16_t* numbers,
           const archunpack_options* options, void** out, std::size_t* out_size) {
    need_kind(kind);
    if (numbers && kind != ARCHUNPACK_COBALT)
        fail(ARCHUNPACK_INVALID_ARGUMENT, "only a COBALT RIVER PLUS archive has song numbers");
    // What each file is called in a message: its name, or its place.
    const auto name_of = [&](std::size_t k) {
        // Places are counted from 1 in messages: the file at index 0 without a name is called
        // "file 1".
        return files[k].name ? base_name(files[k].name) : "file " + std::to_string(k + 1);
    };
    // A song's body is the caller's bytes as they are; only a chunk to pack is made anew.
    std::vector<std::vector<std::uint8_t>> chunks(kind == ARCHUNPACK_CHUNK ? files.size() : 0);
    // The chunks vector above has its full length already, so filling one element never moves
    // another and these views stay valid. For songs they point into the caller's data, which must
    // last until the build is done.
    std::vector<std::span<const std::uint8_t>> bodies(files.size());
    RunlzScratch scratch;
    // For a chunk, the assignment yields the stored vector itself, and the span is taken from
    // that, not from the temporary chunk_of returned.
    for (std::size_t k = 0; k < files.size(); ++k)
        bodies[k] = kind == ARCHUNPACK_CHUNK
                        ? std::span<const std::uint8_t>(chunks[k] = chunk_of(files[k], name_of(k), scratch))
                        : song_body(kind, files[k], name_of(k));
    std::vector<std::uint8_t> image;
    std::size_t bad = 0;
    std::string why;
    bool built = false;
    switch (kind) {
    case ARCHUNPACK_TUNDRA:
    case ARCHUNPACK_TUNDRA_UNPACKED: {
        std::vector<TundraEntry> entries(files.size());
        std::map<std::string, std::size_t> names; // by the file an entry extracts to
        for (std::size_t k = 0; k < files.size(); ++k) {
            need(files[k].name != nullptr, "a TUNDRA song's name");
            const std::string name = base_name(files[k].name);
            if (!tundra_name_field(name, entries[k].name, why)) fail(ARCHUNPACK_BAD_NAME, name + ": " + why);
            // The key comes from the name field just made rather than from the name given, so two
            // different names are still refused when their entries would extract to the same file.
            const auto [at, fresh] = names.emplace(member_key(tundra_file_name(entries[k].name)), k);
            if (!fresh) fail(ARCHUNPACK_BAD_NAME, name + ": the same entry name as " + name_of(at->second));
            // A TUNDRA entry refers to its body by index into bodies, whereas a COBALT entry below
            // holds the span itself.
            entries[k].body = k;
        }
        built = tundra_build_image(entries, bodies, image, bad, why);
        break;
    }
    case ARCHUNPACK_COBALT: {
        std::vector<CobaltEntry> entries(files.size());
        for (std::size_t k = 0; k < files.size(); ++k) {
            // Without numbers, songs are numbered by place. The clamp keeps the cast from
            // wrapping: index 65536 would become 0, but gives 65534 and is left for the count
            // check below to refuse.
            entries[k].number =
                numbers ? numbers[k] : static_cast<std::uint16_t>(std::min<std::size_t>(k, 0xFFFE));
            // This number marks the end of the song table, so no song can carry it. Only a number
            // from the caller can trigger this, as the clamp stops one short of it.
            if (entries[k].number == cobalt_table_end)
                fail(ARCHUNPACK_BAD_MEMBER, name_of(k) + ": song number 65535 (0 to 65534)");
            // Index 65534 is the last one accepted, which makes 65535 songs numbered 0 to 65534.
            if (!numbers && k > 0xFFFE) fail(ARCHUNPACK_TOO_BIG, "more songs than numbers (65535 at most)");
            entries[k].body = bodies[k];
        }
        built = cobalt_build_image(entries, image, bad, why);
        break;
    }
    case ARCHUNPACK_CHUNK:
        // The index chunk_count_max is that of the first file too many, so the message names that
        // one.
        if (files.size() > chunk_count_max)
            fail(ARCHUNPACK_TOO_BIG, name_of(chunk_count_max) + ": " + chunk_too_many_reason);
        built = chunk_build_archive(bodies, image, bad, why);
        break;
    case ARCHUNPACK_KIND_INT:
        break;
    }
    // On failure, bad is taken as the index of the file to blame and why as the reason; refuse
    // turns the two into a status and message.
    if (!built) refuse(name_of(bad), why);
    deliver(kind, image, options, out, out_size);
}

} // namespace

extern "C" {

const char* archunpack_version(void) {
    return ARCHUNPACK_VERSION;
}

// Returns a constant string that isn't to be freed, or null for a number that is no kind; unlike
// the calls below it has no error to report.
const char* archunpack_kind_name(archunpack_kind kind) {
    switch (kind) {
    case ARCHUNPACK_TUNDRA:
        return "TUNDRA";
    case ARCHUNPACK_TUNDRA_UNPACKED:
        return "TUNDRA unpacked";
    case ARCHUNPACK_COBALT:
        return "COBALT RIVER PLUS";
    case ARCHUNPACK_CHUNK:
        return "chunk archive";
    case ARCHUNPACK_KIND_INT:
        break;
    }
    return nullptr;
}

// The place for the handle is nulled before any work, so after a failed open it holds null unless
// it was itself missing. On success the caller owns the handle and ends it with archunpack_close.
archunpack_status archunpack_open(const void* data, size_t size, archunpack_kind kind,
                                  archunpack_archive** archive, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the handle's place");
        *archive = nullptr;
        *archive = open_archive(bytes_of(data, size), kind).release();
    });
}

// Null is fine, as delete ignores it. Closing also ends the life of the names that
// archunpack_member_at handed out.
void archunpack_close(archunpack_archive* archive) {
    delete archive;
}

// Tries the bytes as every kind in turn and sets bit k for kind number k, so a kind numbered 2
// adds 4. Several bits may be set, as one reading doesn't exclude another.
archunpack_status archunpack_kinds_of(const void* data, size_t size, unsigned* kinds,
                                      archunpack_error* error) {
    return guarded(error, [&] {
        need(kinds != nullptr, "the kinds' place");
        *kinds = 0;
        const std::span<const std::uint8_t> bytes = bytes_of(data, size);
        unsigned found = 0;
        for (const archunpack_kind kind :
             {ARCHUNPACK_TUNDRA, ARCHUNPACK_TUNDRA_UNPACKED, ARCHUNPACK_COBALT, ARCHUNPACK_CHUNK}) {
            // Each attempt makes and drops a full handle, with its own copy of the input and, for
            // songs, a decoded image, so the cost grows with the number of kinds.
            const auto a = open_archive(bytes, kind);
            // A reading counts only if it ends clean, has at least one member, and has no TUNDRA
            // entry with an empty name. Being merely free of damage isn't enough.
            if (end_of(*a) == ARCHUNPACK_END_CLEAN && !a->members.empty() && !a->nameless)
                found |= 1u << static_cast<unsigned>(kind);
        }
        *kinds = found;
    });
}

// data_size is the unpacked data's size for the song kinds and the archive's own size for a chunk
// archive, which has no image.
archunpack_status archunpack_about_of(const archunpack_archive* archive, archunpack_about* about,
                                      archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(about != nullptr, "the place for what is known of it");
        *about = {.kind = archive->kind,
                  .members = archive->members.size(),
                  .end = end_of(*archive),
                  .cut_short = archive->image.cut_short ? 1 : 0,
                  .data_size =
                      is_song_kind(archive->kind) ? archive->image.data_size : archive->archive.size()};
    });
}

// The record is copied out, but its name pointer still refers to the handle's memory and is good
// only until the handle is closed.
archunpack_status archunpack_member_at(const archunpack_archive* archive, size_t index,
                                       archunpack_member* member, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(member != nullptr, "the member's place");
        if (index >= archive->members.size())
            fail(ARCHUNPACK_INVALID_ARGUMENT, "no member " + std::to_string(index) + " (the archive has " +
                                                  std::to_string(archive->members.size()) + ")");
        *member = archive->members[index];
    });
}

// Compares keys made by member_key, as update does, so a name found here is matched the same way
// there. When several members share a key, the lowest index wins; when none does, the index's
// place is left untouched.
archunpack_status archunpack_find(const archunpack_archive* archive, const char* name, size_t* index,
                                  archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(name != nullptr, "the name");
        need(index != nullptr, "the index's place");
        const std::string key = member_key(name);
        for (std::size_t k = 0; k < archive->names.size(); ++k)
            if (member_key(archive->names[k]) == key) {
                *index = k;
                return;
            }
        fail(ARCHUNPACK_NO_SUCH_MEMBER, "no member is written as " + std::string(name));
    });
}

archunpack_status archunpack_member_data(const archunpack_archive* archive, size_t index, void* buffer,
                                         size_t capacity, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        if (index >= archive->members.size())
            fail(ARCHUNPACK_INVALID_ARGUMENT, "no member " + std::to_string(index));
        const std::span<const std::uint8_t> head = archive->heads[index];
        const std::span<const std::uint8_t> body = archive->bodies[index];
        // Checked before anything is written, so a buffer that is too small stays as it was. With
        // a head of 4 bytes and a body of 100, a capacity of 103 is refused and 104 is enough.
        if (head.size() + body.size() > capacity)
            fail(ARCHUNPACK_BUFFER_TOO_SMALL, archive->names[index] + ": " +
                                                  std::to_string(head.size() + body.size()) +
                                                  " bytes, the buffer holds " + std::to_string(capacity));
        // An empty member succeeds here even with a null buffer, since there is nothing to write.
        if (head.size() + body.size() == 0) return;
        need(buffer != nullptr, "the buffer");
        auto* to = static_cast<std::uint8_t*>(buffer);
        if (!head.empty()) std::memcpy(to, head.data(), head.size());
        // The body follows the head directly, which rebuilds the file as the extractor would write
        // it; chunks have an empty head, so theirs starts at the beginning of the buffer.
        if (!body.empty()) std::memcpy(to + head.size(), body.data(), body.size());
    });
}

archunpack_status archunpack_update(const archunpack_archive* archive, const archunpack_file* files,
                                    size_t count, const archunpack_options* options, void** out,
                                    size_t* out_size, archunpack_error* error) {
    return guarded(error, [&] {
        need(archive != nullptr, "the archive");
        need(out != nullptr && out_size != nullptr, "the output's place");
        // No files at all is allowed: the update then runs without replacements and still delivers
        // an archive.
        need(files != nullptr || count == 0, "the files");
        *out = nullptr;
        *out_size = 0;
        update(*archive, {files, count}, options, out, out_size);
    });
}

archunpack_status archunpack_build(archunpack_kind kind, const archunpack_file* files, size_t count,
                                   const uint16_t* numbers, const archunpack_options* options, void** out,
                                   size_t* out_size, archunpack_error* error) {
    return guarded(error, [&] {
        need(out != nullptr && out_size != nullptr, "the output's place");
        need(files != nullptr || count == 0, "the files");
        *out = nullptr;
        *out_size = 0;
        // The kind is checked inside build, after the outputs have been cleared, so an unknown
        // kind also leaves them null and 0.
        build(kind, {files, count}, numbers, options, out, out_size);
    });
}

// Matches the malloc in deliver, so it is only for results made without the caller's own allocate
// function. Null is ignored, as free does.
void archunpack_free(void* bytes) {
    std::free(bytes);
}

} // extern "C"
