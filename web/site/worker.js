// The page's worker: runs one of the six programs at a time on a fresh
// instance of the WebAssembly module, with the files it is given in an
// in-memory file system, and hands back what the program printed, its exit
// status and the files it wrote. The module is fetched and compiled once,
// when the page loads; nothing is fetched after that.
'use strict';
importScripts('archtool.js');

const compiled = fetch('archtool.wasm')
  .then((response) => response.arrayBuffer())
  .then((bytes) => WebAssembly.compile(bytes));

compiled.then(
  () => postMessage({ ready: true }),
  (error) => postMessage({ ready: false, error: String(error) }),
);

function makeDirs(FS, path) {
  let at = '';
  for (const part of path.split('/').filter(Boolean)) {
    at += '/' + part;
    try {
      FS.mkdir(at);
    } catch (e) {
      // already there
    }
  }
}

// request: { id, args, inputs: [{ path, bytes }], outputDir?, outputFile? }
async function run(request) {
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
  const FS = tool.FS;
  makeDirs(FS, '/work');
  for (const input of request.inputs) {
    makeDirs(FS, input.path.slice(0, input.path.lastIndexOf('/')));
    FS.writeFile(input.path, new Uint8Array(input.bytes));
  }
  FS.chdir('/work');
  const started = performance.now();
  let status = tool.callMain(request.args);
  const ms = performance.now() - started;
  status = ((status % 256) + 256) % 256; // as a POSIX shell sees it
  const outputs = [];
  const collect = (path, name) => {
    const bytes = FS.readFile(path);
    outputs.push({ name, bytes: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) });
  };
  if (request.outputDir) {
    let names = [];
    try {
      names = FS.readdir(request.outputDir).filter((n) => n !== '.' && n !== '..');
    } catch (e) {
      // no folder: nothing was written
    }
    names.sort();
    for (const name of names) {
      const path = request.outputDir + '/' + name;
      if (FS.isFile(FS.stat(path).mode)) collect(path, name);
    }
  }
  if (request.outputFile && FS.analyzePath(request.outputFile).exists) collect(request.outputFile, request.outputFile);
  const out = new Uint8Array(stdout);
  const err = new Uint8Array(stderr);
  postMessage(
    { id: request.id, status, ms, stdout: out.buffer, stderr: err.buffer, outputs },
    [out.buffer, err.buffer, ...outputs.map((o) => o.bytes)],
  );
}

onmessage = (event) => {
  run(event.data).catch((error) => postMessage({ id: event.data.id, failed: String(error) }));
};
