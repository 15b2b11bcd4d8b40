// The page: hands archives and files to the programs in the worker, shows
// what they print and offers what they write as downloads. Every byte stays
// in this tab: there are no requests once the worker is ready. The page
// holds one archive at a time, the latest: each update or build replaces it.
import { zipSync } from './fflate.js';
import { layoutOf, Picture } from './picture.js';
import { MemberTable } from './table.js';
import { DONE, FAILED, LAID_OUT, LAYOUT, LOOK, LOOKED, NOT_READY, READY, RUN } from './protocol.js';
import { exactSize, humanSize, plural, withMeanings, withoutFolders } from './text.js';

// The kinds as the library names them, by their words ("tundra-unpacked"):
// its number, words, programs and what its members are; set when the worker
// is ready, and the page's lists of kinds made from it.
let kinds = {};
// holmunpack's messages are Shift-JIS, as its users expect; shown decoded.
const messageEncoding = (kind) => (kinds[kind].extractor === 'holmunpack' ? 'shift_jis' : 'utf-8');
// Names are Shift-JIS in the games: the programs write them as UTF-8 and
// take them back the same way, so a name round-trips through the page.
const namesCharset = (kind) => (kinds[kind].named ? 'CP932' : '');
const namesOption = (kind) => (kinds[kind].named ? ['-O', 'CP932'] : []);
// A chunk archive's members are the chunks themselves, with no signature.
const isChunks = (kind) => kinds[kind].signatureSize === 0;
const extractorWords = (kind) => kinds[kind].extractor + (kinds[kind].raw ? ' with a second argument (raw)' : '');

function takeKinds(table) {
  kinds = Object.fromEntries(table.map((k) => [k.kind, k]));
  const options = (select, label) => {
    const first = select.querySelector('option[value=""]');
    select.replaceChildren(...(first ? [first] : []), ...table.map((k) => {
      const option = document.createElement('option');
      option.value = k.kind;
      option.textContent = label(k);
      return option;
    }));
  };
  options($('kind'), (k) => k.words + ' (' + k.extractor + ')');
  options($('build-kind'), (k) => k.words + ' (' + k.packer + (k.raw ? ' --raw' : '') + ')');
}

// The largest archive the page takes: the module's memory is 2 GiB, and a
// song tool holds the archive and its image of five times its size there
// (the files it writes live outside it). Measured: an archive of 340 MiB
// whose one song spans its whole image extracts, one of 360 MiB runs out.
export const largestArchive = 320 * 1024 * 1024;

const $ = (id) => document.getElementById(id);

// ---- the worker ----

let worker;
const pending = new Map();
let nextId = 1;
// The last extraction's times from the click, for the benchmark: to the
// table, to the picture, each also once drawn on the screen.
window.archunpack = {
  lastExtractMs: null, lastTableDrawnMs: null, lastPictureMs: null, lastPictureDrawnMs: null, lastProgramMs: null,
  lastParts: null, busy: 0, looked: 0,
};
// The archive the worker holds (the page's number for it): its layout is
// asked of the worker's open handle, with no bytes sent.
let workerHolds = null;

function startWorker() {
  worker = new Worker('worker.js', { type: 'module' });
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === READY || message.type === NOT_READY) {
      const ready = message.type === READY;
      if (ready) takeKinds(message.kinds);
      $('status').textContent = ready
        ? 'Ready. Nothing leaves this machine: the page makes no network request from now on.'
        : 'The programs could not be loaded: ' + message.error;
      $('status').dataset.ready = ready ? 'yes' : 'failed';
      return;
    }
    const done = pending.get(message.id);
    pending.delete(message.id);
    if (!done) return;
    if ([DONE, LOOKED, LAID_OUT].includes(message.type)) done.resolve(message);
    else if (message.type === FAILED) done.reject(Object.assign(new Error(message.error), { unheld: message.unheld }));
  };
  // A worker that fails outside a run (it could not start, say): every run
  // waiting on it fails with the reason, and a fresh worker takes the next.
  worker.onerror = (event) => {
    event.preventDefault();
    for (const { reject } of pending.values()) reject(new Error(event.message || 'the programs stopped'));
    pending.clear();
    worker.terminate();
    workerHolds = null;
    startWorker();
  };
}
startWorker();

