// The picture of the archive the page holds, drawn from the library's
// layout: the file as it lies on disk, and the unpacked image (or, for a
// chunk archive, the chunks' files), each span to scale but never too thin
// to point at, one color per member and a pattern for what no member reads.
// Every span carries its range and role in data- attributes, is reachable
// by keyboard and says what it is to a screen reader.
const SVG = 'http://www.w3.org/2000/svg';
const width = 1000;
const bandHeight = 34;
const labelHeight = 18;

function element(name, attributes = {}, parent = null) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (parent) parent.append(node);
  return node;
}

// Positions to x: every span at least `least` wide, the rest of the width
// shared by bytes.
function scaleFor(spans) {
  const points = [...new Set(spans.flatMap((s) => [s.start, s.end]))].sort((a, b) => a - b);
  const steps = Math.max(1, points.length - 1);
  const least = Math.min(6, width / (2 * steps));
  const bytes = Math.max(1, points[points.length - 1] - points[0]);
  const perByte = (width - least * steps) / bytes;
  const at = new Map();
  let x = 0;
  points.forEach((p, k) => {
    if (k > 0) x += least + (p - points[k - 1]) * perByte;
    at.set(p, x);
  });
  return (position) => at.get(position) ?? 0;
}

const hue = (member) => (member * 137.508) % 360;

function patterns(svg) {
  const defs = element('defs', {}, svg);
  const hatch = element('pattern', { id: 'hatch', width: 6, height: 6, patternUnits: 'userSpaceOnUse', patternTransform: 'rotate(45)' }, defs);
  element('rect', { width: 6, height: 6, fill: '#f4f4f4' }, hatch);
  element('line', { x1: 0, y1: 0, x2: 0, y2: 6, stroke: '#999', 'stroke-width': 2 }, hatch);
  const dots = element('pattern', { id: 'dots', width: 5, height: 5, patternUnits: 'userSpaceOnUse' }, defs);
  element('rect', { width: 5, height: 5, fill: '#fff1f0' }, dots);
  element('circle', { cx: 2.5, cy: 2.5, r: 1.2, fill: '#c0392b' }, dots);
}

function fillOf(role, member) {
  if (role === 'uncovered') return 'url(#hatch)';
  if (role === 'past-data') return 'url(#dots)';
  if (role === 'directory' || role === 'index') return '#8a8f98';
  if (role === 'stream') return '#5d6d7e';
  return 'hsl(' + hue(member) + ' 60% 62%)';
}

const words = { directory: 'directory', index: 'index', stream: 'packed stream', body: 'member', uncovered: 'bytes no member reads', 'past-data': 'past the unpacked data, read as zeros' };

// One band: its label, then a span a region, each focusable.
function band(svg, y, label, spans, describe, mark) {
  element('text', { x: 0, y: y + 12, class: 'band-label' }, svg).textContent = label;
  const group = element('g', { class: 'band', 'data-band': label }, svg);
  const x = scaleFor(spans);
  // What is read past the data lies under bodies: a strip along their foot, drawn last.
  const ordered = [...spans.filter((s) => s.role !== 'past-data'), ...spans.filter((s) => s.role === 'past-data')];
  for (const span of ordered) {
    const left = x(span.start);
    const right = Math.max(x(span.end), left + 1);
    const what = describe(span);
    const strip = span.role === 'past-data';
    const node = element('rect', {
      x: left, y: y + labelHeight + (strip ? bandHeight - 16 : 0), width: right - left, height: strip ? 10 : bandHeight - 6,
      fill: fillOf(span.role, span.member ?? 0), class: 'span ' + span.role + (mark ? ' ' + mark(span) : ''),
      tabindex: 0, role: 'img', 'aria-label': what,
      'data-start': span.start, 'data-end': span.end, 'data-role': span.role,
    }, group);
    if (span.member !== undefined) node.setAttribute('data-member', span.member);
    if (span.members) node.setAttribute('data-members', span.members.join(' '));
    element('title', {}, node).textContent = what;
    if (right - left > 60 && span.label) {
      element('text', { x: left + 3, y: y + labelHeight + 17, class: 'span-label' }, group).textContent = span.label;
    }
  }
  return y + labelHeight + bandHeight;
}

