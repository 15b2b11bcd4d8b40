/* A file system without hard links, as FAT and exFAT sticks are: link()
   and linkat() answer EPERM. Loaded with LD_PRELOAD by the packers' tests. */
#include <errno.h>

int link(const char* from, const char* to) {
    (void)from;
    (void)to;
    errno = EPERM;
    return -1;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    (void)from_dir;
    (void)from;
    (void)to_dir;
    (void)to;
    (void)flags;
    errno = EPERM;
    return -1;
}