// The files a run wrote, each { name, bytes } with its bytes a view of
// what the worker handed over (protocol.js).
function filesOf(outputs) {
  const { names, buffers, pieces } = outputs;
  return names.map((name, k) => new OutputFile(name, buffers[pieces[3 * k]], pieces[3 * k + 1], pieces[3 * k + 2]));
}

// A file's bytes are a view made when first asked for: 100,000 views cost
// a tenth of a second the table would wait for.
class OutputFile {
  #view = null;

  constructor(name, buffer, at, size) {
    this.name = name;
    this.buffer = buffer;
    this.at = at;
    this.size = size;
  }

  get bytes() {
    this.#view ??= new Uint8Array(this.buffer, this.at, this.size);
    return this.#view;
  }
}

// Bytes of their own, for an archive the page holds.
function ownBuffer(view) {
  return view.byteOffset === 0 && view.byteLength === view.buffer.byteLength
    ? view.buffer : view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength);
}

// Runs a program: args as on the command line (paths under /work), the files
// it reads, and what it writes that should come back.
function runProgram(args, inputs, wanted = {}) {
  const id = nextId++;
  window.archunpack.busy++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const copies = inputs.map((input) => ({ path: input.path, bytes: input.bytes.slice(0) }));
    worker.postMessage({ type: RUN, id, args, inputs: copies, ...wanted }, copies.map((c) => c.bytes));
  }).finally(() => window.archunpack.busy--);
}

// How the library reads an archive as each kind, and the one kind it
// chooses: one call, no program run. The worker keeps the archive open as
// that kind, for its layout after the extraction.
function lookAt(archive) {
  const id = nextId++;
  window.archunpack.busy++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const bytes = archive.bytes.slice(0);
    worker.postMessage({ type: LOOK, id, archive: archive.id, bytes }, [bytes]);
    workerHolds = archive.id;
  }).finally(() => window.archunpack.busy--);
}

// The archive's layout as the library reads it as `kind`, for the picture:
// asked of the worker's open handle where it holds the archive, else with
// its bytes.
function layoutIn(archive, kind, sendBytes = workerHolds !== archive.id) {
  const id = nextId++;
  window.archunpack.busy++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const request = { type: LAYOUT, id, archive: archive.id, kind: kinds[kind].number, charset: namesCharset(kind) };
    if (!sendBytes) {
      worker.postMessage(request);
      return;
    }
    const bytes = archive.bytes.slice(0);
    worker.postMessage({ ...request, bytes }, [bytes]);
    workerHolds = archive.id;
  }).then((message) => {
    window.archunpack.lastLayoutWorkerMs = message.ms;
    return layoutOf(message.layout, message.numbers);
  }, (error) => {
    if (error.unheld && !sendBytes) return layoutIn(archive, kind, true);
    throw error;
  }).finally(() => window.archunpack.busy--);
}

const picture = new Picture($('picture'), { onSelect: (member) => selectMember(member) });
const table = new MemberTable($('members'), $('members').parentElement, { onSelect: (member) => selectMember(member) });

// Draws the held archive as the library lays it out; after an update, with
// the one before it.
async function showPicture(kind) {
  try {
    const layout = await layoutIn(state.current, kind);
    const previous = state.layout && state.layoutKind === kind && state.updated ? state.layout : null;
    annotateMembers(kind, layout);
    picture.draw(layout, {
      chunks: isChunks(kind), signatureSize: kinds[kind].signatureSize, packed: kinds[kind].packed,
      previous, changed: state.updated ? state.lastChanged : [],
    });
    state.layout = layout;
    state.layoutKind = kind;
  } catch (error) {
    picture.clear();
    failure($('picture'), error);
  }
  state.updated = false;
}

// A member chosen in the picture or the table: both show it.
function selectMember(member) {
  table.select(member);
  picture.select(member);
}

function text(bytes, encoding) {
  return new TextDecoder(encoding).decode(new Uint8Array(bytes));
}

function lines(bytes, encoding) {
  return text(bytes, encoding).split('\n').filter(Boolean);
}

// ---- downloads ----

// Object URLs live as long as their link is on the page: each is revoked
// when the table or message holding it is replaced.
const liveUrls = new Set();

function revokeIn(element) {
  for (const link of element.querySelectorAll('a[href^="blob:"]')) {
    URL.revokeObjectURL(link.href);
    liveUrls.delete(link.href);
  }
}

