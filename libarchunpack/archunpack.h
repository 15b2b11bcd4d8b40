/* libarchunpack: the archives of the archunpack tools, from a program.
 *
 * An archive is opened from memory as one kind, and read: its members in
 * archive order, each with the name, number and bytes the kind's extractor
 * writes, and how the walk ended. An update puts changed members back,
 * keeping everything else as the packers' --update keeps it; a build makes
 * a new archive as the packers do.
 *
 * Every call reports through its return value: ARCHUNPACK_OK or an error
 * code, with the message in *error when error is not NULL. Nothing is
 * printed and nothing exits. There is no global state, and a handle may be
 * used from many threads at once: what it makes when first asked (names,
 * decoded chunks, the index of names) is made once under its own lock and
 * lasts as long as the handle. Only archunpack_close must not run while
 * another call uses the handle.
 *
 * Usable from C99 and from C++. */
#ifndef ARCHUNPACK_H
#define ARCHUNPACK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(ARCHUNPACK_STATIC)
#if defined(ARCHUNPACK_BUILDING)
#define ARCHUNPACK_API __declspec(dllexport)
#else
#define ARCHUNPACK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ARCHUNPACK_API __attribute__((visibility("default")))
#else
#define ARCHUNPACK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version this header is of; archunpack_version_number() gives the
   library's at run time, to compare. */
#define ARCHUNPACK_VERSION_MAJOR 0
#define ARCHUNPACK_VERSION_MINOR 1
#define ARCHUNPACK_VERSION_PATCH 0
#define ARCHUNPACK_VERSION_NUMBER                                                                            \
    (ARCHUNPACK_VERSION_MAJOR * 10000 + ARCHUNPACK_VERSION_MINOR * 100 + ARCHUNPACK_VERSION_PATCH)
#define ARCHUNPACK_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define ARCHUNPACK_VERSION_TEXT(major, minor, patch) ARCHUNPACK_VERSION_TEXT_(major, minor, patch)
#define ARCHUNPACK_VERSION_STRING                                                                            \
    ARCHUNPACK_VERSION_TEXT(ARCHUNPACK_VERSION_MAJOR, ARCHUNPACK_VERSION_MINOR, ARCHUNPACK_VERSION_PATCH)

/* Any int is a value of this type (the two bounds see to it), so a number
   that is no kind gives ARCHUNPACK_INVALID_ARGUMENT, never undefined behaviour. */
typedef enum archunpack_kind {
    ARCHUNPACK_ANY_KIND = 0,          /* archunpack_open, _open_file: the one kind that reads it
                                         cleanly (archunpack_choose) */
    ARCHUNPACK_TUNDRA = 1,            /* a TUNDRA song archive */
    ARCHUNPACK_TUNDRA_UNPACKED = 2,   /* a TUNDRA archive already unpacked (tundraunpack's raw mode) */
    ARCHUNPACK_COBALT = 3,            /* a COBALT RIVER PLUS song archive */
    ARCHUNPACK_CHUNK = 4,             /* a chunk archive */
    ARCHUNPACK_KIND_INT = 0x7FFFFFFF, /* no kind: the largest int */
    ARCHUNPACK_KIND_INT_MIN = -0x7FFFFFFF - 1 /* no kind: the smallest int */
} archunpack_kind;

typedef enum archunpack_status {
    ARCHUNPACK_OK = 0,
    ARCHUNPACK_INVALID_ARGUMENT = 1, /* a null pointer, an unknown kind, an index past the members */
    ARCHUNPACK_OUT_OF_MEMORY = 2,
    ARCHUNPACK_DAMAGED = 3,             /* the archive can't be read through, so it is not updated */
    ARCHUNPACK_NO_SUCH_MEMBER = 4,      /* no member is written under the name given */
    ARCHUNPACK_TOO_BIG = 5,             /* a member or the archive is more than the format holds */
    ARCHUNPACK_BAD_NAME = 6,            /* a name no entry can have (or none), or two files for one member */
    ARCHUNPACK_BAD_MEMBER = 7,          /* a song without its signature, an empty song, a bad number */
    ARCHUNPACK_BUFFER_TOO_SMALL = 8,    /* the caller's buffer is smaller than the bytes asked for */
    ARCHUNPACK_CANT_UPDATE = 9,         /* the archive's layout leaves no room to keep what it holds */
    ARCHUNPACK_FILE_EXISTS = 10,        /* a file stands at the name, and replacing it was not asked for */
    ARCHUNPACK_FILE_ERROR = 11,         /* a file or folder can't be read or written (the message says why) */
    ARCHUNPACK_KIND_UNCLEAR = 12,       /* no one kind reads it cleanly: none, or more than one (the message
                                           gives every kind's verdict); name the kind to open it as */
    ARCHUNPACK_STATUS_INT = 0x7FFFFFFF, /* no status: with the next, any int is a value of the type */
    ARCHUNPACK_STATUS_INT_MIN = -0x7FFFFFFF - 1 /* no status */
} archunpack_status;

