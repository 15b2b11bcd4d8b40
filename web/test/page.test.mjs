// The page in a real browser (headless Chromium, driven by playwright-core
// with the system's own browser): for an archive of each kind, every member
// it offers and every member of its .zip are byte for byte what the native
// program writes; an update made in the page extracts as the native packer's
// would; a damaged archive shows its message; no request leaves the page
// once it is ready; and the page's extraction of a 32 MiB song is timed
// beside the native program's (printed: a benchmark, not a pass or fail).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import http from 'node:http';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import * as fflate from 'fflate';
import { serve } from '../serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const site = process.env.ARCHUNPACK_SITE || join(root, 'build/web/web/site');
const native = process.env.ARCHUNPACK_NATIVE_BUILD || join(root, 'build/default');
const artifacts = process.env.ARCHUNPACK_ARTIFACTS || join(root, 'build/web/web/artifacts');
const program = (name) => join(native, name, name);

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const found = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' });
  assert.equal(found.status, 0, 'no chromium on PATH (set CHROMIUM)');
  return found.stdout.trim();
}

// A small seeded generator, so every run makes the same archives.
function generator(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x;
  };
}

// Sequencer-like bytes: phrases repeated with changes, as songs are.
function songLike(size, seed) {
  const next = generator(seed);
  const out = new Uint8Array(size);
  const phrase = Uint8Array.from({ length: 64 }, () => next() & 0xff);
  for (let i = 0; i < size; i++) {
    if ((next() & 7) === 0) phrase[next() & 63] = next() & 0xff;
    out[i] = phrase[i & 63];
  }
  return out;
}

// What the native library lays out for `path` read as `kind`, through its
// Python module in the native build: [start, end, role] a region.
function nativeRegions(path, kind) {
  const script = 'import archunpack, json, sys\n' +
    'with archunpack.open(sys.argv[1], kind=sys.argv[2]) as a:\n' +
    '    print(json.dumps([[r.start, r.end, r.role] for r in a.regions()]))\n';
  const done = spawnSync('/usr/bin/python3', ['-c', script, path, kind], {
    encoding: 'utf8', env: { ...process.env, PYTHONPATH: join(native, 'python') },
  });
  assert.equal(done.status, 0, done.stderr);
  return JSON.parse(done.stdout);
}

// How the native library's walk of `path` as `kind` ends.
function nativeEnd(path, kind) {
  const script = 'import archunpack, sys\n' +
    'with archunpack.open(sys.argv[1], kind=sys.argv[2]) as a:\n' +
    '    print(a.end)\n';
  const done = spawnSync('/usr/bin/python3', ['-c', script, path, kind], {
    encoding: 'utf8', env: { ...process.env, PYTHONPATH: join(native, 'python') },
  });
  assert.equal(done.status, 0, done.stderr);
  return done.stdout.trim();
}

// What the native library says of `path` as `kind`: each member's body
// and its span of the file, and how far each of `prefixes` of the file
// decodes (the unpacked data's size when only those bytes are read).
function nativeSpans(path, kind, prefixes) {
  const script = 'import archunpack, json, sys\n' +
    'data = open(sys.argv[1], "rb").read()\n' +
    'with archunpack.open(data, kind=sys.argv[2]) as a:\n' +
    '    members = [[m.offset, m.packed_offset, m.packed_offset + m.packed_size] for m in a]\n' +
    '    data_size = a.data_size\n' +
    'decoded = [archunpack.open(data[:int(n)], kind=sys.argv[2]).data_size for n in sys.argv[3:]]\n' +
    'print(json.dumps({"members": members, "dataSize": data_size, "decoded": decoded}))\n';
  const done = spawnSync('/usr/bin/python3', ['-c', script, path, kind, ...prefixes.map(String)], {
    encoding: 'utf8', env: { ...process.env, PYTHONPATH: join(native, 'python') },
  });
  assert.equal(done.status, 0, done.stderr);
  return JSON.parse(done.stdout);
}

// The picture drawn again for a screen narrower than `width`, at one pixel a
// pixel: its labels are the size they are set in.
function drawnToWidth(width) {
  const svg = document.querySelector('#picture svg');
  const drawn = svg?.getBoundingClientRect().width;
  return drawn < width && Math.abs(drawn - svg.viewBox.baseVal.width) < 0.5;
}

// The walked band now drawn: the unpacked image, or a chunk or unpacked archive itself.
const walkedSpans = '#picture rect.span[data-when="now"]:is([data-band="unpacked"], [data-band="file"])';