function downloadLink(name, bytes, label) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  liveUrls.add(link.href);
  link.download = name;
  link.textContent = label;
  return link;
}

function sizeCell(cell, bytes) {
  cell.textContent = humanSize(bytes);
  cell.title = exactSize(bytes);
  cell.dataset.bytes = String(bytes);
}

// ---- what the page holds ----

// Each archive the page holds has a number of its own, by which the worker
// knows the one it holds open.
let nextArchive = 1;
const numbered = (archive) => ({ ...archive, id: nextArchive++ });

const state = {
  opened: null, // { name, bytes, id }: the file opened (or built)
  current: null, // { name, bytes, id }: the latest archive, after every change since
  replaced: [], // the members changed since it was opened, in the order first changed
  kind: null, // the library's word for the kind it was extracted as
  members: [], // { name, shown, bytes, number?, cut? } in archive order
  layout: null, // the library's layout of the archive last drawn, and its kind
  layoutKind: null,
  updated: false, // the next drawing follows an update, of the files in lastChanged
  lastChanged: [],
};

function showHolding() {
  const { opened, current, replaced } = state;
  $('archive-name').textContent = current.name + ' ';
  const size = document.createElement('span');
  sizeCell(size, current.bytes.byteLength);
  $('archive-name').append('(', size, ')');
  $('changes').textContent = replaced.length
    ? plural(replaced.length, 'member') + ' replaced since you opened ' +
      opened.name + ': ' + replaced.join(', ') + '. Every download is the latest archive.'
    : '';
  $('start-again').hidden = replaced.length === 0;
  const holder = $('latest');
  revokeIn(holder);
  holder.replaceChildren();
  if (replaced.length) holder.append(downloadLink(current.name, current.bytes, 'Download ' + current.name + ' as it is now'));
}

function failure(element, error) {
  element.textContent = 'The program could not finish: ' + error.message +
    '. Nothing was changed; the page is ready for the next step.';
}

// ---- opening ----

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

// A kind's verdict in the library's words (archunpack says the same).
function verdictText(v) {
  return 'As ' + v.words + ': ' + v.verdict;
}

async function openArchive(fileList) {
  const [archive] = await readDropped(fileList);
  if (!archive) return;
  await hold(archive, 'opened');
}

// The verdicts in the kinds' own order, the library's, as every list of kinds.
const inKindOrder = (verdicts) => [...verdicts].sort((a, b) => kinds[a.kind].number - kinds[b.kind].number);

// Makes `archive` the one the page holds, as opened (or built), and looks
// at it with every kind's program.
async function hold(given, how, kind = null) {
  const archive = numbered(given);
  state.opened = archive;
  state.current = archive;
  state.replaced = [];
  state.layout = null;
  // What was picked to put back into the last archive is not this one's.
  $('update-input').value = '';
  $('update-files').replaceChildren();
  $('update-result').replaceChildren();
  $('archive-row').hidden = false;
  showHolding();
  $('archive-error').textContent = '';
  $('result').hidden = true;
  $('back').hidden = true;
  $('extract').disabled = true;
  $('kinds').replaceChildren();
  if (archive.bytes.byteLength > largestArchive) {
    $('suggestion').textContent = 'This file is ' + humanSize(archive.bytes.byteLength) +
      ': the page takes archives of up to ' + humanSize(largestArchive) +
      ' (its programs have 2 GiB of memory in the browser). The command-line programs take any size.';
    $('suggestion').dataset.kind = '';
    window.archunpack.looked++;
    return;
  }
  $('suggestion').textContent = 'looking at it…';
  try {
    const { kinds: verdicts, choice } = await lookAt(archive);
    for (const v of inKindOrder(verdicts)) {
      const item = document.createElement('li');
      item.textContent = verdictText(v);
      item.className = v.clean ? 'clean' : 'unclean';
      $('kinds').append(item);
    }
    // The library's one choice, as archunpack makes it: never a guess between two.
    const chosen = kind ?? choice.kind ?? '';
    $('kind').value = chosen;
    $('suggestion').dataset.kind = choice.kind ?? '';
    $('suggestion').textContent = how === 'built' ? 'Built as ' + kinds[kind].words + '.'
      // In the words the programs and archunpack use for the same finding.
      : choice.end === 'one' ? 'It reads cleanly as ' + kinds[choice.kind].words + ': ' + extractorWords(choice.kind) +
        ' extracts it (archunpack picks it too). Check the kind, then extract.'
      : choice.end === 'more-than-one' ? 'It reads cleanly as ' +
        choice.candidates.map((k) => kinds[k].words).join(' and as ') + ': more than one kind reads it' +
        ' cleanly, so archunpack asks for one; choose the kind, then extract.'
      : 'No kind reads it cleanly: it may be damaged, cut short or no archive at all. Choose a kind to see what its program makes of it.';
  } catch (error) {
    failure($('suggestion'), error);
    $('kind').value = '';
  }
  $('extract').disabled = !$('kind').value;
  window.archunpack.looked++;
}