/* How the walk of an archive ended. */
typedef enum archunpack_end {
    ARCHUNPACK_END_CLEAN = 0,    /* it reached the directory's own end */
    ARCHUNPACK_END_DAMAGED = 1,  /* it stopped where the archive can't be read on */
    ARCHUNPACK_END_PAST_DATA = 2 /* complete, but members read past the unpacked data (as
                                    zeros) or the packed data stops inside a token: most
                                    likely the archive is cut short */
} archunpack_end;

/* The message of a failed call, in UTF-8, NUL-terminated; "" after success. */
typedef struct archunpack_error {
    archunpack_status status;
    char message[256];
} archunpack_error;

typedef struct archunpack_archive archunpack_archive;

typedef struct archunpack_about {
    archunpack_kind kind;
    size_t members;
    archunpack_end end;
    int cut_short;      /* the packed data stops inside a token */
    uint64_t data_size; /* the bytes the packed data unpacks to (the archive's size if not packed) */
} archunpack_about;

typedef struct archunpack_member {
    /* The file name the extractor writes the member as, NUL-terminated. */
    const char* name;
    /* TUNDRA: the name's bytes in the archive, up to its first NUL (at most
       9); NULL for the other kinds. */
    const uint8_t* name_bytes;
    size_t name_size;
    /* COBALT: the song number; -1 for the other kinds. */
    int32_t number;
    /* The chunk archive: 1 if the chunk is stored as it is, 0 if packed; -1 for songs. */
    int32_t stored;
    /* The bytes archunpack_member_data gives, exactly what the extractor
       writes: a song's signature included (the programs' size lines count
       its body alone). */
    uint64_t size;
    /* How many of them lie past the unpacked data and read as zeros. */
    uint64_t past_data;
    /* Where its body starts: in the unpacked image for the song kinds, in the
       archive for a chunk (a COBALT song of size 0 has the table's running
       offset, which may lie anywhere). */
    uint64_t offset;
} archunpack_member;

/* What a span of an archive holds, for a picture of it. */
typedef enum archunpack_region_role {
    ARCHUNPACK_REGION_DIRECTORY = 0, /* TUNDRA's directory or COBALT's table, with the entry that ends it;
                                        a chunk archive's index block */
    ARCHUNPACK_REGION_BODY = 1,      /* a member's body, once however many entries read it */
    ARCHUNPACK_REGION_UNCOVERED = 2, /* bytes of the data nothing reads */
    ARCHUNPACK_REGION_PAST_DATA = 3  /* bytes past the unpacked data that members read, as zeros */
} archunpack_region_role;

/* Bytes [start, end) of the unpacked image (song kinds) or the archive (chunks). */
typedef struct archunpack_region {
    uint64_t start;
    uint64_t end;
    archunpack_region_role role;
    size_t member; /* a body: the first member whose body it is; 0 for the other roles */
} archunpack_region;

/* A file to build from or to put back: `name` is the file's name (a path's
   folders are ignored); its bytes are what the extractor writes (a ZMD song
   with its signature, a chunk's data). A build of a COBALT or chunk archive
   ignores the names. */
typedef struct archunpack_file {
    const char* name;
    const void* data;
    size_t size;
} archunpack_file;

/* How an update or a build writes its archive. A NULL options pointer is all
   defaults. `size` is sizeof(archunpack_options) as the caller was built
   with: a later version may add fields at the end, and reads only the
   fields the size covers whole, taking the defaults for the rest; a size
   that ends inside a field is ARCHUNPACK_INVALID_ARGUMENT.
   ARCHUNPACK_OPTIONS_INIT sets it and every default. */