// The picture's walked band against the library's regions; every member's
// span reachable by keyboard, and choosing one selects its row. For a
// packed archive, each member's bytes on disk are the library's span, and
// decoding the file up to that span's end gives the whole body, one byte
// less does not.
async function assertPictureIsTheLibrarys(page, path, kind, what) {
  const band = await page.$$eval(walkedSpans, (spans) =>
    spans.map((s) => [Number(s.dataset.start), Number(s.dataset.end), s.dataset.role, s.getAttribute('tabindex')])
      .sort((a, b) => a[0] - b[0] || (a[2] === 'past-data') - (b[2] === 'past-data')));
  assert.deepEqual(band.map((s) => s.slice(0, 3)), nativeRegions(path, kind), what + ': the picture is the library\'s layout');
  assert.ok(band.every((s) => s[3] === '0'), what + ': every span is reachable by keyboard');
  const onDisk = await page.$$eval(walkedSpans + '.body[data-packed-start]', (spans) => spans.map((s) =>
    [Number(s.dataset.member), Number(s.dataset.start), Number(s.dataset.end), Number(s.dataset.packedStart), Number(s.dataset.packedEnd)]));
  if (onDisk.length) {
    const prefixes = onDisk.flatMap(([, , , start, end]) => [start, end, end - 1]);
    const { members, dataSize, decoded } = nativeSpans(path, kind, prefixes);
    onDisk.forEach(([member, start, end, packedStart, packedEnd], k) => {
      assert.deepEqual([start, packedStart, packedEnd], members[member], what + ': member ' + member + ' on disk as the library says');
      const [before, upTo, short] = decoded.slice(3 * k, 3 * k + 3);
      assert.ok(before <= start, what + ': member ' + member + ': nothing of it decodes before its packed bytes');
      // A body read past the data comes from no packed byte.
      if (end > dataSize) return;
      assert.ok(upTo >= end && short < end, what + ': member ' + member + ': its packed bytes are those that decode to it');
    });
  }
  const bodies = await page.$$(walkedSpans + '.body');
  if (bodies.length === 0) return;
  const last = bodies[bodies.length - 1];
  await last.focus();
  await page.keyboard.press('Enter');
  const member = Number(await last.getAttribute('data-member'));
  const selected = await page.$$eval('#members tbody tr', (rows) => rows.findIndex((r) => r.classList.contains('selected')));
  assert.equal(selected, member, what + ': choosing a span selects its member\'s row');
}

const tundraSignature = [0x10, 0x5a, 0x6d, 0x75, 0x53, 0x69, 0x43];
const cobaltSignature = tundraSignature.slice(0, 6);
const withSignature = (signature, body) => Uint8Array.from([...signature, ...body]);

let work;
let server;
let browser;
let base;

function files(folder) {
  const found = {};
  for (const name of readdirSync(folder).sort()) found[name] = readFileSync(join(folder, name));
  return found;
}

function nativeExtract(extractor, archive, extra = []) {
  const out = mkdtempSync(join(work, 'native-'));
  const run = spawnSync(program(extractor), ['-C', out, archive, ...extra]);
  return { status: run.status, stdout: run.stdout, files: files(out) };
}

async function readDownload(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

async function openPage() {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const requests = [];
  let ready = false;
  page.on('request', (request) => ready && requests.push(request.url()));
  context.on('request', (request) => ready && requests.push(request.url()));
  await page.goto(base);
  await page.waitForSelector('#status[data-ready="yes"]');
  ready = true;
  // From here on the page must work with no network at all.
  await context.setOffline(true);
  return { context, page, requests };
}

// Opens the file and waits until every kind has looked at it; gives the kind suggested ('' for none).
async function openArchive(page, path, patience = 60000) {
  const looked = await page.evaluate(() => window.archunpack.looked);
  await page.setInputFiles('#archive-input', path);
  await page.waitForFunction((before) => window.archunpack.looked > before, looked, { timeout: patience })
    .catch((error) => {
      throw new Error('waited ' + patience / 1000 + ' s for the page to look at ' + path + ': ' + error.message);
    });
  return page.$eval('#suggestion', (s) => s.dataset.kind);
}

// Extracts in the page and waits for the lines and the table: `patience`
// milliseconds at most (a loaded machine is slow, not wrong).
async function extract(page, kind, patience = 30000) {
  await page.selectOption('#kind', kind);
  const before = await page.$eval('#lines', (l) => l.dataset.done ?? '');
  await page.click('#extract');
  await page.waitForFunction((b) => (document.querySelector('#lines').dataset.done ?? '') !== b, before, { timeout: patience })
    .catch((error) => {
      throw new Error('waited ' + patience / 1000 + ' s for the extraction of ' + kind + ' to show its lines: ' + error.message);
    });
}

async function pageMembers(page) {
  const members = {};
  for (const link of await page.$$('#members tbody a')) {
    const download = await readDownload(page, () => link.click());
    members[download.name] = download.bytes;
  }
  return members;
}

function assertSameFiles(actual, expected, what) {
  assert.deepEqual(Object.keys(actual).sort(), Object.keys(expected).sort(), what + ': the same names');
  for (const name of Object.keys(expected))
    assert.ok(Buffer.from(actual[name]).equals(Buffer.from(expected[name])), what + ': ' + name + ' byte for byte');
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'archunpack-web-'));
  server = await serve(site);
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Each kind: its files, made here, and its archive, made by the native packer.
function makeArchive(kind) {
  return makeFiles(kind).archive;
}

function makeFiles(kind) {
  const dir = mkdtempSync(join(work, kind + '-'));
  const names = [];
  const make = (name, bytes) => {
    writeFileSync(join(dir, name), bytes);
    names.push(join(dir, name));
  };
  if (kind === 'tundra') {
    make('OPENING.ZMD', withSignature(tundraSignature, songLike(3000, 1)));
    make('FIELD.ZMD', withSignature(tundraSignature, songLike(9000, 2)));
    make('BATTLE_01.ZMD', withSignature(tundraSignature, songLike(5000, 3)));
  } else if (kind === 'cobalt') {
    for (let k = 0; k < 4; k++) make(`S${k}.ZMD`, withSignature(cobaltSignature, songLike(500 + 300 * k, 10 + k)));
  } else {
    make('a', Uint8Array.from([...Buffer.from('hcg4'), ...songLike(2000, 20)]));
    make('b', songLike(30000, 21));
    make('c', songLike(700, 22));
  }
  const archive = join(dir, kind + '.arc');
  const packer = { tundra: 'tundrapack', cobalt: 'cobaltpack', chunk: 'holmpack' }[kind];
  execFileSync(program(packer), [archive, ...names]);
  return { archive, names };
}