// ---- extracting ----

// The members in archive order, as the program wrote them: its files, under
// the names it wrote them as (the library names them the same way, -O
// included). Their numbers and what reads past the data come from the
// library's layout (annotateMembers).
function membersOf(kind, result) {
  const members = filesOf(result.outputs);
  for (const member of members) member.shown = member.name;
  if (isChunks(kind) && result.status !== 0 && members.length)
    members[members.length - 1].cut = 'the last chunk written: the damage may have cut it short';
  return members;
}

// What the library says of each member the program wrote: COBALT's song
// numbers, and the songs whose last bytes lie past the unpacked data.
function annotateMembers(kind, layout) {
  if (layout.members.count !== state.members.length) return; // entries of one name wrote one file
  const { number, pastData } = layout.members;
  state.members.forEach((member, k) => {
    if (kinds[kind].numbered) member.number = number[k];
    if (pastData[k] > 0 && !isChunks(kind)) {
      member.cut = 'its last ' + (pastData[k] === 1 ? '1 byte lies' : plural(pastData[k], 'byte') + ' lie') +
        ' past the unpacked data and reads as zeros';
    }
  });
  table.refresh();
  const cut = state.members.filter((m) => m.cut && !isChunks(kind)).length;
  if (cut) {
    const words = cut + (cut === 1 ? ' song reads' : ' songs read') + ' past the unpacked data, as zeros: the archive may be cut short.';
    $('archive-error').textContent = [$('archive-error').textContent, words].filter(Boolean).join(' ');
  }
}

async function extract() {
  const kind = $('kind').value;
  if (!kind) return;
  const archive = state.current;
  const started = performance.now();
  const args = [kinds[kind].extractor, ...namesOption(kind), '-C', 'out', 'in/' + archive.name];
  if (kinds[kind].raw) args.push('raw');
  $('extract').disabled = true;
  try {
    const result = await runProgram(args, [{ path: '/work/in/' + archive.name, bytes: archive.bytes }], {
      outputDir: '/work/out',
    });
    const returned = performance.now();
    showExtraction(kind, result);
    const times = window.archunpack;
    times.lastExtractMs = performance.now() - started;
    $('lines').dataset.shown = String(nextId); // the lines and the table; the picture follows
    times.lastProgramMs = result.ms;
    // Where the time goes, for the benchmark: the worker's parts, the
    // hand-over both ways, showing the lines and the table, the layout and
    // the picture, and when each is drawn on the screen.
    const worker = Object.values(result.parts).reduce((a, b) => a + b, 0);
    const tableDrawn = drawn().then(() => (times.lastTableDrawnMs = performance.now() - started));
    await showPicture(kind);
    times.lastPictureMs = performance.now() - started;
    await drawn();
    await tableDrawn;
    times.lastPictureDrawnMs = performance.now() - started;
    times.lastParts = {
      ...result.parts, handOver: returned - started - worker, show: times.lastExtractMs - (returned - started),
      layoutInWorker: times.lastLayoutWorkerMs, layoutAndPicture: times.lastPictureMs - times.lastExtractMs,
    };
  } catch (error) {
    failure($('archive-error'), error);
    $('result').hidden = true;
    $('back').hidden = true;
  }
  $('extract').disabled = false;
  $('lines').dataset.done = String(nextId);
}

// The program's lines, all of them. A long run's are laid out in blocks of
// lines that the browser lays out only as they are scrolled to (their text
// is all there, to find, copy and read): 100,000 lines at once took it
// half a second.
const linesBlock = 1000;