typedef struct archunpack_options {
    size_t size;
    /* The encoder's threads; 0 for one per core. The bytes are the same on any number. */
    unsigned threads;
    /* Allocates the archive's bytes; NULL for malloc (free them with
       archunpack_free). Returns NULL when it can't. What it gives is the
       caller's to free, with the free that matches it: the library frees
       nothing it allocated. */
    void* (*allocate)(void* context, size_t size);
    void* context;
    /* Where a refused update or build says which of the files the refusal
       is about: its index among them, or SIZE_MAX for the archive (or
       none); NULL for nowhere. Set to SIZE_MAX first. */
    size_t* refused_file;
} archunpack_options;
#define ARCHUNPACK_OPTIONS_INIT                                                                              \
    { sizeof(archunpack_options), 0, NULL, NULL, NULL }

/* "0.1.0": the library's ARCHUNPACK_VERSION_STRING. */
ARCHUNPACK_API const char* archunpack_version(void);
/* 100: the library's ARCHUNPACK_VERSION_NUMBER. */
ARCHUNPACK_API unsigned archunpack_version_number(void);
/* "ARCHUNPACK_OK", "ARCHUNPACK_DAMAGED", ...: the status's own name, for a
   log; NULL for a number that is no status. */
ARCHUNPACK_API const char* archunpack_status_name(archunpack_status status);
/* "TUNDRA", "TUNDRA unpacked", "COBALT RIVER PLUS", "chunk archive"; NULL for no kind. */
ARCHUNPACK_API const char* archunpack_kind_name(archunpack_kind kind);

/* Opens `size` bytes at `data` as an archive of `kind`, or with
   ARCHUNPACK_ANY_KIND of the one kind that reads it cleanly
   (ARCHUNPACK_KIND_UNCLEAR when none or more than one does). The bytes are
   copied: the caller may free them at once. A damaged archive opens too as
   a kind named, with what its walk reads before the damage (see
   archunpack_about). */
ARCHUNPACK_API archunpack_status archunpack_open(const void* data, size_t size, archunpack_kind kind,
                                                 archunpack_archive** archive, archunpack_error* error);
/* Frees the handle; NULL does nothing. */
ARCHUNPACK_API void archunpack_close(archunpack_archive* archive);

/* Sets *kinds to the kinds that read `data` cleanly, bit (1u << kind) for
   each: the walk complete with a member or more, none read past the data,
   the packed data not cut inside a token, and (TUNDRA) every entry named. */
ARCHUNPACK_API archunpack_status archunpack_kinds_of(const void* data, size_t size, unsigned* kinds,
                                                     archunpack_error* error);

/* What the choice of a kind for a file made of it. */
typedef enum archunpack_choice_end {
    ARCHUNPACK_CHOSE_ONE = 0,          /* `kind` is the one kind that reads it cleanly */
    ARCHUNPACK_CHOSE_NONE = 1,         /* no kind reads it cleanly */
    ARCHUNPACK_CHOSE_MORE_THAN_ONE = 2 /* `candidates` read it cleanly, and nothing tells them apart */
} archunpack_choice_end;

typedef struct archunpack_choice {
    archunpack_choice_end end;
    archunpack_kind kind; /* with ARCHUNPACK_CHOSE_ONE; else ARCHUNPACK_ANY_KIND */
    unsigned clean;       /* bit (1u << kind) for each kind that reads it cleanly, as archunpack_kinds_of */
    unsigned candidates;  /* those the choice counts: an unpacked TUNDRA archive that reads as a packed
                             one too is taken as the packed one */
} archunpack_choice;

/* The one choice of a kind every face of the tools makes, archunpack(1)
   among them: the one kind that reads `data` cleanly, never a guess
   between two. */
ARCHUNPACK_API archunpack_status archunpack_choose(const void* data, size_t size, archunpack_choice* choice,
                                                   archunpack_error* error);

/* A kind as people and programs name it; every pointer is to static text. */
typedef struct archunpack_kind_info {
    const char* word;      /* "tundra-unpacked": archunpack --kind, Python's kind= */
    const char* name;      /* "TUNDRA unpacked", as archunpack_kind_name */
    const char* words;     /* "an unpacked TUNDRA archive" */
    const char* extractor; /* "tundraunpack" */
    const char* packer;    /* "tundrapack" */
    int raw;               /* its programs take it as unpacked: tundraunpack's second argument, --raw */
    int packed;            /* a flag-bit stream over its image */
    int named;             /* members named by their entries (a character set, -O) */
    int numbered;          /* members carry a song number */
    size_t head_size;      /* what each member's file has before its body: a song's signature (0: none) */
} archunpack_kind_info;

/* Kind `kind`'s names; ARCHUNPACK_INVALID_ARGUMENT for no kind. The kinds are
   numbered from 1 up, with no gap, until this refuses. */