const extractors = { tundra: 'tundraunpack', cobalt: 'cobaltunpack', chunk: 'holmunpack' };

test('every member and the .zip are what the native program writes, and an update extracts as it should', async () => {
  // A page of its own for each kind: Chromium asks before a tab's eleventh download.
  for (const kind of ['tundra', 'cobalt', 'chunk']) {
    const { context, page, requests } = await openPage();
    const { archive, names } = makeFiles(kind);
    const expected = nativeExtract(extractors[kind], archive);
    assert.equal(expected.status, 0);
    assert.equal(await openArchive(page, archive), kind, kind + ' is suggested');
    await extract(page, kind);
    if (kind === 'tundra') await page.screenshot({ path: join(artifacts, 'page-after-listing.png'), fullPage: true });
    await assertPictureIsTheLibrarys(page, archive, kind, kind);
    if (kind === 'tundra') {
      const picture = await page.$('#picture');
      await picture.screenshot({ path: join(artifacts, 'picture-1280.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await picture.screenshot({ path: join(artifacts, 'picture-390.png') });
      await page.setViewportSize({ width: 1280, height: 900 });
    }
    // One unit for the column, the exact bytes in each cell's title.
    const sizes = await page.$$eval('#members td.size', (cells) => cells.map((c) => [c.textContent, c.title, c.dataset.bytes]));
    const unit = (await page.$eval('#members th.size-head', (th) => th.textContent)).match(/^size \((bytes|KiB|MiB)\)$/)[1];
    const per = { bytes: 1, KiB: 1024, MiB: 1024 * 1024 }[unit];
    for (const [shown, title, bytes] of sizes) {
      assert.equal(title, Number(bytes).toLocaleString('en') + ' bytes', kind + ': the exact bytes in a title');
      assert.ok(Math.abs(Number(shown.replaceAll(',', '')) - bytes / per) <= 0.05, kind + ': ' + shown + ' ' + unit);
    }
    const lines = await page.$eval('#lines', (l) => l.textContent);
    if (kind !== 'chunk') assert.equal(lines, expected.stdout.toString('latin1'), kind + ': the lines the program prints');
    assertSameFiles(await pageMembers(page), expected.files, kind + ' members');
    const zip = await readDownload(page, () => page.click('#zip'));
    assertSameFiles(fflate.unzipSync(new Uint8Array(zip.bytes)), expected.files, kind + ' .zip');

    // The way back: one member changed, put back in the page.
    const changedName = Object.keys(expected.files)[1];
    const changedBytes =
      kind === 'chunk' ? songLike(4000, 99) : withSignature(kind === 'tundra' ? tundraSignature : cobaltSignature, songLike(4321, 99));
    const changed = join(mkdtempSync(join(work, 'changed-')), changedName);
    writeFileSync(changed, changedBytes);
    await page.setInputFiles('#update-input', changed);
    await page.waitForSelector('#latest a');
    const updated = await readDownload(page, () => page.click('#latest a'));
    assert.equal(updated.name, archive.split('/').pop());
    const updatedPath = join(work, kind + '-updated.arc');
    writeFileSync(updatedPath, updated.bytes);
    const back = nativeExtract(extractors[kind], updatedPath);
    assert.equal(back.status, 0);
    assertSameFiles(back.files, { ...expected.files, [changedName]: changedBytes }, kind + ' after the update');
    // The picture after it: the archive before, ghosted, and the changed member marked.
    await page.waitForFunction(() => document.querySelectorAll('#picture g.band').length >= 2 && window.archunpack.busy === 0);
    await assertPictureIsTheLibrarys(page, updatedPath, kind, kind + ' after the update');
    assert.ok(await page.$$eval('#picture rect.ghost', (r) => r.length) > 0, kind + ': the archive before the update is shown');
    assert.ok(await page.$$eval('#picture rect.changed', (r) => r.length) > 0, kind + ': the changed member is marked');
    if (kind === 'tundra') {
      // One scale before and after: a member the update left alone keeps its width, the changed one follows its size.
      const width = (when, member) => page.$eval(`#picture rect.body[data-band="unpacked"][data-when="${when}"][data-member="${member}"]`,
        (r) => r.getBoundingClientRect().width);
      const changedIndex = ['OPENING.ZMD', 'FIELD.ZMD', 'BATTLE_01.ZMD'].indexOf(changedName);
      for (const member of [0, 1, 2]) {
        const [was, is] = [await width('before', member), await width('now', member)];
        if (member === changedIndex) assert.ok(Math.abs(is / was - 4321 / 9000) < 0.01, 'the changed member\'s width follows its size');
        else assert.ok(Math.abs(is - was) < 0.01, 'member ' + member + ' keeps its width: ' + was + ' then ' + is);
      }
      await (await page.$('#picture')).screenshot({ path: join(artifacts, 'picture-after-update.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.waitForFunction(drawnToWidth, 390);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'the picture fits 390 px');
      assert.ok(await page.$$eval('#picture text', (t) => t.every((e) => parseFloat(getComputedStyle(e).fontSize) >= 11)),
        'no label is drawn under 11 px');
      await (await page.$('#picture')).screenshot({ path: join(artifacts, 'picture-after-update-390.png') });
      await page.screenshot({ path: join(artifacts, 'page-after-update-390.png'), fullPage: true });
      await page.setViewportSize({ width: 1280, height: 900 });
    }

    // A new archive from files, in the page, is the native packer's archive.
    await page.selectOption('#build-kind', kind);
    await page.setInputFiles('#build-input', names);
    await page.waitForSelector('#build-result a');
    const built = await readDownload(page, () => page.click('#build-result a'));
    assert.ok(built.bytes.equals(readFileSync(archive)), kind + ': the page builds the native packer\'s archive');
    assert.deepEqual(requests.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:')), [],
      'no request leaves the page once it is ready');
    await context.close();
  }
});

test('a day of changes: two updates in a row, then back to the opened file', async () => {
  const { context, page } = await openPage();
  const { archive } = makeFiles('tundra');
  await openArchive(page, archive);
  await extract(page, 'tundra');
  const dir = mkdtempSync(join(work, 'day-'));
  const field = withSignature(tundraSignature, songLike(7000, 41));
  const opening = withSignature(tundraSignature, songLike(2500, 42));
  writeFileSync(join(dir, 'FIELD.ZMD'), field);
  writeFileSync(join(dir, 'OPENING.ZMD'), opening);
  await page.setInputFiles('#update-input', join(dir, 'FIELD.ZMD'));
  await page.waitForFunction(() => document.querySelector('#changes').textContent.startsWith('1 member'));
  await page.setInputFiles('#update-input', join(dir, 'OPENING.ZMD'));
  await page.waitForFunction(() => document.querySelector('#changes').textContent.startsWith('2 members'));
  await page.waitForFunction(() => window.archunpack.busy === 0);
  await page.screenshot({ path: join(artifacts, 'page-after-two-updates.png'), fullPage: true });
  // The table is the latest archive's, and so is the download: both changes, the rest kept.
  const sizes = await page.$$eval('#members tbody tr', (rows) => rows.map((r) => [r.cells[0].textContent, r.cells[1].dataset.bytes]));
  assert.deepEqual(sizes, [['OPENING.ZMD', String(opening.length)], ['FIELD.ZMD', String(field.length)], ['BATTLE_01.ZMD', String(5007)]]);
  const latest = await readDownload(page, () => page.click('#latest a'));
  const latestPath = join(work, 'day-latest.arc');
  writeFileSync(latestPath, latest.bytes);
  const back = nativeExtract('tundraunpack', latestPath);
  assert.equal(back.status, 0);
  assertSameFiles(back.files, { ...nativeExtract('tundraunpack', archive).files, 'FIELD.ZMD': field, 'OPENING.ZMD': opening }, 'both changes');
  // One control starts again from the opened file.
  await page.click('#start-again');
  await page.waitForFunction(() => document.querySelector('#changes').textContent === '' && window.archunpack.busy === 0);
  assertSameFiles(await pageMembers(page), nativeExtract('tundraunpack', archive).files, 'the opened file again');
  await context.close();
});

test('damaged archives and files of no kind are told apart, in words', async () => {
  const { context, page } = await openPage();
  const cases = [];
  for (const kind of ['tundra', 'cobalt', 'chunk']) {
    const whole = readFileSync(makeArchive(kind));
    // Cut at two places: the native library says how each reads, and the
    // page must say the same of it.
    for (const keep of kind === 'chunk' ? [0.6] : [0.6, 0.97]) {
      const cut = join(work, kind + '-cut-' + keep + '.arc');
      writeFileSync(cut, whole.subarray(0, Math.floor(whole.length * keep)));
      cases.push({ kind, path: cut, end: kind === 'chunk' ? 'damaged' : nativeEnd(cut, kind) });
    }
  }
  const textFile = join(work, 'notes.txt');
  writeFileSync(textFile, 'These are notes, not an archive.\n'.repeat(200));
  cases.push({ kind: null, path: textFile });
  // Random bytes read as millions of empty COBALT entries: the library's
  // verdicts keep no member and stop early, so the answer comes at once
  // (each kind's program walking them took minutes).
  const noise = join(work, 'noise.bin');
  const random = Buffer.alloc(200e6);
  for (let k = 0, x = 1; k < random.length; k++) random[k] = (x = (x * 1103515245 + 12345) >>> 0) >>> 23;
  writeFileSync(noise, random);
  const started = Date.now();
  // A wait long enough for a loaded machine, far short of the programs' minutes.
  assert.equal(await openArchive(page, noise, 120000), '', 'no kind reads random bytes cleanly');
  console.log('the verdict on 200 MB of random bytes: ' + (Date.now() - started) + ' ms from the file given to the words shown');
  assert.equal(await page.$eval('#extract', (b) => b.disabled), true, 'nothing is offered to extract');
  for (const c of cases) {
    assert.equal(await openArchive(page, c.path), '', c.path + ': no kind reads it cleanly');
    assert.equal(await page.$eval('#kind', (s) => s.value), '', 'no kind is chosen for the user');
    assert.match(await page.$eval('#suggestion', (s) => s.textContent), /^No kind reads it cleanly/);
    assert.equal(await page.$$eval('#kinds li', (items) => items.length), 4, 'a verdict for every kind, unpacked TUNDRA among them');
    if (!c.kind) continue;
    await extract(page, c.kind);
    if (c.kind !== 'chunk') {
      await assertPictureIsTheLibrarys(page, c.path, c.kind, c.kind + ' cut');
      if (c.kind === 'tundra') await (await page.$('#picture')).screenshot({ path: join(artifacts, 'picture-cut.png') });
    }
    const error = await page.$eval('#archive-error', (e) => e.textContent);
    assert.notEqual(error, '', c.kind + ': the damage is said in words');
    if (c.kind === 'chunk') {
      // The program's own message as it is, with its meaning beside it.
      assert.match(await page.$eval('#lines', (e) => e.textContent), /アーカイブが壊れています \(the archive is damaged\)/);
      await page.screenshot({ path: join(artifacts, 'page-after-damaged-archive.png'), fullPage: true });
    } else {
      if (c.end === 'damaged') {
        assert.match(error, /^The program stopped/, c.path + ': damaged, as the library reads it');
      } else {
        assert.equal(c.end, 'past-data');
        assert.match(error, /past the unpacked data/, c.path + ': read past its data, as the library reads it');
        assert.ok(await page.$$eval('#members tr.cut', (rows) => rows.length) > 0, c.path + ': the cut member is marked');
      }
    }
  }
  // A file that is not a song, put back: its own reason beside it.
  await openArchive(page, makeArchive('tundra'));
  await extract(page, 'tundra');
  const notSong = join(mkdtempSync(join(work, 'bad-')), 'FIELD.ZMD');
  writeFileSync(notSong, Buffer.from('not a song'));
  await page.setInputFiles('#update-input', notSong);
  await page.waitForFunction(() => document.querySelector('#update-files .error')?.textContent);
  assert.equal(await page.$eval('#update-files .error', (e) => e.textContent), 'not a member this archive can take: not a ZMD file (no TUNDRA signature)');
  await context.close();
});

test('an unpacked TUNDRA archive is one of the kinds, chosen as archunpack chooses it', async () => {
  const { context, page } = await openPage();
  const { names } = makeFiles('tundra');
  const archive = join(work, 'unpacked.arc');
  execFileSync(program('tundrapack'), ['--raw', archive, ...names]);
  assert.equal(await openArchive(page, archive), 'tundra-unpacked', 'the library\'s one choice');
  assert.equal(await page.$eval('#kind', (s) => s.value), 'tundra-unpacked');
  assert.match(await page.$eval('#suggestion', (s) => s.textContent),
    /^It reads cleanly as an unpacked TUNDRA archive: tundraunpack with a second argument \(raw\) extracts it/);
  await extract(page, 'tundra-unpacked');
  const expected = nativeExtract('tundraunpack', archive, ['raw']);
  assertSameFiles(await pageMembers(page), expected.files, 'unpacked TUNDRA members');
  await context.close();
});

test('a refusal is the library\'s, beside the file it is about, where the native packer refuses too', async () => {
  const { context, page } = await openPage();
  const { archive, names } = makeFiles('tundra');
  const dir = mkdtempSync(join(work, 'refused-'));
  const song = (name, seed) => {
    writeFileSync(join(dir, name), withSignature(tundraSignature, songLike(800, seed)));
    return join(dir, name);
  };
  const field = names[1];
  const cases = [
    { what: 'update', files: [field, song('NOSUCH.ZMD', 70)], row: 1, words: /^no member of the archive is written under this name: / },
    { what: 'build', files: [song('A.ZMD', 71), song('TENLETTERS.ZMD', 72)], row: 1, words: /^can't be stored under this name: / },
  ];
  await openArchive(page, archive);
  await extract(page, 'tundra');
  for (const c of cases) {
    const list = c.what === 'update' ? '#update-files' : '#build-files';
    if (c.what === 'build') await page.selectOption('#build-kind', 'tundra');
    await page.setInputFiles(c.what === 'update' ? '#update-input' : '#build-input', c.files);
    await page.waitForFunction((l) => [...document.querySelectorAll(l + ' .error')].some((e) => e.textContent), list);
    const errors = await page.$$eval(list + ' .error', (all) => all.map((e) => e.textContent));
    assert.match(errors[c.row], c.words, c.what + ': the reason beside ' + c.files[c.row]);
    assert.deepEqual(errors.filter((e, k) => k !== c.row && e), [], c.what + ': beside no other file');
    const args = c.what === 'update' ? ['--update', '-o', join(dir, 'new.arc'), archive] : [join(dir, 'new.arc')];
    const native = spawnSync(program('tundrapack'), [...args, ...c.files], { encoding: 'utf8' });
    assert.notEqual(native.status, 0, c.what + ': the native packer refuses it too');
    assert.ok(native.stderr.includes(c.files[c.row] + ': '), c.what + ': and names the same file: ' + native.stderr);
  }
  // Song numbers are the page's field, read by the packer as everywhere else, and said by the field.
  await page.selectOption('#build-kind', 'cobalt');
  await page.fill('#build-numbers', '1, x');
  await page.setInputFiles('#build-input', [song('S0.ZMD', 73), song('S1.ZMD', 74)]);
  await page.waitForFunction(() => document.querySelector('#build-result').textContent);
  assert.equal(await page.$eval('#build-result', (e) => e.textContent), 'Not built: the numbers: \'x\' is not a song number (0 to 65534).');
  await context.close();
});

test('names in Shift-JIS, song numbers, archive order, the size limit and a narrow screen', async () => {
  const { context, page } = await openPage();
  // A TUNDRA name in Shift-JIS: shown and downloaded as its Japanese text, and put back under it.
  const dir = mkdtempSync(join(work, 'sjis-'));
  const sjisName = Buffer.concat([Buffer.from(dir + '/'), Buffer.from([0x8b, 0xc8, 0x30, 0x31]), Buffer.from('.ZMD')]);
  const song = withSignature(tundraSignature, songLike(1200, 51));
  writeFileSync(sjisName, song);
  const sjisArchive = join(dir, 'JP.DAT');
  // A shell's glob hands the name over as its bytes, as no string argument can.
  execFileSync('sh', ['-c', '"$0" JP.DAT *.ZMD', program('tundrapack')], { cwd: dir });
  await openArchive(page, sjisArchive);
  await extract(page, 'tundra');
  assert.equal(await page.$eval('#members tbody td', (td) => td.textContent), '曲01.ZMD');
  const download = await readDownload(page, () => page.click('#members tbody a'));
  assert.equal(download.name, '曲01.ZMD');
  assert.ok(download.bytes.equals(Buffer.from(song)));
  const changed = join(mkdtempSync(join(work, 'sjis-back-')), '曲01.ZMD');
  const newSong = withSignature(tundraSignature, songLike(900, 52));
  writeFileSync(changed, newSong);
  await page.setInputFiles('#update-input', changed);
  await page.waitForSelector('#latest a');
  const updated = await readDownload(page, () => page.click('#latest a'));
  const updatedPath = join(dir, 'JP-updated.DAT');
  writeFileSync(updatedPath, updated.bytes);
  const listed = spawnSync(program('tundraunpack'), ['-t', updatedPath]);
  assert.ok(listed.stdout.includes(Buffer.from([0x6e, 0x61, 0x6d, 0x65, 0x3a, 0x8b, 0xc8, 0x30, 0x31])), 'the name\'s own bytes, kept');
  const out = mkdtempSync(join(work, 'sjis-native-'));
  spawnSync(program('tundraunpack'), ['-O', 'CP932', '-C', out, updatedPath]);
  assert.ok(readFileSync(join(out, '曲01.ZMD')).equals(Buffer.from(newSong)), 'the new song under its name');

  // A COBALT archive of 120 songs: archive order everywhere, each row with its song number.
  const many = mkdtempSync(join(work, 'many-'));
  const names = [];
  for (let k = 0; k < 120; k++) {
    names.push(join(many, 'S' + k + '.ZMD'));
    writeFileSync(names[k], withSignature(cobaltSignature, songLike(40 + k, 60 + k)));
  }
  const numbers = names.map((_, k) => String(1000 - k)).join(',');
  // Built in the page, with its numbers: the native program lists them, in order.
  await page.selectOption('#build-kind', 'cobalt');
  await page.fill('#build-numbers', numbers);
  await page.setInputFiles('#build-input', names);
  await page.waitForSelector('#build-result a');
  const built = await readDownload(page, () => page.click('#build-result a'));
  const builtPath = join(many, 'MANY.DAT');
  writeFileSync(builtPath, built.bytes);
  const nativeLines = spawnSync(program('cobaltunpack'), ['-t', builtPath]).stdout.toString().split('\n').filter((l) => l.startsWith('ofs:'));
  assert.deepEqual(nativeLines.map((l) => l.slice(l.indexOf('no:') + 3)), numbers.split(','));
  await page.waitForFunction(() => document.querySelectorAll('#members tbody tr').length === 120);
  assert.equal(await page.$eval('#update-input', (input) => input.files.length), 0, 'what was picked for the last archive is gone');
  const rows = await page.$$eval('#members tbody tr', (trs) => trs.map((r) => [r.cells[0].textContent, r.cells[1].textContent]));
  assert.deepEqual(rows, names.map((_, k) => ['CR' + String(k).padStart(2, '0') + '.ZMD', String(1000 - k)]));
  const zip = await readDownload(page, () => page.click('#zip'));
  assert.deepEqual(Object.keys(fflate.unzipSync(new Uint8Array(zip.bytes))), rows.map((r) => r[0]), 'the .zip in archive order');

  // At 390 px nothing is cut off.
  await page.setViewportSize({ width: 390, height: 844 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'no sideways scrolling at 390 px');
  assert.ok(await page.$eval('#members', (t) => t.getBoundingClientRect().right <= 390), 'the member table fits');
  await page.evaluate(() => document.querySelector('#result').scrollIntoView());
  await page.screenshot({ path: join(artifacts, 'page-at-390px.png') });
  await page.setViewportSize({ width: 1280, height: 720 });

  // Past the size limit: a message naming it, and the page still works.
  const huge = join(work, 'huge.bin');
  writeFileSync(huge, Buffer.alloc(321 * 1024 * 1024, 0x41));
  await page.setInputFiles('#archive-input', huge);
  await page.waitForFunction(() => document.querySelector('#suggestion').textContent.includes('320 MiB'));
  assert.equal(await page.$eval('#extract', (b) => b.disabled), true);
  rmSync(huge);
  assert.equal(await openArchive(page, makeArchive('chunk')), 'chunk');
  await extract(page, 'chunk');
  assert.equal(await page.$$eval('#members tbody tr', (r) => r.length), 3);
  await context.close();
});

test('the server serves its folder and nothing beside it', async () => {
  const top = mkdtempSync(join(work, 'serve-'));
  mkdirSync(join(top, 'site'));
  mkdirSync(join(top, 'site2'));
  writeFileSync(join(top, 'site', 'index.html'), 'in');
  writeFileSync(join(top, 'site2', 'x'), 'outside');
  const local = await serve(join(top, 'site'));
  const port = local.address().port;
  const get = (path) => new Promise((done) => {
    http.get({ host: '127.0.0.1', port, path }, (response) => {
      response.resume();
      done(response.statusCode);
    });
  });
  assert.equal(await get('/'), 200);
  for (const path of ['/../site2/x', '/%2e%2e/site2/x', '/..%2fsite2/x', '/%2e%2e%2fsite2%2fx'])
    assert.notEqual(await get(path), 200, path);
  local.close();
});

test('the page\'s time to extract a 32 MiB song, beside the native program\'s', async () => {
  const dir = mkdtempSync(join(work, 'big-'));
  const song = join(dir, 'BIG.ZMD');
  writeFileSync(song, withSignature(tundraSignature, songLike(32 << 20, 7)));
  const archive = join(work, 'big.arc');
  execFileSync(program('tundrapack'), [archive, song]);
  // The native program as a process, writing the song, and listing it (-t):
  // a decode in memory with no file written, nearer what the page times.
  const nativeMedian = (args) => {
    const times = [];
    for (let k = 0; k < 7; k++) {
      const out = mkdtempSync(join(work, 'native-big-'));
      const started = process.hrtime.bigint();
      const run = spawnSync(program('tundraunpack'), args(out), { stdio: 'ignore' });
      times.push(Number(process.hrtime.bigint() - started) / 1e6);
      assert.equal(run.status, 0);
      rmSync(out, { recursive: true });
    }
    return times.sort((a, b) => a - b)[3];
  };
  const nativeMs = nativeMedian((out) => ['-C', out, archive]);
  const nativeListMs = nativeMedian(() => ['-t', archive]);
  const { context, page } = await openPage();
  await openArchive(page, archive, 600000);
  const pageTimes = [];
  const outsideTimes = [];
  const pictureTimes = [];
  const partsOf = [];
  for (let k = 0; k < 3; k++) {
    // As the test sees it: a click as a mouse gives it (not the test
    // driver's checks before one), the run, and the wait's polling for the
    // lines and the table (the picture is drawn after them).
    await page.selectOption('#kind', 'tundra');
    const shown = await page.$eval('#lines', (l) => l.dataset.shown ?? '');
    const done = await page.$eval('#lines', (l) => l.dataset.done ?? '');
    const box = await (await page.$('#extract')).boundingBox();
    const started = process.hrtime.bigint();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    // A benchmark: no tight wait on it.
    await page.waitForFunction((b) => (document.querySelector('#lines').dataset.shown ?? '') !== b, shown,
      { timeout: 600000, polling: 5 });
    outsideTimes.push(Number(process.hrtime.bigint() - started) / 1e6);
    await page.waitForFunction((b) => (document.querySelector('#lines').dataset.done ?? '') !== b, done, { timeout: 600000 });
    pageTimes.push(await page.evaluate(() => window.archunpack.lastExtractMs));
    pictureTimes.push(await page.evaluate(() => [window.archunpack.lastPictureMs, window.archunpack.lastPictureDrawnMs]));
    partsOf.push(await page.evaluate(() => window.archunpack.lastParts));
  }
  assert.equal(await page.$eval('#members tbody td.size', (td) => td.dataset.bytes), String((32 << 20) + 7));
  const middle = [...pageTimes].sort((a, b) => a - b)[1];
  const parts = partsOf[pageTimes.indexOf(middle)];
  const pageMs = middle;
  const programMs = await page.evaluate(() => window.archunpack.lastProgramMs);
  // A benchmark's figures, printed, not a timed pass or fail: the goal is
  // read off them, on a machine quiet enough to say.
  const outsideMs = [...outsideTimes].sort((a, b) => a - b)[1];
  const [pictureMs, pictureDrawnMs] = [...pictureTimes].sort((a, b) => a[0] - b[0])[1];
  console.log(`32 MiB song (archive of ${readFileSync(archive).length} bytes): page ${pageMs.toFixed(0)} ms ` +
    `from the click to the table (${outsideMs.toFixed(0)} ms as the test sees it, ratio ${(outsideMs / nativeMs).toFixed(2)}) ` +
    `(the program itself ${programMs.toFixed(0)} ms), native tundraunpack ${nativeMs.toFixed(0)} ms ` +
    `writing the song, ${nativeListMs.toFixed(0)} ms listing it (-t); ratio to writing ` +
    `${(pageMs / nativeMs).toFixed(2)} (goal: at most 1.5: ${pageMs <= 1.5 * nativeMs ? 'met' : 'not met'}); ` +
    `from the click to the picture ${pictureMs.toFixed(0)} ms (drawn on the screen by ${pictureDrawnMs.toFixed(0)} ms), ` +
    `ratio to writing ${(pictureMs / nativeMs).toFixed(2)} ` +
    `(goal: at most 1.5: ${pictureMs <= 1.5 * nativeMs ? 'met' : 'not met'}); ` +
    `the program's own time to listing ${(programMs / nativeListMs).toFixed(2)}; the page's parts (ms): ` +
    Object.entries(parts).map(([k, v]) => k + ' ' + v.toFixed(0)).join(', '));
  await context.close();
});

test('the page\'s times for an archive of 100,000 members, its table and its picture', async () => {
  const count = 100000;
  const dir = mkdtempSync(join(work, 'many-members-'));
  const names = [];
  for (let k = 0; k < count; k++) {
    const name = 'S' + String(k).padStart(6, '0') + '.ZMD';
    writeFileSync(join(dir, name), withSignature(tundraSignature, songLike(40 + (k % 200), k)));
    names.push(name);
  }
  writeFileSync(join(dir, 'list'), names.join('\n') + '\n');
  const archive = join(work, 'many.arc');
  execFileSync(program('tundrapack'), ['-T', 'list', archive], { cwd: dir });
  rmSync(dir, { recursive: true });
  const out = mkdtempSync(join(work, 'many-native-'));
  const nativeStarted = process.hrtime.bigint();
  assert.equal(spawnSync(program('tundraunpack'), ['-C', out, archive], { stdio: 'ignore' }).status, 0);
  const nativeMs = Number(process.hrtime.bigint() - nativeStarted) / 1e6;
  rmSync(out, { recursive: true });
  const { context, page } = await openPage();
  await openArchive(page, archive, 600000);
  const times = [];
  for (let k = 0; k < 2; k++) {
    const done = await page.$eval('#lines', (l) => l.dataset.done ?? '');
    await page.selectOption('#kind', 'tundra');
    await page.click('#extract');
    await page.waitForFunction((b) => (document.querySelector('#lines').dataset.done ?? '') !== b, done, { timeout: 600000 });
    times.push(await page.evaluate(() => ({ ...window.archunpack })));
  }
  const { lastTableDrawnMs, lastPictureDrawnMs, lastProgramMs, lastParts } = times[times.length - 1];
  // A benchmark's figures, printed: the goal is read off them.
  console.log(`${count.toLocaleString('en')} members (archive of ${readFileSync(archive).length} bytes): the program itself ` +
    `${lastProgramMs.toFixed(0)} ms (native tundraunpack -C ${nativeMs.toFixed(0)} ms); from the click to the table drawn on ` +
    `the screen ${lastTableDrawnMs.toFixed(0)} ms (${(lastTableDrawnMs - lastProgramMs).toFixed(0)} ms beyond the program's; goal: ` +
    `at most 1000), to the picture drawn ${lastPictureDrawnMs.toFixed(0)} ms ` +
    `(${(lastPictureDrawnMs - lastProgramMs).toFixed(0)} ms beyond; goal: at most 1000); parts (ms): ` +
    Object.entries(lastParts).map(([k, v]) => k + ' ' + v.toFixed(0)).join(', '));
  // Every row is in the table, as a screen reader is told; the keys reach the last.
  assert.equal(await page.$eval('#members', (t) => t.getAttribute('aria-rowcount')), String(count + 1));
  assert.ok(await page.$$eval('#members tbody tr[data-member]', (rows) => rows.length) < 1000, 'only the rows around the view are drawn');
  await page.focus('#members tbody tr[data-member="0"]');
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-rowindex')), String(count + 1));
  assert.equal(await page.evaluate(() => document.activeElement.cells[0].textContent), 'S099999.ZMD');
  // Chosen there, its span is drawn, though it lies in a run: the picture zooms in to it.
  await page.keyboard.press('Enter');
  await page.waitForSelector('#picture rect.body.selected[data-band="unpacked"][data-member="99999"]');
  await page.click('#picture .picture-view button:last-of-type');
  // The picture joins what is thinner than a pixel into runs, and a run zooms in.
  assert.ok(await page.$('#picture rect.run[data-band="unpacked"]'), 'thin spans are joined into a run');
  await page.screenshot({ path: join(artifacts, 'page-100000-members.png'), fullPage: true });
  await (await page.$('#picture')).screenshot({ path: join(artifacts, 'picture-100000-members.png') });
  await page.focus('#picture rect.run[data-band="unpacked"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#picture .picture-view button');
  assert.ok(await page.$$eval('#picture rect.body[data-band="unpacked"]', (r) => r.length) > 0, 'zoomed in, members are drawn one by one');
  await (await page.$('#picture')).screenshot({ path: join(artifacts, 'picture-100000-members-zoomed.png') });
  await page.click('#picture .picture-view button:last-of-type');
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForFunction(drawnToWidth, 390);
  await page.screenshot({ path: join(artifacts, 'page-100000-members-390.png'), fullPage: true });
  await (await page.$('#picture')).screenshot({ path: join(artifacts, 'picture-100000-members-390.png') });
  await context.close();
});