function showLines(all) {
  const pre = $('lines');
  const count = all.length - all.replaceAll('\n', '').length;
  if (count <= 2 * linesBlock) {
    pre.textContent = all;
    return;
  }
  const blocks = [];
  for (let at = 0; at < all.length;) {
    let end = at;
    for (let k = 0; k < linesBlock && end < all.length; k++) {
      const next = all.indexOf('\n', end);
      end = next < 0 ? all.length : next + 1;
    }
    const block = document.createElement('span');
    block.className = 'lines-block';
    block.textContent = all.slice(at, end);
    blocks.push(block);
    at = end;
  }
  pre.replaceChildren(...blocks);
}

// Resolves once what was changed has been drawn on the screen.
const drawn = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done)));

function showExtraction(kind, result) {
  state.kind = kind;
  state.members = membersOf(kind, result);
  const warnings = lines(result.stderr, 'utf-8').map(withoutFolders);
  // The program's lines as it prints them, its warnings after them.
  const printed = withMeanings(withoutFolders(text(result.stdout, messageEncoding(kind))));
  const last = printed.trimEnd().slice(printed.trimEnd().lastIndexOf('\n') + 1);
  showLines(printed + warnings.map((w) => w + '\n').join('') || '(the program printed nothing: every member was written)');
  // What went wrong, in words, beside the archive; the program's own lines stay above as they are.
  const problems = [];
  if (result.status !== 0)
    problems.push('The program stopped: ' + last + ' (exit status ' + result.status + ').');
  if (state.members.length === 0) problems.push('It wrote no member.');
  $('archive-error').textContent = problems.join(' ');

  $('number-head').hidden = !kinds[kind].numbered;
  // The table counts each member's whole file; the program's lines, a song's body.
  $('table-note').textContent = !state.members.length ? ''
    : isChunks(kind) ? 'Each size is the file written: a packed chunk as it unpacks.'
    : 'Each size is the file written: the song\'s ' + plural(kinds[kind].signatureSize, 'byte') +
      ' of signature, then the body whose size the program\'s lines give.';
  table.show(state.members, { numbered: kinds[kind].numbered });
  $('zip').hidden = state.members.length === 0;
  $('result').hidden = false;
  $('back').hidden = state.members.length === 0;
  $('update-files').replaceChildren();
  $('update-result').replaceChildren();
}

let zipUrl = null;

function downloadZip() {
  // In archive order: the .zip lists its entries as the archive does.
  const entries = {};
  for (const member of state.members) entries[member.name] = member.bytes;
  const zipped = zipSync(entries);
  const name = state.current.name.replace(/\.[^.]*$/, '') + '.zip';
  if (zipUrl) URL.revokeObjectURL(zipUrl);
  const link = downloadLink(name, zipped, name);
  liveUrls.delete(link.href);
  zipUrl = link.href;
  link.click();
}

// ---- the way back ----

function fileRows(list, files, stored = () => '') {
  list.replaceChildren();
  return files.map((file) => {
    const item = document.createElement('li');
    const error = document.createElement('span');
    error.className = 'error';
    const size = document.createElement('span');
    sizeCell(size, file.bytes.byteLength);
    item.append(file.name + ' (', size, ')' + stored(file) + ' ', error);
    list.append(item);
    return { ...file, error };
  });
}

// A refusal of the core's in the page's words; the packers' own words for
// the case follow it.
const refusalWords = {
  'bad-name': 'can\'t be stored under this name',
  'bad-member': 'not a member this archive can take',
  'too-big': 'more than this archive can hold',
  damaged: 'the archive is damaged, so nothing can be put back into it',
  'no-such-member': 'no member of the archive is written under this name',
  'cant-update': 'the archive can\'t take it',
  'cant-read': 'the file can\'t be read',
};

function refusalText(refusal) {
  return (refusalWords[refusal.reason] ?? 'refused') + ': ' + refusal.why;
}

