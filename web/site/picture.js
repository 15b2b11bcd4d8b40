// The picture of the archive the page holds, drawn from the library's
// layout: the unpacked image (or, for a chunk archive and an unpacked one,
// the file itself) and, for a packed archive, the file as it lies on disk,
// each member's packed bytes under its unpacked span and joined to it.
// Spans are to scale, one pixel for as many bytes across the band; spans
// thinner than a pixel side by side are joined into one run, drawn span by
// span once zoomed into. After an update the archive before it is drawn on
// the same scales, so a member that kept its size keeps its width.
// Every span and run carries its ranges in data- attributes, is reachable by
// keyboard and says what it is to a screen reader.
import { exactSize, plural } from './text.js';

const SVG = 'http://www.w3.org/2000/svg';
const bandHeight = 34;
const labelHeight = 18;
const joinHeight = 28;
// The least width a span is drawn at, so that it can be pointed at.
const leastWidth = 2;
const zoomedMembers = 40; // a member chosen inside a run is shown among about as many bytes

function element(name, attributes = {}, parent = null) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (parent) parent.append(node);
  return node;
}

const hue = (member) => (member * 137.508) % 360;

// The page's layout from the worker's answer: its words, and its numbers
// as columns, each member's and each region's, as the answer names them.
export function layoutOf(answer, buffer) {
  const numbers = new Float64Array(buffer);
  const columns = (count, fields, from) => {
    const out = {};
    fields.forEach((field, f) => {
      const column = new Float64Array(count);
      for (let k = 0; k < count; k++) column[k] = numbers[from + k * fields.length + f];
      out[field] = column;
    });
    return out;
  };
  const memberCount = answer.names.length;
  const members = columns(memberCount, answer.memberFields, 0);
  const regions = columns(answer.regionCount, answer.regionFields, memberCount * answer.memberFields.length);
  regions.role = Array.from(regions.role, (r) => answer.roles[r]);
  regions.count = answer.regionCount;
  members.count = memberCount;
  return { end: answer.end, archiveSize: answer.archiveSize, dataSize: answer.dataSize,
    memberCount: answer.memberCount, names: answer.names, members, regions };
}

// What the picture draws of a layout, made once a layout: each region's
// members (every entry reading that body) and its bytes on disk.
function spansOf(layout, { packed, signatureSize, chunks }) {
  if (layout.spans) return layout.spans;
  const { members, regions } = layout;
  const readers = new Map(); // a body's start -> the members whose bodies start there
  if (!chunks) {
    for (let k = 0; k < members.count; k++) {
      const list = readers.get(members.offset[k]);
      if (list) list.push(k);
      else readers.set(members.offset[k], [k]);
    }
  }
  const readersOf = (start, end) =>
    (readers.get(start) ?? []).filter((k) => members.offset[k] + members.size[k] - signatureSize === end);
  const spans = [];
  for (let k = 0; k < regions.count; k++) {
    const span = { start: regions.start[k], end: regions.end[k], role: regions.role[k] };
    if (span.role === 'body') {
      span.member = regions.member[k];
      const read = readersOf(span.start, span.end);
      span.members = read.length ? read : [span.member];
      if (packed) {
        span.diskStart = members.packedStart[span.member];
        span.diskEnd = members.packedEnd[span.member];
      }
    }
    spans.push(span);
  }
  if (packed) {
    // What lies between members' packed bytes (the directory's, bytes no
    // member reads) is the packed bytes between their neighbours'.
    const nextBody = new Float64Array(spans.length);
    let after = layout.archiveSize;
    for (let k = spans.length - 1; k >= 0; k--) {
      nextBody[k] = after;
      if (spans[k].role === 'body') after = spans[k].diskStart;
    }
    let reach = 0;
    spans.forEach((span, k) => {
      if (span.role === 'past-data') return;
      if (span.role === 'body') {
        reach = Math.max(reach, span.diskEnd);
        return;
      }
      span.diskStart = reach;
      span.diskEnd = Math.max(reach, nextBody[k]);
      reach = span.diskEnd;
    });
  }
  let extent = Math.max(packed ? layout.dataSize : layout.archiveSize, 1);
  for (const span of spans) extent = Math.max(extent, span.end);
  layout.spans = { list: spans, extent };
  return layout.spans;
}

// "1,000 members", or "1,000 spans" where a run holds more than members.
function runWords(item) {
  const bodies = item.spans.every((s) => s.role === 'body');
  return plural(item.spans.length, bodies ? 'member' : 'span');
}

