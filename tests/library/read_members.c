/* The C interface from C: an archive opened, walked and read member by
   member, and one member put back, as a C program does it. Compiled as C,
   so the header is held to C as well. */
#include "tests/library/read_members.h"

#include <stdlib.h>

archunpack_status c_read_members(const uint8_t* data, size_t size, archunpack_kind kind, c_member_seen seen,
                                 void* context, archunpack_about* about) {
    archunpack_archive* archive = NULL;
    archunpack_error error;
    archunpack_status status = archunpack_open(data, size, kind, &archive, &error);
    if (status != ARCHUNPACK_OK) return status;
    status = archunpack_about_of(archive, about, &error);
    for (size_t k = 0; status == ARCHUNPACK_OK && k < about->members; ++k) {
        archunpack_member member;
        status = archunpack_member_at(archive, k, &member, &error);
        if (status != ARCHUNPACK_OK) break;
        /* The size is known before any of the caller's memory is written. */
        uint8_t* bytes = (uint8_t*)malloc(member.size ? (size_t)member.size : 1);
        if (!bytes) {
            status = ARCHUNPACK_OUT_OF_MEMORY;
            break;
        }
        status = archunpack_member_data(archive, k, bytes, (size_t)member.size, &error);
        if (status == ARCHUNPACK_OK) seen(context, &member, bytes);
        free(bytes);
    }
    archunpack_close(archive);
    return status;
}

archunpack_status c_put_back(const uint8_t* data, size_t size, archunpack_kind kind, const char* name,
                             const uint8_t* file, size_t file_size, uint8_t** out, size_t* out_size,
                             archunpack_error* error) {
    archunpack_archive* archive = NULL;
    archunpack_status status = archunpack_open(data, size, kind, &archive, error);
    if (status != ARCHUNPACK_OK) return status;
    archunpack_file replacement;
    replacement.name = name;
    replacement.data = file;
    replacement.size = file_size;
    archunpack_options options = ARCHUNPACK_OPTIONS_INIT;
    options.threads = 1;
    void* bytes = NULL;
    status = archunpack_update(archive, &replacement, 1, &options, &bytes, out_size, error);
    *out = (uint8_t*)bytes;
    archunpack_close(archive);
    return status;
}
