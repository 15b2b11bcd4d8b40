/* What the C translation unit offers the library's tests. */
#ifndef ARCHUNPACK_TESTS_READ_MEMBERS_H
#define ARCHUNPACK_TESTS_READ_MEMBERS_H

#include <archunpack.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*c_member_seen)(void* context, const archunpack_member* member, const uint8_t* bytes);

/* Opens the archive, sets *about and hands every member and its bytes to `seen`, in order. */
archunpack_status c_read_members(const uint8_t* data, size_t size, archunpack_kind kind, c_member_seen seen,
                                 void* context, archunpack_about* about);

/* The archive with the member written as `name` replaced by `file`, on one
   thread, in malloc'd memory (free with archunpack_free). */
archunpack_status c_put_back(const uint8_t* data, size_t size, archunpack_kind kind, const char* name,
                             const uint8_t* file, size_t file_size, uint8_t** out, size_t* out_size,
                             archunpack_error* error);

#ifdef __cplusplus
}
#endif

#endif
