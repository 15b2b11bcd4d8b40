// `archunpack mount` where it can't be: on Windows, and where the build had
// no libfuse 3 (then installing Debian's libfuse3-dev and building again
// brings it).
#include "archunpack/mount.hpp"

#include "frame/notices.hpp"

int run_archunpack_mount(int, char**) {
#ifdef _WIN32
    print_notice("archunpack", "error: mount: not on Windows (a mount needs FUSE, on Linux)\n");
#else
    print_notice("archunpack",
                 "error: mount: this archunpack was built without mount support (it needs libfuse 3)\n");
#endif
    return 1;
}