function nameOf(layout, k) {
  return layout.names[k] ?? '#' + k;
}

function spanLabel(layout, span) {
  return span.members.map((k) => nameOf(layout, k)).join(', ');
}

const words = {
  directory: 'directory', index: 'index', body: 'member', uncovered: 'bytes no member reads',
  'past-data': 'past the unpacked data, read as zeros', stream: 'packed bytes of no member',
};

function fillOf(role, member) {
  if (role === 'uncovered') return 'url(#hatch)';
  if (role === 'past-data') return 'url(#dots)';
  if (role === 'run') return 'url(#many)';
  if (role === 'directory' || role === 'index') return '#8a8f98';
  if (role === 'stream') return '#5d6d7e';
  return 'hsl(' + hue(member) + ' 60% 62%)';
}

function patterns(svg) {
  const defs = element('defs', {}, svg);
  const hatch = element('pattern', { id: 'hatch', width: 6, height: 6, patternUnits: 'userSpaceOnUse', patternTransform: 'rotate(45)' }, defs);
  element('rect', { width: 6, height: 6, fill: '#f4f4f4' }, hatch);
  element('line', { x1: 0, y1: 0, x2: 0, y2: 6, stroke: '#999', 'stroke-width': 2 }, hatch);
  const dots = element('pattern', { id: 'dots', width: 5, height: 5, patternUnits: 'userSpaceOnUse' }, defs);
  element('rect', { width: 5, height: 5, fill: '#fff1f0' }, dots);
  element('circle', { cx: 2.5, cy: 2.5, r: 1.2, fill: '#c0392b' }, dots);
  const many = element('pattern', { id: 'many', width: 4, height: 4, patternUnits: 'userSpaceOnUse' }, defs);
  element('rect', { width: 4, height: 4, fill: '#d6c9e8' }, many);
  element('line', { x1: 1, y1: 0, x2: 1, y2: 4, stroke: '#7d5fa8', 'stroke-width': 1 }, many);
}

// Text widths at the labels' size, for what fits inside a span.
let measurer = null;
function textWidth(text, size = 11) {
  measurer ??= document.createElement('canvas').getContext('2d');
  measurer.font = size + 'px system-ui, sans-serif';
  return measurer.measureText(text).width;
}

