// The messages between the page and its worker, in one place.
//
// worker -> page, once:  { type: READY, kinds: [{ kind, number, words, extractor, packer, raw, named, numbered,
//                         signatureSize }] }: the kinds as the library names them, in its order;
//                         or { type: NOT_READY, error }
// page -> worker:        { type: RUN, id, args, inputs: [{ path, bytes }], outputDir?, outputFile? }
//                         args as on a command line, paths under /work; outputDir: a folder whose
//                         files come back in the order the program wrote them; outputFile: one file
// worker -> page:        { type: DONE, id, status, ms, parts, stdout, stderr, outputs: [{ name, bytes }], refusal }
//                         refusal: null, or what refused a packer, from its frame: { reason, file, what, why },
//                         reason 'bad-name', 'bad-member', 'too-big', 'damaged', 'no-such-member',
//                         'cant-update', 'cant-read' or null (a refusal of the packer's own: an option,
//                         the archive's name); file the index of the file it is about, or null
//                         parts: the run's milliseconds { instance, input, program, output } in the worker
//                         status as a POSIX shell sees it (0..255); stdout and stderr as bytes
//                      or { type: FAILED, id, error }
// page -> worker:        { type: LAYOUT, id, bytes, kind, charset? }: the archive's layout as the library
//                         reads it as kind (the library's number for it), TUNDRA
//                         names as the page's tundraunpack -O charset writes them
// worker -> page:        { type: LAID_OUT, id, layout: { end, archiveSize, dataSize, memberCount,
//                         members: [{ name, offset, size, pastData, stored, number }], regions: [{ start, end, role, member }] } }
//                      or { type: FAILED, id, error }: the program could not be run to its end
//                         (its module ran out of memory, say); the worker takes the next run as usual
// page -> worker:        { type: LOOK, id, bytes }: how the library reads an archive
// worker -> page:        { type: LOOKED, id, kinds: [{ kind, clean, walked, verdict?, members?, end?, cutShort? }],
//                         choice: { end, kind, candidates } }: every kind's verdict, in the library's words,
//                         and the library's one choice (end 'one', 'none' or 'more-than-one'); a kind
//                         that does not read cleanly is walked only when that is quick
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
