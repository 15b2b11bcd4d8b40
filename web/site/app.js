// The page: hands archives and files to the programs in the worker, shows
// what they print and offers what they write as downloads. Every byte stays
// in this tab: there are no requests once the worker is ready. The page
// holds one archive at a time, the latest: each update or build replaces it.
import { zipSync } from './fflate.js';
import { drawPicture, selectInPicture } from './picture.js';
import { DONE, FAILED, LAID_OUT, LAYOUT, LOOK, LOOKED, NOT_READY, READY, RUN } from './protocol.js';
import { exactSize, humanSize, withMeaning, withoutFolders } from './text.js';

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
window.archunpack = { lastExtractMs: null, lastProgramMs: null, lastParts: null, busy: 0, looked: 0 };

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
    else if (message.type === FAILED) done.reject(new Error(message.error));
  };
  // A worker that fails outside a run (it could not start, say): every run
  // waiting on it fails with the reason, and a fresh worker takes the next.
  worker.onerror = (event) => {
    event.preventDefault();
    for (const { reject } of pending.values()) reject(new Error(event.message || 'the programs stopped'));
    pending.clear();
    worker.terminate();
    startWorker();
  };
}
startWorker();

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
// chooses: one call, no program run.
function lookAt(archive) {
  const id = nextId++;
  window.archunpack.busy++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const bytes = archive.bytes.slice(0);
    worker.postMessage({ type: LOOK, id, bytes }, [bytes]);
  }).finally(() => window.archunpack.busy--);
}

// The archive's layout as the library reads it as `kind`, for the picture.
function layoutOf(archive, kind) {
  const id = nextId++;
  window.archunpack.busy++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const bytes = archive.bytes.slice(0);
    worker.postMessage({ type: LAYOUT, id, bytes, kind: kinds[kind].number, charset: namesCharset(kind) }, [bytes]);
  }).then((message) => message.layout).finally(() => window.archunpack.busy--);
}

// Draws the held archive as the library lays it out; after an update, with
// the one before it.
async function showPicture(kind) {
  const figure = $('picture');
  try {
    const layout = await layoutOf(state.current, kind);
    const previous = state.layout && state.layoutKind === kind && state.updated ? state.layout : null;
    annotateMembers(kind, layout);
    drawPicture(figure, layout, {
      chunks: isChunks(kind), signatureSize: kinds[kind].signatureSize, raw: kinds[kind].raw,
      previous, changed: state.updated ? state.lastChanged : [],
      onSelect: (member) => selectMember(member),
    });
    state.layout = layout;
    state.layoutKind = kind;
  } catch (error) {
    figure.replaceChildren();
    failure(figure, error);
  }
  state.updated = false;
}