// `text` as far as it fits `room` pixels, cut with an ellipsis; null where
// not even a few letters do.
function fitted(text, room) {
  if (textWidth(text) <= room) return text;
  let fits = 0;
  for (let low = 1, high = text.length - 1; low <= high;) {
    const middle = (low + high) >> 1;
    if (textWidth(text.slice(0, middle) + '…') <= room) {
      fits = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return fits >= 3 ? text.slice(0, fits) + '…' : null;
}

// The spans of a band in view, as drawn: each wide enough alone, or thin
// ones side by side joined into a run. Past-data strips lie over bodies and
// are drawn on their own.
function drawnItems(spans, view, x) {
  const items = [];
  let pending = [];
  const flush = () => {
    if (pending.length === 1) items.push({ spans: pending, span: pending[0] });
    else if (pending.length > 1) items.push({ spans: pending, run: true });
    pending = [];
  };
  for (const span of spans) {
    if (span.role === 'past-data' || span.end <= view.start || span.start >= view.end) continue;
    if (x(span.end) - x(span.start) < 1) {
      pending.push(span);
      continue;
    }
    flush();
    items.push({ spans: [span], span });
  }
  flush();
  for (const item of items) {
    item.start = Infinity;
    item.end = -Infinity;
    for (const s of item.spans) {
      item.start = Math.min(item.start, s.start);
      item.end = Math.max(item.end, s.end);
      if (s.diskStart === undefined) continue;
      item.diskStart = Math.min(item.diskStart ?? Infinity, s.diskStart);
      item.diskEnd = Math.max(item.diskEnd ?? -Infinity, s.diskEnd);
    }
  }
  return items;
}

function scale(view, width) {
  const x = (position) => ((position - view.start) * width) / Math.max(1, view.end - view.start);
  x.width = width;
  x.start = view.start;
  x.end = view.end;
  return x;
}

// The picture in one figure: draws a layout, and again on a new width, a
// zoom or a choice; tells `onSelect(member)` when a member's span is chosen.
export class Picture {
  #figure;
  #onSelect;
  #drawn = null; // { layout, options }
  #view = null; // the unpacked (walked) bytes in view, or null for the whole
  #whole = { start: 0, end: 1 };
  #selected = null;
  #width = 0;

  constructor(figure, { onSelect = () => {} } = {}) {
    this.#figure = figure;
    this.#onSelect = onSelect;
    new ResizeObserver(() => {
      if (this.#drawn && Math.abs(this.#figure.clientWidth - this.#width) >= 1) this.#draw();
    }).observe(figure);
  }

  // Draws `layout` (and, after an update, `previous` before it).
  draw(layout, options) {
    this.#drawn = { layout, options };
    this.#view = null;
    this.#selected = null;
    this.#draw();
  }

  clear() {
    this.#drawn = null;
    this.#figure.replaceChildren();
  }

  // Marks member `member`'s spans as chosen, zooming in where it is inside a run.
  select(member) {
    this.#selected = member;
    if (!this.#drawn) return;
    if (!this.#figure.querySelector('rect.span.body[data-when="now"]' + this.#memberSelector(member))) {
      const { layout, options } = this.#drawn;
      const span = spansOf(layout, options).list.find((s) => s.role === 'body' && s.members.includes(member));
      if (span) {
        const middle = (span.start + span.end) / 2;
        const half = Math.max(8, ((span.end - span.start) * zoomedMembers) / 2);
        this.#view = { start: Math.max(0, Math.floor(middle - half)), end: Math.ceil(middle + half) };
        this.#draw();
      }
    }
    this.#mark();
  }

  #memberSelector(member) {
    return '[data-members~="' + member + '"]';
  }

  #mark() {
    for (const node of this.#figure.querySelectorAll('rect.span.body')) {
      const members = (node.dataset.members ?? '').split(' ').map(Number);
      node.classList.toggle('selected', this.#selected !== null && members.includes(this.#selected));
    }
  }

  #zoom(view) {
    this.#view = view;
    this.#draw();
    this.#figure.querySelector('rect[data-when="now"][data-band="' + this.#walkedBand() + '"]')?.focus();
  }

  // Zooms into a run: far enough that its spans are drawn one by one, about
  // a dozen pixels each, around `at` (where it was pointed at) or its start.
  #zoomInto(item, at) {
    const wanted = Math.max(16, ((item.end - item.start) / item.spans.length) * (this.#width || 1000) / 12);
    if (item.end - item.start <= wanted) {
      this.#zoom({ start: item.start, end: item.end });
      return;
    }
    const start = Math.min(item.end - wanted, Math.max(item.start, (at ?? item.start) - wanted / 2));
    this.#zoom({ start: Math.floor(start), end: Math.ceil(start + wanted) });
  }

  #walkedBand() {
    return this.#drawn.options.packed ? 'unpacked' : 'file';
  }

  #draw() {
    const { layout, options } = this.#drawn;
    const { previous = null, changed = [], packed, chunks } = options;
    const figure = this.#figure;
    const width = Math.max(280, figure.clientWidth || 1000);
    this.#width = figure.clientWidth;
    figure.replaceChildren();
    const svg = element('svg', { width, viewBox: '0 0 ' + width + ' 10', role: 'group', 'aria-label': 'the archive laid out' });
    patterns(svg);
    const now = spansOf(layout, options);
    const before = previous ? spansOf(previous, options) : null;
    // One scale for before and after: the larger of the two.
    const whole = { start: 0, end: Math.max(now.extent, before?.extent ?? 0) };
    this.#whole = whole;
    const view = this.#view ?? whole;
    const x = scale(view, width);
    const bands = [{ layout, spans: now, when: 'now' }];
    if (before) bands.unshift({ layout: previous, spans: before, when: 'before' });
    for (const band of bands) band.items = drawnItems(band.spans.list, view, x);
    // The disk's bytes in view, one scale for both too.
    let disk = null;
    if (packed) {
      const zoomed = this.#view !== null;
      const items = bands.flatMap((b) => b.items).filter((i) => i.diskStart !== undefined);
      disk = { start: 0, end: Math.max(layout.archiveSize, previous?.archiveSize ?? 0, 1) };
      if (zoomed && items.length) {
        disk = { start: Infinity, end: -Infinity };
        for (const item of items) {
          disk.start = Math.min(disk.start, item.diskStart);
          disk.end = Math.max(disk.end, item.diskEnd);
        }
      }
    }
    const diskX = disk ? scale(disk, width) : null;

    const moved = new Set();
    if (previous) {
      const was = new Map(previous.names.map((name, k) => [name, previous.members.offset[k]]));
      layout.names.forEach((name, k) => {
        if (was.has(name) && was.get(name) !== layout.members.offset[k] && !changed.includes(name)) moved.add(k);
      });
    }
    const changedMembers = new Set();
    if (changed.length) layout.names.forEach((name, k) => changed.includes(name) && changedMembers.add(k));
    const markOf = (band) => (item) => {
      if (band.when === 'before') return 'ghost';
      const has = (set) => set.size > 0 && item.spans.some((s) => (s.members ?? []).some((k) => set.has(k)));
      if (has(changedMembers)) return 'changed';
      if (has(moved)) return 'moved';
      return '';
    };

    const unit = packed ? 'unpacked' : 'file';
    // Each band's words, the longest that fits the width.
    const sizeWords = (l) => packed
      ? {
        walked: ['unpacked: ' + exactSize(l.dataSize)],
        disk: ['on disk: ' + exactSize(l.archiveSize) + ' → ' + exactSize(l.dataSize) + ' unpacked',
          'on disk: ' + exactSize(l.archiveSize)],
      }
      : { walked: [(chunks ? 'the archive, its index and chunks: ' : 'the archive, as it lies on disk (not packed): ') + exactSize(l.archiveSize),
        'the archive: ' + exactSize(l.archiveSize)] };
    const when = (band) => (!previous ? [''] : band.when === 'before' ? ['before the update, ', 'before: '] : ['after it, ', 'after: ']);
    let y = 0;
    const text = (heads, tails, at) => {
      const choices = heads.flatMap((head) => tails.map((tail) => head + tail));
      const fits = choices.find((c) => textWidth(c, 12) <= width) ?? choices[choices.length - 1];
      element('text', { x: 0, y: at + 13, class: 'band-label' }, svg).textContent = fits;
    };
    // Before: disk above its image; after: image above its disk, so the two
    // images lie side by side and no label sits among the joins.
    bands.forEach((band, b) => {
      const said = sizeWords(band.layout);
      const ctx = { band, x, diskX, mark: markOf(band), layout: band.layout, unit };
      if (!packed) {
        text(when(band), said.walked, y);
        y = this.#band(svg, y + labelHeight, band.items, { ...ctx, side: 'walked' }) + 8;
        return;
      }
      if (band.when === 'before') {
        text(when(band), said.disk, y);
        const diskY = y + labelHeight;
        const imageY = diskY + bandHeight + joinHeight;
        this.#joins(svg, band.items, x, diskX, imageY, diskY + bandHeight, band.when);
        this.#band(svg, diskY, band.items, { ...ctx, side: 'disk' });
        this.#band(svg, imageY, band.items, { ...ctx, side: 'walked' });
        text(when(band), said.walked, imageY + bandHeight);
        y = imageY + bandHeight + labelHeight + 6;
      } else {
        text(when(band), said.walked, y);
        const imageY = y + labelHeight;
        const diskY = imageY + bandHeight + joinHeight;
        this.#joins(svg, band.items, x, diskX, imageY + bandHeight, diskY, band.when);
        this.#band(svg, imageY, band.items, { ...ctx, side: 'walked' });
        this.#band(svg, diskY, band.items, { ...ctx, side: 'disk' });
        text(when(band), said.disk, diskY + bandHeight);
        y = diskY + bandHeight + labelHeight + 6;
      }
      if (b < bands.length - 1) y += 4;
    });
    svg.setAttribute('viewBox', '0 0 ' + width + ' ' + y);
    svg.setAttribute('height', y);

    const bar = document.createElement('p');
    bar.className = 'picture-view';
    if (this.#view) {
      bar.textContent = 'Showing bytes ' + Math.max(0, Math.floor(view.start)).toLocaleString('en') + ' to ' +
        Math.ceil(view.end).toLocaleString('en') + ' of the ' + (packed ? 'unpacked image' : 'archive') +
        (disk ? ' (' + Math.floor(disk.start).toLocaleString('en') + ' to ' + Math.ceil(disk.end).toLocaleString('en') + ' on disk)' : '') + '. ';
      const button = (label, to) => {
        const node = document.createElement('button');
        node.textContent = label;
        node.addEventListener('click', () => this.#zoom(to));
        bar.append(node, ' ');
      };
      const size = view.end - view.start;
      const step = Math.round(size * 0.8);
      if (view.start > 0) button('◀ earlier bytes', { start: Math.max(0, view.start - step), end: Math.max(size, view.end - step) });
      if (view.end < whole.end) button('later bytes ▶', { start: Math.min(whole.end - size, view.start + step), end: Math.min(whole.end, view.end + step) });
      button('Show the whole archive', null);
    } else {
      bar.textContent = 'Choose a member\'s span to select its row; choose a run of thin spans (striped), or press Enter on it, to zoom in.';
    }
    svg.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.#view) {
        event.preventDefault();
        this.#zoom(null);
      }
    });
    figure.append(bar, svg, this.#legend(layout, options, changedMembers.size > 0, moved.size > 0));
    this.#mark();
  }

  // One band's spans and runs at `top`, each focusable; returns its foot.
  #band(svg, top, items, { band, x, diskX, mark, layout, side, unit }) {
    const onDisk = side === 'disk';
    const name = onDisk ? 'disk' : this.#walkedBand();
    const group = element('g', { class: 'band' + (onDisk ? '' : ' walked'), 'data-band': name, 'data-when': band.when }, svg);
    const place = onDisk ? diskX : x;
    const from = (item) => (onDisk ? item.diskStart : item.start);
    const to = (item) => (onDisk ? item.diskEnd : item.end);
    for (const item of items) {
      if (onDisk && item.diskStart === undefined) continue;
      // Clipped to the band, so that a label inside stays in view.
      const left = Math.max(-1, place(from(item)));
      const right = Math.min(x.width + 1, Math.max(place(to(item)), left + (onDisk ? 1 : leastWidth)));
      const role = item.run ? 'run' : item.span.role;
      const what = this.#describe(layout, item, onDisk, unit);
      const classes = ['span', role, mark(item)].filter(Boolean);
      const attributes = {
        x: left, y: top, width: right - left, height: bandHeight - 6,
        fill: fillOf(role, item.span?.member ?? 0), class: classes.join(' '),
        tabindex: 0, role: 'button', 'aria-label': what,
        'data-band': name, 'data-when': band.when,
        'data-start': item.start, 'data-end': item.end, 'data-role': role,
      };
      if (item.diskStart !== undefined) Object.assign(attributes, { 'data-packed-start': item.diskStart, 'data-packed-end': item.diskEnd });
      if (item.run) attributes['data-count'] = item.spans.length;
      const node = element('rect', attributes, group);
      if (item.span?.members) {
        node.setAttribute('data-member', item.span.member);
        node.setAttribute('data-members', item.span.members.join(' '));
      }
      element('title', {}, node).textContent = what;
      const label = item.run ? runWords(item) : item.span.role === 'body' ? spanLabel(layout, item.span) : null;
      const size = exactSize(to(item) - from(item));
      const shown = label && fitted(label, right - left - 6);
      if (shown) {
        element('text', { x: left + 3, y: top + 12, class: 'span-label' }, group).textContent = shown;
        if (textWidth(size) + 6 <= right - left) element('text', { x: left + 3, y: top + 25, class: 'span-label' }, group).textContent = size;
      }
      const act = (at) => {
        if (item.run) this.#zoomInto(item, at);
        else if (item.span.members && band.when === 'now') this.#onSelect(item.span.member);
      };
      node.addEventListener('click', (event) => {
        // Where the pointer is, in the band's bytes.
        const box = node.ownerSVGElement.getBoundingClientRect();
        const position = (event.clientX - box.left) / box.width;
        act(onDisk ? undefined : x.start + position * (x.end - x.start));
      });
      node.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          act();
        }
      });
    }
    if (!onDisk) {
      // What is read past the data lies under bodies: a strip along their foot.
      const spans = (band.when === 'now' ? this.#drawn.layout : this.#drawn.options.previous).spans.list;
      for (const span of spans) {
        if (span.role !== 'past-data') continue;
        const left = x(span.start);
        const what = words['past-data'] + ', ' + this.#range(span.start, span.end, unit);
        const node = element('rect', {
          x: left, y: top + bandHeight - 16, width: Math.max(x(span.end) - left, leastWidth), height: 10,
          fill: fillOf('past-data'), class: 'span past-data' + (band.when === 'before' ? ' ghost' : ''),
          tabindex: 0, role: 'img', 'aria-label': what, 'data-band': name, 'data-when': band.when,
          'data-start': span.start, 'data-end': span.end, 'data-role': 'past-data',
        }, group);
        element('title', {}, node).textContent = what;
      }
    }
    return top + bandHeight;
  }

  // Each item's unpacked span joined to its bytes on disk.
  #joins(svg, items, x, diskX, walkedEdge, diskEdge, when) {
    const group = element('g', { class: 'joins', 'aria-hidden': 'true' }, svg);
    for (const item of items) {
      if (item.diskStart === undefined) continue;
      const a = x(item.start);
      const b = Math.max(x(item.end), a + leastWidth);
      const c = diskX(item.diskStart);
      const d = Math.max(diskX(item.diskEnd), c + 1);
      const role = item.run ? 'run' : item.span.role;
      element('polygon', {
        points: [[a, walkedEdge], [b, walkedEdge], [d, diskEdge], [c, diskEdge]].map((p) => p.join(',')).join(' '),
        class: 'join' + (when === 'before' ? ' ghost' : ''), fill: fillOf(role, item.span?.member ?? 0),
      }, group);
    }
  }

  #range(start, end, unit) {
    return 'bytes ' + start.toLocaleString('en') + ' to ' + end.toLocaleString('en') + ' of the ' +
      (unit === 'unpacked' ? 'unpacked image' : 'archive') + ' (' + exactSize(end - start) + ')';
  }

  #describe(layout, item, onDisk, unit) {
    const disk = item.diskStart !== undefined
      ? '; on disk ' + exactSize(item.diskEnd - item.diskStart) + ', bytes ' + item.diskStart.toLocaleString('en') +
        ' to ' + item.diskEnd.toLocaleString('en') + ' of the file'
      : '';
    const range = this.#range(item.start, item.end, unit);
    if (item.run) {
      let count = 0;
      let first = Infinity;
      let last = -Infinity;
      for (const s of item.spans) {
        for (const k of s.members ?? []) {
          count++;
          first = Math.min(first, k);
          last = Math.max(last, k);
        }
      }
      const named = count ? ', ' + nameOf(layout, first) + ' to ' + nameOf(layout, last) : '';
      return plural(item.spans.length, 'span') + ' too thin to draw one by one (' + plural(count, 'member') +
        named + '), ' + range + disk + ': choose it to zoom in';
    }
    const span = item.span;
    if (span.role !== 'body') return words[this.#drawn.options.chunks && span.role === 'directory' ? 'index' : span.role] + ', ' + range + disk;
    const shared = span.members.length > 1 ? ', shared by ' + span.members.length + ' entries' : '';
    return spanLabel(layout, span) + ': ' + range + shared + disk + (onDisk ? ' (its packed bytes)' : '');
  }

  // Every kind of span the picture can hold, with its look.
  #legend(layout, { packed, chunks }, changed, moved) {
    const list = document.createElement('ul');
    list.className = 'legend';
    const entries = [
      [chunks ? 'index' : 'directory', chunks ? 'the index' : 'the directory'],
      ['body', 'a member (one color each)'],
      ['uncovered', 'bytes no member reads'],
      ['past-data', 'read past the unpacked data, as zeros (likely cut short)'],
      ['run', 'spans too thin to draw one by one: zoom in'],
    ];
    if (packed) entries.splice(3, 0, ['join', 'a span\'s packed bytes on disk, joined to it'], ['stream', 'packed bytes that make up no member']);
    if (changed) entries.push(['changed', 'changed by the update']);
    if (moved) entries.push(['moved', 'moved by the update']);
    for (const [role, text] of entries) {
      const item = document.createElement('li');
      const swatch = element('svg', { width: 16, height: 12, 'aria-hidden': 'true' });
      const look = role === 'changed' ? { fill: '#fff', stroke: '#b03a2e', 'stroke-width': 3 }
        : role === 'moved' ? { fill: '#fff', stroke: '#1f618d', 'stroke-width': 2, 'stroke-dasharray': '4 2' }
        : { fill: role === 'join' ? 'hsl(40 60% 80%)' : fillOf(role === 'index' ? 'directory' : role, 1) };
      element('rect', { x: 1, y: 1, width: 14, height: 10, ...look }, swatch);
      item.append(swatch, ' ' + text);
      list.append(item);
    }
    const notes = [];
    if (layout.end === 'damaged') notes.push('The walk stopped where the archive could not be read on, after ' + plural(layout.memberCount, 'member') + '.');
    const caption = document.createElement('figcaption');
    caption.append(list, notes.join(' '));
    return caption;
  }
}