ARCHUNPACK_API archunpack_status archunpack_kind_about(archunpack_kind kind, archunpack_kind_info* info,
                                                       archunpack_error* error);
/* The kind a word names ("cobalt"); ARCHUNPACK_INVALID_ARGUMENT, naming every word, for another. */
ARCHUNPACK_API archunpack_status archunpack_kind_named(const char* word, archunpack_kind* kind,
                                                       archunpack_error* error);
/* How a walk of `data` as `kind` ends, in words ("reads cleanly, 3 members",
   "damaged after 2 members", ...), NUL-terminated in `text`, cut to fit
   `capacity`. */
ARCHUNPACK_API archunpack_status archunpack_verdict(const void* data, size_t size, archunpack_kind kind,
                                                    char* text, size_t capacity, archunpack_error* error);

/* archunpack -t --json's document for `data`, the file `file_name` (the
   name written in it; NULL for none): every kind's verdict, the kind it is
   read as (`kind`, or with ARCHUNPACK_ANY_KIND the one that reads it
   cleanly; null in the document when none does) and each member, as
   archunpack(1) gives its shape. The text, NUL-terminated, in `*json`
   (`*json_size` bytes before the NUL), malloc'd: free it with
   archunpack_free. */
ARCHUNPACK_API archunpack_status archunpack_listing_json(const void* data, size_t size, archunpack_kind kind,
                                                         const char* file_name, char** json,
                                                         size_t* json_size, archunpack_error* error);

ARCHUNPACK_API archunpack_status archunpack_about_of(const archunpack_archive* archive,
                                                     archunpack_about* about, archunpack_error* error);
/* Member `index`, from 0, in archive order. Its pointers live as long as the handle. */
ARCHUNPACK_API archunpack_status archunpack_member_at(const archunpack_archive* archive, size_t index,
                                                      archunpack_member* member, archunpack_error* error);
/* Where member `index`'s body lies in the archive's file: its bytes
   [*start, *end) as opened. For a packed kind, the packed bytes the decoder
   read while it produced the body: from where the token that wrote its
   first byte starts to where the token that wrote its last byte ends, so
   the file's first *end bytes decode to the whole body and one byte fewer
   does not. Members sharing a body share its span, and a token that writes
   across the border of two bodies lies in both spans; no packed byte writes
   what a member reads past the unpacked data, so such a body's span runs to
   the file's end. For a chunk, the chunk's bytes in the archive; for an
   unpacked TUNDRA archive, the body's own, as far as the file holds them.
   An empty body's span is empty. The first call finds every member's span
   at once, so each call after takes the same time however many members
   there are. A call of its own, not a field of archunpack_member: that
   struct carries no size, so a field added to it would be written past the
   end of a caller's struct built with an earlier header. */
ARCHUNPACK_API archunpack_status archunpack_member_span(const archunpack_archive* archive, size_t index,
                                                        uint64_t* start, uint64_t* end,
                                                        archunpack_error* error);
/* The index of the member written as `name` (on Windows in any case, as the
   file system matches); the first such member where entries share a name.
   The first call makes an index of every member's name, so each call after
   takes the same time however many members there are. */
ARCHUNPACK_API archunpack_status archunpack_find(const archunpack_archive* archive, const char* name,
                                                 size_t* index, archunpack_error* error);
/* Copies member `index`'s bytes (archunpack_member's size of them) into
   `buffer`, which holds `capacity` bytes; nothing is written if they don't fit. */
ARCHUNPACK_API archunpack_status archunpack_member_data(const archunpack_archive* archive, size_t index,
                                                        void* buffer, size_t capacity,
                                                        archunpack_error* error);

/* Sets *count to the number of the archive's regions and, when `capacity`
   holds them all, writes them to `regions` in order of their starts (a
   body may overlap another where entries read overlapping bytes); else
   ARCHUNPACK_BUFFER_TOO_SMALL, and nothing is written. */
ARCHUNPACK_API archunpack_status archunpack_regions(const archunpack_archive* archive,
                                                    archunpack_region* regions, size_t capacity,
                                                    size_t* count, archunpack_error* error);

/* Member `index`'s bytes without a copy: the file the extractor writes is
   `head_size` bytes at `head` (a song's signature; 0 for a chunk) then
   `body_size` at `body`, both valid as long as the handle. */
typedef struct archunpack_view {
    const uint8_t* head;
    size_t head_size;
    const uint8_t* body;
    size_t body_size;
} archunpack_view;
ARCHUNPACK_API archunpack_status archunpack_member_view(const archunpack_archive* archive, size_t index,
                                                        archunpack_view* view, archunpack_error* error);

