// The messages between the page and its worker, in one place.
//
// worker -> page, once:  { type: READY } or { type: NOT_READY, error }
// page -> worker:        { type: RUN, id, args, inputs: [{ path, bytes }], outputDir?, outputFile? }
//                         args as on a command line, paths under /work; outputDir: a folder whose
//                         files come back in the order the program wrote them; outputFile: one file
// worker -> page:        { type: DONE, id, status, ms, parts, stdout, stderr, outputs: [{ name, bytes }] }
//                         parts: the run's milliseconds { instance, input, program, output } in the worker
//                         status as a POSIX shell sees it (0..255); stdout and stderr as bytes
//                      or { type: FAILED, id, error }
// page -> worker:        { type: LAYOUT, id, bytes, kind, charset? }: the archive's layout as the library
//                         reads it as kind (1 TUNDRA, 2 TUNDRA unpacked, 3 COBALT, 4 chunks), TUNDRA
//                         names as the page's tundraunpack -O charset writes them
// worker -> page:        { type: LAID_OUT, id, layout: { end, archiveSize, dataSize, memberCount,
//                         members: [{ name, offset, size, pastData, stored, number }], regions: [{ start, end, role, member }] } }
//                      or { type: FAILED, id, error }: the program could not be run to its end
//                         (its module ran out of memory, say); the worker takes the next run as usual
// page -> worker:        { type: LOOK, id, bytes }: how the library reads an archive
// worker -> page:        { type: LOOKED, id, kinds: [{ kind, clean, walked, members?, end?, cutShort? }] }
//                         kind 'cobalt', 'tundra' or 'holm'; clean as archunpack_kinds_of says; a kind that
//                         does not read cleanly is walked for members and end only when that is quick
//                      or { type: FAILED, id, error }
// page -> worker:        { type: CHECK, id, kind, files: [{ name, bytes }], archive?, archiveName?, charset?,
//                         numbers? }: whether the library refuses the update of archive (or, without one,
//                         the build of kind) by files; numbers "N,N,..." for COBALT
// worker -> page:        { type: CHECKED, id, refusal: null or { reason, file, why } }: reason 'bad-name',
//                         'bad-member', 'too-big', 'damaged', 'no-such-member' or 'cant-update'; file the
//                         index of the file it is about, null for the archive; why the packers' words
//                      or { type: FAILED, id, error }
export const READY = 'ready';
export const NOT_READY = 'not-ready';
export const RUN = 'run';
export const DONE = 'done';
export const FAILED = 'failed';
export const LOOK = 'look';
export const LOOKED = 'looked';
export const LAYOUT = 'layout';
export const LAID_OUT = 'laid-out';
export const CHECK = 'check';
export const CHECKED = 'checked';
