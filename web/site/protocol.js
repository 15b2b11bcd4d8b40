// The messages between the page and its worker, in one place.
//
// worker -> page, once:  { type: READY, kinds: [{ kind, number, words, extractor, packer, raw, packed, named, numbered,
//                         signatureSize }] }: the kinds as the library names them, in its order;
//                         or { type: NOT_READY, error }
// page -> worker:        { type: RUN, id, args, inputs: [{ path, bytes }], outputDir?, outputFile? }
//                         args as on a command line, paths under /work; outputDir: a folder whose
//                         files come back in the order the program wrote them; outputFile: one file
// worker -> page:        { type: DONE, id, status, ms, parts, stdout, stderr, outputs: { names, buffers, pieces },
//                         refusal }
//                         outputs: file k is names[k], the pieces[3k + 2] bytes at pieces[3k + 1] of
//                         buffers[pieces[3k]] (a big file its own buffer, the small ones one buffer together)
//                         refusal: null, or what refused a packer, from its frame: { reason, file, what, why },
//                         reason 'bad-name', 'bad-member', 'too-big', 'damaged', 'no-such-member',
//                         'cant-update', 'cant-read' or null (a refusal of the packer's own: an option,
//                         the archive's name); file the index of the file it is about, or null
//                         parts: the run's milliseconds { instance, input, program, output } in the worker
//                         status as a POSIX shell sees it (0..255); stdout and stderr as bytes
//                      or { type: FAILED, id, error }
// page -> worker:        { type: LOOK, id, archive, bytes }: how the library reads an archive (the page's
//                         number for it, and its bytes); the worker keeps it open as the kind chosen
// worker -> page:        { type: LOOKED, id, kinds: [{ kind, clean, walked, verdict?, members?, end?, cutShort? }],
//                         choice: { end, kind, candidates } }: every kind's verdict, in the library's words,
//                         and the library's one choice (end 'one', 'none' or 'more-than-one'); a kind
//                         that does not read cleanly is walked only when that is quick
//                      or { type: FAILED, id, error }
// page -> worker:        { type: LAYOUT, id, archive, kind, charset?, bytes? }: the layout of the archive the
//                         page numbers `archive`, as the library reads it as kind (the library's number for
//                         it), TUNDRA names as the page's tundraunpack -O charset writes them; the bytes
//                         where the worker does not hold that archive
// worker -> page:        { type: LAID_OUT, id, layout: { end, archiveSize, dataSize, memberCount, names,
//                         memberFields, regionCount, regionFields, roles }, numbers, ms }: numbers a buffer of
//                         doubles, each member's memberFields, then each region's regionFields (its role an
//                         index into roles), as page_library.cpp's page_layout writes them; ms the worker's time
//                      or { type: FAILED, id, error, unheld? }: unheld when it holds no such archive (the page
//                         asks again with the bytes); else the program could not be run to its end (its
//                         module ran out of memory, say); the worker takes the next run as usual
export const READY = 'ready';
export const NOT_READY = 'not-ready';
export const RUN = 'run';
export const DONE = 'done';
export const FAILED = 'failed';
export const LOOK = 'look';
export const LOOKED = 'looked';
export const LAYOUT = 'layout';
export const LAID_OUT = 'laid-out';
