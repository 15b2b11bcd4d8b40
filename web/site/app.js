// The page: hands archives and files to the programs in the worker, shows
// what they print and offers what they write as downloads. Every byte stays
// in this tab: there are no requests once the worker is ready.
'use strict';

const kinds = {
  tundra: { label: 'TUNDRA', unpacker: 'tundraunpack', packer: 'tundrapack', encoding: 'utf-8' },
  cobalt: { label: 'COBALT RIVER PLUS', unpacker: 'cobaltunpack', packer: 'cobaltpack', encoding: 'utf-8' },
  // holmunpack's messages are Shift-JIS, as its users expect; shown decoded.
  holm: { label: 'chunk archive', unpacker: 'holmunpack', packer: 'holmpack', encoding: 'shift_jis' },
};

const $ = (id) => document.getElementById(id);
const worker = new Worker('worker.js');
const pending = new Map();
let nextId = 1;
const state = { archive: null, kind: null, raw: false, members: [] };
window.archunpack = { lastExtractMs: null, lastProgramMs: null };

worker.onmessage = (event) => {
  const message = event.data;
  if ('ready' in message) {
    $('status').textContent = message.ready
      ? 'Ready. Nothing leaves this machine: the page makes no network request from now on.'
      : 'The programs could not be loaded: ' + message.error;
    $('status').dataset.ready = message.ready ? 'yes' : 'failed';
    return;
  }
  const done = pending.get(message.id);
  pending.delete(message.id);
  done(message);
};

// Runs a program: args as on the command line (paths under /work), the files
// it reads, and what it writes that should come back.
function runProgram(args, inputs, wanted = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, (result) => (result.failed ? reject(new Error(result.failed)) : resolve(result)));
    const copies = inputs.map((input) => ({ path: input.path, bytes: input.bytes.slice(0) }));
    worker.postMessage({ id, args, inputs: copies, ...wanted }, copies.map((c) => c.bytes));
  });
}

function text(bytes, encoding) {
  return new TextDecoder(encoding).decode(new Uint8Array(bytes));
}

function downloadLink(name, bytes, label) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  link.download = name;
  link.textContent = label;
  return link;
}

function plainName(name) {
  return name.replace(/^.*[\\/]/, '');
}

// The program's own error lines, each beside the file it names, if any.
function showErrors(output, files, fallback) {
  for (const line of output.split('\n')) {
    const match = line.match(/error: (.*?): (.*)$/);
    if (!match) continue;
    const row = files.find((f) => plainName(match[1]) === f.name);
    if (row) row.error.textContent = match[2];
    else fallback.textContent = (fallback.textContent ? fallback.textContent + ' ' : '') + line;
  }
}

async function readDropped(fileList) {
  return Promise.all([...fileList].map(async (file) => ({ name: file.name, bytes: await file.arrayBuffer() })));
}

function dropZone(zone, input, take) {
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    take(event.dataTransfer.files);
  });
  input.addEventListener('change', () => take(input.files));
}

// ---- opening and extracting ----

// The kinds whose listing walks the whole archive cleanly and finds members,
// the most particular first: a COBALT table rarely reads cleanly as anything
// else, while a TUNDRA directory can come out of many bytes.
async function cleanKinds(archive) {
  const clean = [];
  for (const kind of ['cobalt', 'tundra', 'holm']) {
    const result = await runProgram([kinds[kind].unpacker, '-t', 'in/' + archive.name], [
      { path: '/work/in/' + archive.name, bytes: archive.bytes },
    ]);
    const lines = text(result.stdout, kinds[kind].encoding).split('\n').filter(Boolean);
    const members = kind === 'holm' ? lines.length : lines.filter((l) => l.startsWith('ofs:')).length;
    if (result.status === 0 && members > 0) clean.push(kind);
  }
  return clean;
}

async function openArchive(fileList) {
  const [archive] = await readDropped(fileList);
  if (!archive) return;
  state.archive = archive;
  $('archive-row').hidden = false;
  $('archive-name').textContent = archive.name + ' (' + archive.bytes.byteLength + ' bytes)';
  $('archive-error').textContent = '';
  $('result').hidden = true;
  $('back').hidden = true;
  $('extract').disabled = true;
  $('suggestion').textContent = 'looking at it…';
  const clean = await cleanKinds(archive);
  const kind = clean[0];
  if (kind) $('kind').value = kind;
  const others = clean.slice(1).map((k) => kinds[k].label);
  $('suggestion').textContent = kind
    ? 'It reads cleanly as a ' + kinds[kind].label + ' archive' +
      (others.length ? ' (and as ' + others.join(', ') + ')' : '') + ': check the kind, then extract.'
    : 'No kind reads it cleanly: choose one to see what the program says.';
  $('suggestion').dataset.kind = kind ?? '';
  $('extract').disabled = false;
}