/* Files, as the programs write them: a temporary file beside the name, made
   whole, then moved onto it; a link at the name is replaced, never written
   through, and a folder there is refused. Paths are UTF-8 on Windows too. */

/* archunpack_open of the whole file at `path`. */
ARCHUNPACK_API archunpack_status archunpack_open_file(const char* path, archunpack_kind kind,
                                                      archunpack_archive** archive, archunpack_error* error);
/* Writes member `index` as its extractor does, under the extractor's file
   name, in `folder` (made if it is missing, one level; NULL for the current
   folder). */
ARCHUNPACK_API archunpack_status archunpack_extract(const archunpack_archive* archive, size_t index,
                                                    const char* folder, archunpack_error* error);
/* Every member so, in archive order. One that can't be written is skipped
   and the rest are written; the status and message are the first failure's. */
ARCHUNPACK_API archunpack_status archunpack_extract_all(const archunpack_archive* archive, const char* folder,
                                                        archunpack_error* error);

/* The same with flags, and the path written given back: when `path` is not
   NULL it gets the file's path (the folder and the extractor's file name),
   NUL-terminated, before anything is written; ARCHUNPACK_BUFFER_TOO_SMALL,
   and nothing written, when `capacity` can't hold it.
   ARCHUNPACK_EXTRACT_KEEP keeps a file that stands at a member's name, as
   the extractors' -k does (archunpack_extract_flags: ARCHUNPACK_FILE_EXISTS,
   nothing written; archunpack_extract_all_flags: that member is skipped, the
   rest written, and it is no failure). */
#define ARCHUNPACK_EXTRACT_KEEP 1u
ARCHUNPACK_API archunpack_status archunpack_extract_flags(const archunpack_archive* archive, size_t index,
                                                          const char* folder, unsigned flags, char* path,
                                                          size_t capacity, archunpack_error* error);
ARCHUNPACK_API archunpack_status archunpack_extract_all_flags(const archunpack_archive* archive,
                                                              const char* folder, unsigned flags,
                                                              archunpack_error* error);

/* archunpack_save's flags. */
#define ARCHUNPACK_SAVE_REPLACE 1u /* replace a file at the name, a write-protected one too */
/* Writes `size` bytes as the file `path` as the packers write an archive:
   flushed to the disk before it takes the name; through a link, the file it
   leads to is replaced and the link stays; the mode, owner and group of a
   file it replaces are kept. Without ARCHUNPACK_SAVE_REPLACE a file at the
   name is ARCHUNPACK_FILE_EXISTS, and so is one that appears there while the
   bytes are written: it is kept. */
ARCHUNPACK_API archunpack_status archunpack_save(const void* bytes, size_t size, const char* path,
                                                 unsigned flags, archunpack_error* error);

/* The archive with each of `files` put back as the member written under its
   name, everything else kept as the packers' --update keeps it: *out (from
   the allocator) gets the new archive's *out_size bytes. */
ARCHUNPACK_API archunpack_status archunpack_update(const archunpack_archive* archive,
                                                   const archunpack_file* files, size_t count,
                                                   const archunpack_options* options, void** out,
                                                   size_t* out_size, archunpack_error* error);

/* A new archive of `kind` from `files`, in order, as the kind's packer builds
   it. COBALT: `numbers` gives each song's number (0 to 65534), or is NULL
   for 0, 1, 2, ...; the other kinds take NULL. */
ARCHUNPACK_API archunpack_status archunpack_build(archunpack_kind kind, const archunpack_file* files,
                                                  size_t count, const uint16_t* numbers,
                                                  const archunpack_options* options, void** out,
                                                  size_t* out_size, archunpack_error* error);

/* COBALT song numbers as a user writes them, "N,N,...", each 0 to 65534, as
   cobaltpack --numbers reads them: *count gets how many there are and, when
   `capacity` holds them, `numbers` gets them (else
   ARCHUNPACK_BUFFER_TOO_SMALL); ARCHUNPACK_INVALID_ARGUMENT with cobaltpack's
   words ("'x' is not a song number (0 to 65534)") for any other text. */
ARCHUNPACK_API archunpack_status archunpack_read_numbers(const char* text, uint16_t* numbers, size_t capacity,
                                                         size_t* count, archunpack_error* error);

/* Frees what the default allocator gave; NULL does nothing. */
ARCHUNPACK_API void archunpack_free(void* bytes);

#ifdef __cplusplus
}
#endif

#endif
