// The page's worker: runs one of the six programs at a time on a fresh
// instance of the WebAssembly module, with the files it is given in an
// in-memory file system, and hands back what the program printed, its exit
// status and the files it wrote (and, for a packer, what refused it, as the
// packer frame holds it); and asks the library in the same module
// (page_library.cpp) which kinds there are, how an archive reads and how it
// is laid out. The module is fetched and compiled once, when the page
// loads; nothing is fetched after that.
import createArchTool from './archtool.js';
import { DONE, FAILED, LAID_OUT, LAYOUT, LOOK, LOOKED, NOT_READY, READY, RUN } from './protocol.js';

const compiled = fetch(new URL('archtool.wasm', import.meta.url))
  .then((response) => response.arrayBuffer())
  .then((bytes) => WebAssembly.compile(bytes));

compiled.then(
  async () => {
    // The kinds as the library names them.
    const { tool } = await libraryInstance();
    const kinds = JSON.parse(tool.ccall('page_kinds', 'string', [], []));
    prepareNext();
    postMessage({ type: READY, kinds });
  },
).catch((error) => postMessage({ type: NOT_READY, error: String(error) }));

function makeDirs(FS, path) {
  let at = '';
  for (const part of path.split('/').filter(Boolean)) {
    at += '/' + part;
    if (!FS.analyzePath(at).exists) FS.mkdir(at);
  }
}

// A fresh instance of the module, its output gathered into `stdout` and `stderr`.
async function instance() {
  const module = await compiled;
  const stdout = [];
  const stderr = [];
  const tool = await createArchTool({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance));
      return {};
    },
    stdin: () => null,
    stdout: (byte) => byte !== null && stdout.push(byte),
    stderr: (byte) => byte !== null && stderr.push(byte),
    print: () => {},
    printErr: () => {},
  });
  return { tool, stdout, stderr };
}

// The next program's instance, made while the page waits for a click. A
// new instance's memory is touched for the first time by the program, and
// the operating system's work on every fresh page of it took half of a big
// extract's time: here the memory a run of the archive last seen needs (a
// song tool holds it and an image five times its size) is grown and touched
// beforehand, then given back to the allocator, which hands it out again.
// Each run still has an instance no program has run in.
const warmLimit = 384 * 1024 * 1024;
let warmBytes = 16 * 1024 * 1024;
let next = null;

function prepareNext() {
  const bytes = warmBytes;
  next = instance().then((made) => {
    const area = made.tool._malloc(bytes);
    if (area) {
      made.tool.HEAPU8.fill(0, area, area + bytes);
      made.tool._free(area);
    }
    return made;
  });
  next.catch(() => {}); // a failure shows when a run takes it
}

// Sizes the next instance for an archive of `size` bytes.
function expect(size) {
  const wanted = Math.min(warmLimit, 6 * size + 16 * 1024 * 1024);
  if (wanted === warmBytes && next) return;
  warmBytes = wanted;
  prepareNext();
}

// Touching the next instance's memory takes the worker a while: it is done
// once the page has what it waits for, after the layout that follows an
// extraction, or when the page asks nothing more for a moment.
let preparing = null;

function prepareSoon(delay) {
  clearTimeout(preparing);
  preparing = setTimeout(() => {
    preparing = null;
    if (!next) prepareNext();
  }, delay);
}

async function programInstance() {
  const made = next ?? instance();
  next = null;
  return made;
}

// The library's own instance, for looks and layouts: it holds the archive
// last looked at open as the kind chosen (page_library.cpp), so the layout
// drawn after an extraction reads that handle rather than decoding the
// archive again. Made afresh once it has grown past what a held archive
// needs, when another archive is looked at, so one huge archive does not
// keep its memory for the rest of the tab.
const libraryLimit = 512 * 1024 * 1024;
let library = null;
let held = { archive: null, bytes: null }; // the page's number for the archive held, and its bytes

// `anew`: a new archive is to be looked at, so what the instance holds may go with it.
async function libraryInstance(anew = false) {
  const current = library && (await library);
  if (anew && current && current.tool.HEAPU8.buffer.byteLength > libraryLimit) library = null;
  library ??= instance();
  return library;
}

// Puts `bytes` into the library's file system, uncopied, for one call.
function asFile(FS, path, bytes) {
  const stream = FS.open(path, 'w');
  FS.write(stream, new Uint8Array(bytes), 0, bytes.byteLength, 0, true);
  FS.close(stream);
}

// The library's verdicts on an archive: no program run. The kind it
// chooses stays open for the layout.
async function look(request) {
  expect(request.bytes.byteLength);
  const { tool } = await libraryInstance(true);
  asFile(tool.FS, '/look.arc', request.bytes);
  const answer = JSON.parse(tool.ccall('page_look', 'string', ['string'], ['/look.arc']));
  tool.FS.unlink('/look.arc');
  held = { archive: request.archive, bytes: request.bytes };
  if (answer.error) throw new Error(answer.error);
  postMessage({ type: LOOKED, id: request.id, kinds: answer.kinds, choice: answer.choice });
}