// The spans of the unpacked image (or the archive itself, for chunks) from
// the library's regions, each body named by every member that reads it.
// A song member's file has `signatureSize` bytes before its body.
function regionSpans(layout, chunks, signatureSize) {
  const readers = new Map(); // "start:end" of a body -> the members that read it
  layout.members.forEach((m, k) => {
    if (chunks) return;
    const key = m.offset + ':' + (m.offset + m.size - signatureSize);
    if (!readers.has(key)) readers.set(key, []);
    readers.get(key).push(k);
  });
  return layout.regions.map((r) => {
    const span = { start: r.start, end: r.end, role: r.role };
    if (r.role === 'body') {
      span.member = r.member;
      span.members = readers.get(r.start + ':' + r.end) ?? [r.member];
      span.label = span.members.map((k) => layout.members[k]?.name ?? '#' + k).join(', ');
    }
    return span;
  });
}

function describeWith(_layout, unit) {
  return (span) => {
    const range = 'bytes ' + span.start + ' to ' + span.end + ' of the ' + unit + ' (' + (span.end - span.start) + ' bytes)';
    if (span.role !== 'body') return words[span.role] + ', ' + range;
    const shared = span.members.length > 1 ? ', shared by ' + span.members.length + ' entries' : '';
    return span.label + ': ' + range + shared;
  };
}

// Draws `layout` (and, after an update, the one before it, ghosted) into
// `figure`; `onSelect(member)` is told when a member's span is chosen.
export function drawPicture(figure, layout, { chunks, signatureSize, raw, previous = null, changed = [], onSelect = () => {} }) {
  figure.replaceChildren();
  const caption = document.createElement('figcaption');
  const svg = element('svg', { viewBox: '0 0 ' + width + ' 10', role: 'group', 'aria-label': 'the archive laid out' });
  patterns(svg);
  const unit = chunks ? 'archive' : 'unpacked image';
  let y = 0;
  // On disk: the packed stream as one piece; a chunk archive's own regions.
  if (!chunks) {
    const disk = [{ start: 0, end: Math.max(1, layout.archiveSize), role: raw ? 'directory' : 'stream' }];
    y = band(svg, y, raw ? 'on disk: the archive is its image' : 'on disk: one packed stream', disk,
      (s) => (raw ? 'the archive, unpacked' : 'the packed stream') + ', ' + (s.end - s.start) + ' bytes');
  }
  const moved = new Set();
  if (previous) {
    const before = new Map(previous.members.map((m) => [m.name, m.offset]));
    layout.members.forEach((m, k) => {
      if (before.has(m.name) && before.get(m.name) !== m.offset && !changed.includes(m.name)) moved.add(k);
    });
    y = band(svg, y + 6, 'before the update: ' + unit, regionSpans(previous, chunks, signatureSize), describeWith(previous, unit), () => 'ghost');
  }
  const changedMembers = new Set(layout.members.flatMap((m, k) => (changed.includes(m.name) ? [k] : [])));
  const mark = (span) => {
    if (span.role !== 'body') return '';
    if (span.members.some((k) => changedMembers.has(k))) return 'changed';
    if (span.members.some((k) => moved.has(k))) return 'moved';
    return '';
  };
  y = band(svg, y + 6, (previous ? 'after: ' : '') + (chunks ? 'the archive: index and chunks' : unit),
    regionSpans(layout, chunks, signatureSize), describeWith(layout, unit), mark);
  svg.setAttribute('viewBox', '0 0 ' + width + ' ' + (y + 4));
  for (const node of svg.querySelectorAll('rect.span.body:not(.ghost)')) {
    const choose = () => onSelect(Number(node.dataset.member));
    node.addEventListener('click', choose);
    node.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        choose();
      }
    });
  }
  const notes = [];
  if (layout.end === 'damaged') notes.push('The walk stopped where the archive could not be read on, after ' + layout.memberCount + ' members.');
  if (layout.regions.some((r) => r.role === 'past-data')) notes.push('Dotted: bytes members read past the unpacked data, as zeros (the archive is likely cut short).');
  if (changedMembers.size) notes.push('Outlined: changed by the update.');
  if (moved.size) notes.push('Dashed: moved by the update.');
  if (layout.memberCount > layout.members.length) notes.push('The first ' + layout.members.length + ' of ' + layout.memberCount + ' members are drawn.');
  caption.textContent = 'Hatched: bytes no member reads. ' + notes.join(' ');
  const scroller = document.createElement('div');
  scroller.className = 'picture-scroll';
  scroller.append(svg);
  figure.append(scroller, caption);
}

// Marks the spans of member `member` as chosen (and no other).
export function selectInPicture(figure, member) {
  for (const node of figure.querySelectorAll('rect.span.body')) {
    const members = (node.dataset.members ?? node.dataset.member ?? '').split(' ').map(Number);
    node.classList.toggle('selected', members.includes(member));
  }
}
