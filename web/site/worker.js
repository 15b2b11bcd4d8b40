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
    // The kinds as the library names them, from an instance of their own.
    const { tool } = await instance();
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

async function programInstance() {
  const made = next ?? instance();
  next = null;
  try {
    return await made;
  } finally {
    prepareNext();
  }
}

// The library's verdicts on an archive: one instance, no program run.
async function look(request) {
  expect(request.bytes.byteLength);
  const { tool } = await instance();
  tool.FS.writeFile('/look.arc', new Uint8Array(request.bytes));
  const answer = JSON.parse(tool.ccall('page_look', 'string', ['string'], ['/look.arc']));
  if (answer.error) throw new Error(answer.error);
  postMessage({ type: LOOKED, id: request.id, kinds: answer.kinds, choice: answer.choice });
}

// The archive's layout as the library reads it as one kind, for the picture.
async function layout(request) {
  const { tool } = await instance();
  tool.FS.writeFile('/layout.arc', new Uint8Array(request.bytes));
  const answer = JSON.parse(tool.ccall('page_layout', 'string', ['string', 'number', 'string'],
    ['/layout.arc', request.kind, request.charset ?? '']));
  if (answer.error) throw new Error(answer.error);
  postMessage({ type: LAID_OUT, id: request.id, layout: answer });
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
  const outputs = [];
  const collect = (path, name) => {
    // The file's own bytes, handed on with no copy where they fill their
    // buffer (a file written at once does); otherwise a copy of them. The
    // instance is dropped after the run, so nothing else holds them.
    const node = FS.lookupPath(path).node;
    const contents = node.contents;
    const whole = contents instanceof Uint8Array && contents.byteOffset === 0 &&
      contents.length === node.usedBytes && contents.buffer.byteLength === node.usedBytes;
    const bytes = whole ? contents : FS.readFile(path);
    outputs.push({ name, bytes: bytes.byteOffset === 0 && bytes.length === bytes.buffer.byteLength
      ? bytes.buffer : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) });
  };
  if (request.outputDir && FS.analyzePath(request.outputDir).exists) {
    // In the order the program wrote them: the in-memory file system keeps it.
    for (const name of FS.readdir(request.outputDir)) {
      if (name === '.' || name === '..') continue;
      const path = request.outputDir + '/' + name;
      if (FS.isFile(FS.stat(path).mode)) collect(path, name);
    }
  }
  if (request.outputFile && FS.analyzePath(request.outputFile).exists) collect(request.outputFile, request.outputFile);
  const parts = { instance: instanced - began, input: started - instanced, program: ms, output: performance.now() - ended };
  const out = new Uint8Array(stdout);
  const err = new Uint8Array(stderr);
  postMessage(
    { type: DONE, id: request.id, status, ms, parts, stdout: out.buffer, stderr: err.buffer, outputs, refusal },
    [out.buffer, err.buffer, ...outputs.map((o) => o.bytes)],
  );
}

onmessage = (event) => {
  const request = event.data;
  const steps = { [RUN]: run, [LOOK]: look, [LAYOUT]: layout };
  const step = steps[request.type];
  if (!step) return;
  step(request).catch((error) => postMessage({ type: FAILED, id: request.id, error: String(error?.message ?? error) }));
};