// Runs the packer once: its archive is the one given out, and what refused
// it (the packer frame's value, with the place of the file it is about) is
// shown beside that file, or the archive's, in the page's words. A packer
// that fails anyway (it could not write, say) is shown in its own lines.
async function pack(kind, args, inputs, rows, result, { onOption = null } = {}) {
  result.replaceChildren();
  let outcome;
  try {
    outcome = await runProgram([kinds[kind].packer, ...args], inputs, { outputFile: '/work/new.arc' });
  } catch (error) {
    failure(result, error);
    return null;
  }
  const messages = lines(outcome.stderr, 'utf-8').map(withoutFolders);
  if (outcome.status === 0 && outcome.outputs.names.length === 1) {
    if (messages.length) result.textContent = messages.join(' ');
    return ownBuffer(filesOf(outcome.outputs)[0].bytes);
  }
  const refusal = outcome.refusal;
  if (refusal && refusal.file !== null && rows[refusal.file]) {
    rows[refusal.file].error.textContent = refusalText(refusal);
  } else if (refusal && refusal.reason === null && onOption?.(refusal)) {
    // An option of the packer's own the page set from its fields, said by that field.
  } else if (refusal) {
    result.textContent = 'Not written: ' + (refusal.reason ? refusalText(refusal) : refusal.why) + '.';
  } else {
    result.textContent = messages.join(' ') || 'not written (exit status ' + outcome.status + ')';
  }
  return null;
}

async function updateArchive(fileList) {
  const files = await readDropped(fileList);
  const rows = fileRows($('update-files'), files);
  const kind = state.kind;
  const archive = state.current;
  const args = ['--update', ...namesOption(kind), ...(kinds[kind].raw ? ['--raw'] : []), '-o', 'new.arc', 'in/' + archive.name];
  const inputs = [{ path: '/work/in/' + archive.name, bytes: archive.bytes }];
  for (const file of files) {
    args.push('changed/' + file.name);
    inputs.push({ path: '/work/changed/' + file.name, bytes: file.bytes });
  }
  const bytes = await pack(kind, args, inputs, rows, $('update-result'));
  if (!bytes) return;
  // The update is the archive now: the next one starts from it.
  state.current = numbered({ name: archive.name, bytes });
  for (const file of files) if (!state.replaced.includes(file.name)) state.replaced.push(file.name);
  state.updated = true;
  state.lastChanged = files.map((f) => f.name);
  showHolding();
  await extract();
  $('update-result').textContent = 'Put back: ' + files.map((f) => f.name).join(', ') + '.';
}

async function startAgain() {
  state.current = state.opened;
  state.replaced = [];
  showHolding();
  await extract();
}

async function buildArchive(fileList) {
  const files = await readDropped(fileList);
  const kind = $('build-kind').value;
  // The entry names as they will be stored: the file's name less .ZMD.
  const stored = kinds[kind].named ? (f) => ' → entry ' + f.name.replace(/\.zmd$/i, '') : () => '';
  const rows = fileRows($('build-files'), files, stored);
  const args = [...namesOption(kind), ...(kinds[kind].raw ? ['--raw'] : [])];
  // The numbers as typed, less spaces: the packer reads them, with the same words as everywhere.
  const given = $('build-numbers').value.replace(/\s+/g, '');
  if (kinds[kind].numbered && given) args.push('--numbers', given);
  args.push('new.arc');
  const inputs = [];
  for (const file of files) {
    args.push('files/' + file.name);
    inputs.push({ path: '/work/files/' + file.name, bytes: file.bytes });
  }
  const onOption = (refusal) => {
    if (refusal.what !== '--numbers') return false;
    $('build-result').textContent = 'Not built: the numbers: ' + refusal.why + '.';
    return true;
  };
  const bytes = await pack(kind, args, inputs, rows, $('build-result'), { onOption });
  if (!bytes) return;
  const name = $('build-name').value || 'NEW.DAT';
  $('build-result').replaceChildren('Built ' + name + ' from ' + files.length + (files.length === 1 ? ' file' : ' files') + ': it is the archive the page holds now. ',
    downloadLink(name, bytes, 'Download ' + name));
  await hold({ name, bytes }, 'built', kind);
  await extract();
}

dropZone($('archive-drop'), $('archive-input'), openArchive);
dropZone($('update-drop'), $('update-input'), updateArchive);
dropZone($('build-drop'), $('build-input'), buildArchive);
$('extract').addEventListener('click', extract);
$('zip').addEventListener('click', downloadZip);
$('start-again').addEventListener('click', startAgain);
$('kind').addEventListener('change', () => {
  $('extract').disabled = !$('kind').value;
});
$('build-kind').addEventListener('change', () => ($('numbers-label').hidden = !kinds[$('build-kind').value]?.numbered));