async function extract() {
  const kind = $('kind').value;
  const archive = state.archive;
  const raw = kind === 'tundra' && $('raw').checked;
  const started = performance.now();
  const args = [kinds[kind].unpacker, '-C', 'out', 'in/' + archive.name];
  if (raw) args.push('raw');
  const result = await runProgram(args, [{ path: '/work/in/' + archive.name, bytes: archive.bytes }], {
    outputDir: '/work/out',
  });
  state.kind = kind;
  state.raw = raw;
  state.members = result.outputs;
  const output = text(result.stdout, kinds[kind].encoding);
  $('lines').textContent = output || '(the program printed nothing: every member was written)';
  $('archive-error').textContent = '';
  if (result.status !== 0) {
    const last = output.trim().split('\n').pop();
    $('archive-error').textContent = last + ' (exit status ' + result.status + ')';
  }
  const body = $('members').querySelector('tbody');
  body.replaceChildren();
  for (const member of result.outputs) {
    const row = body.insertRow();
    row.insertCell().textContent = member.name;
    const size = row.insertCell();
    size.className = 'size';
    size.textContent = member.bytes.byteLength;
    row.insertCell().append(downloadLink(member.name, member.bytes, 'download'));
  }
  $('result').hidden = false;
  $('back').hidden = result.outputs.length === 0 && result.status !== 0;
  $('update-files').replaceChildren();
  $('update-result').replaceChildren();
  window.archunpack.lastExtractMs = performance.now() - started;
  window.archunpack.lastProgramMs = result.ms;
  $('lines').dataset.done = String(nextId);
}

function downloadZip() {
  const entries = {};
  for (const member of state.members) entries[member.name] = new Uint8Array(member.bytes);
  const zipped = fflate.zipSync(entries);
  const name = state.archive.name.replace(/\.[^.]*$/, '') + '.zip';
  const link = downloadLink(name, zipped, name);
  link.click();
}

// ---- the way back ----

function fileRows(list, files) {
  list.replaceChildren();
  return files.map((file) => {
    const item = document.createElement('li');
    const error = document.createElement('span');
    error.className = 'error';
    item.append(file.name + ' (' + file.bytes.byteLength + ' bytes) ', error);
    list.append(item);
    return { ...file, error };
  });
}

async function pack(packer, args, inputs, rows, result, name) {
  const outcome = await runProgram([packer, ...args], inputs, { outputFile: '/work/new.arc' });
  result.replaceChildren();
  const messages = text(outcome.stderr, 'utf-8');
  showErrors(messages, rows, result);
  if (outcome.status === 0 && outcome.outputs.length === 1) {
    result.append(downloadLink(name, outcome.outputs[0].bytes, 'Download ' + name), ' (' +
      outcome.outputs[0].bytes.byteLength + ' bytes)');
  } else if (!result.textContent && rows.every((r) => !r.error.textContent)) {
    result.textContent = messages || 'not written (exit status ' + outcome.status + ')';
  }
}

async function updateArchive(fileList) {
  const files = await readDropped(fileList);
  const rows = fileRows($('update-files'), files);
  const kind = kinds[state.kind];
  const args = ['--update', ...(state.raw ? ['--raw'] : []), '-o', 'new.arc', 'in/' + state.archive.name];
  const inputs = [{ path: '/work/in/' + state.archive.name, bytes: state.archive.bytes }];
  for (const file of files) {
    args.push('changed/' + file.name);
    inputs.push({ path: '/work/changed/' + file.name, bytes: file.bytes });
  }
  await pack(kind.packer, args, inputs, rows, $('update-result'), state.archive.name);
}

async function buildArchive(fileList) {
  const files = await readDropped(fileList);
  const rows = fileRows($('build-files'), files);
  const kind = kinds[$('build-kind').value];
  const args = ['new.arc'];
  const inputs = [];
  for (const file of files) {
    args.push('files/' + file.name);
    inputs.push({ path: '/work/files/' + file.name, bytes: file.bytes });
  }
  await pack(kind.packer, args, inputs, rows, $('build-result'), $('build-name').value || 'NEW.DAT');
}

dropZone($('archive-drop'), $('archive-input'), openArchive);
dropZone($('update-drop'), $('update-input'), updateArchive);
dropZone($('build-drop'), $('build-input'), buildArchive);
$('extract').addEventListener('click', extract);
$('zip').addEventListener('click', downloadZip);
$('kind').addEventListener('change', () => ($('raw-label').hidden = $('kind').value !== 'tundra'));