// A member chosen in the picture or the table: both show it.
function selectMember(member) {
  const rows = [...$('members').querySelectorAll('tbody tr')];
  rows.forEach((row, k) => row.classList.toggle('selected', k === member));
  rows[member]?.scrollIntoView({ block: 'nearest' });
  selectInPicture($('picture'), member);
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

// The same, with its file made when the link is first reached (pointer,
// focus, menu) or followed: a Blob copies its bytes, and a table of big
// members made every one of them before it was shown.
function laterDownloadLink(name, bytes, label) {
  const link = document.createElement('a');
  link.href = '#';
  link.download = name;
  link.textContent = label;
  const make = () => {
    if (link.href.startsWith('blob:')) return;
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    liveUrls.add(link.href);
  };
  for (const event of ['pointerdown', 'focus', 'contextmenu', 'click']) link.addEventListener(event, make);
  return link;
}

function sizeCell(cell, bytes) {
  cell.textContent = humanSize(bytes);
  cell.title = exactSize(bytes);
  cell.dataset.bytes = String(bytes);
}

// ---- what the page holds ----

const state = {
  opened: null, // { name, bytes }: the file opened (or built)
  current: null, // { name, bytes }: the latest archive, after every change since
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
    ? replaced.length + (replaced.length === 1 ? ' member' : ' members') + ' replaced since you opened ' +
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
  if (!v.walked) return 'As ' + v.words + (v.clean ? ': reads cleanly' : ': does not read cleanly');
  return 'As ' + v.words + ': ' + v.verdict;
}

async function openArchive(fileList) {
  const [archive] = await readDropped(fileList);
  if (!archive) return;
  await hold(archive, 'opened');
}

// Makes `archive` the one the page holds, as opened (or built), and looks
// at it with every kind's program.
async function hold(archive, how, kind = null) {
  state.opened = archive;
  state.current = archive;
  state.replaced = [];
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
    for (const v of verdicts) {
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
  const members = result.outputs.map((o) => ({ name: o.name, shown: o.name, bytes: o.bytes }));
  if (isChunks(kind) && result.status !== 0 && members.length)
    members[members.length - 1].cut = 'the last chunk written: the damage may have cut it short';
  return members;
}

// What the library says of each member the program wrote: COBALT's song
// numbers, and the songs whose last bytes lie past the unpacked data.
function annotateMembers(kind, layout) {
  if (layout.members.length !== state.members.length) return; // entries of one name wrote one file
  const rows = $('members').querySelectorAll('tbody tr');
  state.members.forEach((member, k) => {
    const facts = layout.members[k];
    const row = rows[k];
    if (kinds[kind].numbered) {
      member.number = facts.number;
      row.querySelector('td.number').textContent = String(facts.number);
    }
    if (facts.pastData > 0 && !isChunks(kind)) {
      member.cut = 'its last ' + facts.pastData + (facts.pastData === 1 ? ' byte lies' : ' bytes lie') +
        ' past the unpacked data and reads as zeros';
      row.classList.add('cut');
      const mark = document.createElement('span');
      mark.className = 'mark';
      mark.textContent = ' cut short';
      mark.title = member.cut;
      row.cells[0].append(mark);
    }
  });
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
    window.archunpack.lastExtractMs = performance.now() - started;
    $('lines').dataset.shown = String(nextId); // the lines and the table; the picture follows
    window.archunpack.lastProgramMs = result.ms;
    // Where the time goes, for the benchmark: the worker's parts, the
    // hand-over both ways, and showing the lines and the table.
    const worker = Object.values(result.parts).reduce((a, b) => a + b, 0);
    window.archunpack.lastParts = { ...result.parts, handOver: returned - started - worker, show: performance.now() - returned };
    await showPicture(kind);
  } catch (error) {
    failure($('archive-error'), error);
    $('result').hidden = true;
    $('back').hidden = true;
  }
  $('extract').disabled = false;
  $('lines').dataset.done = String(nextId);
}

function showExtraction(kind, result) {
  state.kind = kind;
  state.members = membersOf(kind, result);
  const out = lines(result.stdout, messageEncoding(kind)).map((l) => withMeaning(withoutFolders(l)));
  const warnings = lines(result.stderr, 'utf-8').map(withoutFolders);
  // The program's lines as it prints them, its warnings after them.
  const printed = text(result.stdout, messageEncoding(kind)).split('\n').map((l) => withMeaning(withoutFolders(l))).join('\n');
  $('lines').textContent = printed + warnings.map((w) => w + '\n').join('') ||
    '(the program printed nothing: every member was written)';
  // What went wrong, in words, beside the archive; the program's own lines stay above as they are.
  const problems = [];
  if (result.status !== 0)
    problems.push('The program stopped: ' + (out[out.length - 1] ?? '') + ' (exit status ' + result.status + ').');
  if (state.members.length === 0) problems.push('It wrote no member.');
  $('archive-error').textContent = problems.join(' ');

  const body = $('members').querySelector('tbody');
  revokeIn(body);
  body.replaceChildren();
  $('number-head').hidden = !kinds[kind].numbered;
  for (const member of state.members) {
    const row = body.insertRow();
    const name = row.insertCell();
    name.textContent = member.shown;
    if (member.cut) {
      row.className = 'cut';
      const mark = document.createElement('span');
      mark.className = 'mark';
      mark.textContent = ' cut short';
      mark.title = member.cut;
      name.append(mark);
    }
    if (kinds[kind].numbered) {
      const number = row.insertCell();
      number.className = 'number';
      number.textContent = member.number ?? '';
    }
    sizeCell(row.insertCell(), member.bytes.byteLength);
    row.cells[row.cells.length - 1].className = 'size';
    row.insertCell().append(laterDownloadLink(member.name, member.bytes, 'download'));
    const index = body.rows.length - 1;
    row.addEventListener('click', (event) => {
      if (event.target.closest('a')) return;
      selectMember(index);
    });
  }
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
  for (const member of state.members) entries[member.name] = new Uint8Array(member.bytes);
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
  if (outcome.status === 0 && outcome.outputs.length === 1) {
    if (messages.length) result.textContent = messages.join(' ');
    return outcome.outputs[0].bytes;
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
  state.current = { name: archive.name, bytes };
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