// The archive's layout as the library reads it as one kind, for the
// picture: from the handle held where it is that archive's, of that kind.
async function layout(request) {
  const began = performance.now();
  const { tool } = await libraryInstance();
  if (request.bytes) held = { archive: request.archive, bytes: request.bytes };
  if (held.archive !== request.archive) {
    postMessage({ type: FAILED, id: request.id, error: 'the archive is not held', unheld: true });
    return;
  }
  const reopen = tool.ccall('page_held', 'number', [], []) !== request.kind || request.bytes;
  if (reopen) asFile(tool.FS, '/layout.arc', held.bytes);
  const answer = JSON.parse(tool.ccall('page_layout', 'string', ['string', 'number', 'string'],
    [reopen ? '/layout.arc' : '', request.kind, request.charset ?? '']));
  if (reopen) tool.FS.unlink('/layout.arc');
  if (answer.error) throw new Error(answer.error);
  // The numbers straight from the module's memory, copied once to hand over.
  const count = answer.names.length * answer.memberFields.length + answer.regionCount * answer.regionFields.length;
  const at = tool.ccall('page_layout_numbers', 'number', [], []);
  const numbers = new Float64Array(tool.HEAPF64.buffer, at, count).slice();
  postMessage({ type: LAID_OUT, id: request.id, layout: answer, numbers: numbers.buffer, ms: performance.now() - began },
    [numbers.buffer]);
  prepareSoon(0);
}

// The files a run wrote, to hand over: { names, buffers, pieces }, file k
// the pieces[3k + 2] bytes at pieces[3k + 1] of buffers[pieces[3k]]. A big
// file goes as its own bytes, with no copy where they fill their buffer (a
// file written at once does); the small ones are copied into one buffer, so
// that 100,000 of them are handed over as one. The instance is dropped after
// the run, so nothing else holds them.
const pooledLimit = 1024 * 1024;

function collect(nodes) {
  const names = [];
  const buffers = [];
  const pieces = new Float64Array(3 * nodes.length);
  let pooled = 0;
  for (const [, node] of nodes) if (node.usedBytes < pooledLimit) pooled += node.usedBytes;
  const pool = new Uint8Array(pooled);
  if (pooled) buffers.push(pool.buffer);
  let at = 0;
  nodes.forEach(([name, node], k) => {
    names.push(name);
    const used = node.usedBytes;
    const raw = node.contents instanceof Uint8Array ? node.contents : Uint8Array.from(node.contents ?? []);
    const contents = raw.subarray(0, used);
    if (used < pooledLimit) {
      pool.set(contents, at);
      pieces.set([0, at, used], 3 * k);
      at += used;
      return;
    }
    const whole = contents.byteOffset === 0 && contents.buffer.byteLength === used;
    buffers.push(whole ? contents.buffer : contents.slice().buffer);
    pieces.set([buffers.length - 1, 0, used], 3 * k);
  });
  return { names, buffers, pieces };
}

async function run(request) {
  const began = performance.now();
  const { tool, stdout, stderr } = await programInstance();
  const instanced = performance.now();
  const FS = tool.FS;
  makeDirs(FS, '/work');
  for (const input of request.inputs) {
    makeDirs(FS, input.path.slice(0, input.path.lastIndexOf('/')));
    // The file system takes the bytes handed over as they are, uncopied:
    // they were moved here for this run.
    const stream = FS.open(input.path, 'w');
    FS.write(stream, new Uint8Array(input.bytes), 0, input.bytes.byteLength, 0, true);
    FS.close(stream);
  }
  FS.chdir('/work');
  const started = performance.now();
  let status = tool.callMain(request.args);
  const ended = performance.now();
  // A packer's refusal as the frame holds it: the file it is about, not read from its lines.
  const refusal = JSON.parse(tool.ccall('page_refusal', 'string', [], []));
  const ms = ended - started;
  status = ((status % 256) + 256) % 256; // as a POSIX shell sees it
  const nodes = [];
  if (request.outputDir && FS.analyzePath(request.outputDir).exists) {
    // In the order the program wrote them: the in-memory file system keeps it.
    const folder = FS.lookupPath(request.outputDir).node;
    for (const name of Object.keys(folder.contents)) {
      const node = folder.contents[name];
      if (FS.isFile(node.mode)) nodes.push([name, node]);
    }
  }
  if (request.outputFile && FS.analyzePath(request.outputFile).exists)
    nodes.push([request.outputFile, FS.lookupPath(request.outputFile).node]);
  const outputs = collect(nodes);
  const parts = { instance: instanced - began, input: started - instanced, program: ms, output: performance.now() - ended };
  const out = new Uint8Array(stdout);
  const err = new Uint8Array(stderr);
  postMessage(
    { type: DONE, id: request.id, status, ms, parts, stdout: out.buffer, stderr: err.buffer, outputs, refusal },
    [out.buffer, err.buffer, ...outputs.buffers],
  );
  // An extraction's layout comes next; a packer's archive is extracted next.
  prepareSoon(request.outputDir ? 500 : 0);
}

onmessage = (event) => {
  const request = event.data;
  const steps = { [RUN]: run, [LOOK]: look, [LAYOUT]: layout };
  const step = steps[request.type];
  if (!step) return;
  step(request).catch((error) => postMessage({ type: FAILED, id: request.id, error: String(error?.message ?? error) }));
};
