// `archunpack mount`: an archive as a folder, its members as files that any
// program reads, and with --write changes, each put back into the archive as
// `archunpack --update` puts a file back. Built on libfuse 3 where the build
// found it (Linux); elsewhere the command says it is missing.
#pragma once

// argv[0] is "mount"; the status as archunpack's.
int run_archunpack_mount(int argc, char** argv);
