// The table of members: every member in archive order, drawn only around
// what is in view once there are more than a few hundred (a table of
// 100,000 rows takes seconds to lay out, the rows in view milliseconds).
// The table still says how many rows it has (aria-rowcount, each row its
// aria-rowindex), and the arrow keys, Page Up and Down, Home and End move
// from row to row through all of them. A member's download is made when its
// link is first reached or followed: a Blob copies its bytes.
import { exactSize, inUnit, sizeUnit } from './text.js';

const block = 200; // rows drawn at a time; three blocks around the view
const rowHeight = 28; // CSS pixels, as style.css sets a long table's rows

export class MemberTable {
  #table;
  #scroller;
  #onSelect;
  #members = [];
  #numbered = false;
  #unit = sizeUnit(0);
  #first = 0;
  #last = 0;
  #selected = null;
  #focus = 0;
  #urls = new Set();
  #pending = false;

  constructor(table, scroller, { onSelect = () => {} } = {}) {
    this.#table = table;
    this.#scroller = scroller;
    this.#onSelect = onSelect;
    const body = table.tBodies[0];
    // A download is made as its link is reached: pointer, focus, menu or click.
    for (const event of ['pointerdown', 'focusin', 'contextmenu', 'click']) {
      body.addEventListener(event, (e) => {
        const link = e.target.closest?.('a[data-member]');
        if (link) this.#link(link);
      });
    }
    body.addEventListener('click', (event) => {
      const row = event.target.closest('tr[data-member]');
      if (row && !event.target.closest('a')) this.#onSelect(Number(row.dataset.member));
    });
    body.addEventListener('keydown', (event) => this.#key(event));
    scroller.addEventListener('scroll', () => {
      if (this.#pending) return;
      this.#pending = true;
      requestAnimationFrame(() => {
        this.#pending = false;
        this.#render();
      });
    });
  }

  get members() {
    return this.#members;
  }

  // Shows `members` ({ name, shown, size, bytes, number?, cut? } in archive order).
  show(members, { numbered }) {
    for (const url of this.#urls) URL.revokeObjectURL(url);
    this.#urls.clear();
    this.#members = members;
    this.#numbered = numbered;
    let largest = 0;
    for (const member of members) largest = Math.max(largest, member.size);
    this.#unit = sizeUnit(largest);
    this.#selected = null;
    this.#focus = 0;
    const long = members.length > 3 * block;
    this.#table.classList.toggle('long', long);
    this.#scroller.classList.toggle('long', long);
    this.#table.setAttribute('aria-rowcount', String(members.length + 1));
    this.#table.querySelector('thead .size-head').textContent = 'size (' + this.#unit.name + ')';
    this.#first = this.#last = -1;
    // From the top, with no look at the scroller: that would lay out the page now.
    this.#render(0);
    if (long) requestAnimationFrame(() => (this.#scroller.scrollTop = 0));
  }

  // Draws the rows again: after what is known of them changed.
  refresh() {
    this.#first = this.#last = -1;
    this.#render();
  }

  // Marks member `k` as chosen and brings its row into view.
  select(k) {
    this.#selected = k;
    this.#bring(k);
    for (const row of this.#table.tBodies[0].rows) row.classList.toggle('selected', Number(row.dataset.member) === k);
  }

  #render(scrolled = null) {
    const count = this.#members.length;
    let first = 0;
    let last = count;
    if (count > 3 * block) {
      const top = Math.floor((scrolled ?? this.#scroller.scrollTop) / rowHeight);
      first = Math.max(0, (Math.floor(top / block) - 1) * block);
      last = Math.min(count, first + 3 * block);
    }
    if (first === this.#first && last === this.#last) return;
    this.#first = first;
    this.#last = last;
    const rows = [];
    if (first > 0) rows.push(this.#spacer(first));
    for (let k = first; k < last; k++) rows.push(this.#row(k));
    if (last < count) rows.push(this.#spacer(count - last));
    this.#table.tBodies[0].replaceChildren(...rows);
  }

  #spacer(rows) {
    const row = document.createElement('tr');
    row.className = 'spacer';
    row.setAttribute('aria-hidden', 'true');
    row.style.height = rows * rowHeight + 'px';
    const cell = row.insertCell();
    cell.colSpan = 4;
    return row;
  }

  #row(k) {
    const member = this.#members[k];
    const row = document.createElement('tr');
    row.dataset.member = String(k);
    row.setAttribute('aria-rowindex', String(k + 2));
    row.tabIndex = k === this.#focus ? 0 : -1;
    if (k === this.#selected) row.classList.add('selected');
    const name = row.insertCell();
    name.textContent = member.shown;
    if (member.cut) {
      row.classList.add('cut');
      const mark = document.createElement('span');
      mark.className = 'mark';
      mark.textContent = ' cut short';
      mark.title = member.cut;
      name.append(mark);
    }
    if (this.#numbered) {
      const number = row.insertCell();
      number.className = 'number';
      number.textContent = member.number ?? '';
    }
    const size = row.insertCell();
    size.className = 'size';
    size.textContent = inUnit(member.size, this.#unit);
    size.title = exactSize(member.size);
    size.dataset.bytes = String(member.size);
    const link = document.createElement('a');
    link.href = member.url ?? '#';
    link.download = member.name;
    link.textContent = 'download';
    link.dataset.member = String(k);
    row.insertCell().append(link);
    return row;
  }

  #link(link) {
    const member = this.#members[Number(link.dataset.member)];
    if (!member.url) {
      member.url = URL.createObjectURL(new Blob([member.bytes], { type: 'application/octet-stream' }));
      this.#urls.add(member.url);
    }
    link.href = member.url;
  }

  // Scrolls row `k` into view, drawing it first where the table is long.
  #bring(k) {
    if (this.#table.classList.contains('long')) {
      const top = k * rowHeight;
      const height = this.#scroller.clientHeight;
      if (top < this.#scroller.scrollTop || top + rowHeight > this.#scroller.scrollTop + height)
        this.#scroller.scrollTop = Math.max(0, top - height / 2);
      this.#render();
    }
    this.#rowOf(k)?.scrollIntoView({ block: 'nearest' });
  }

  #rowOf(k) {
    return this.#table.tBodies[0].querySelector('tr[data-member="' + k + '"]');
  }

  #key(event) {
    const row = event.target.closest('tr[data-member]');
    if (!row) return;
    const k = Number(row.dataset.member);
    const page = Math.max(1, Math.floor(this.#scroller.clientHeight / rowHeight) - 1);
    const moves = { ArrowDown: k + 1, ArrowUp: k - 1, PageDown: k + page, PageUp: k - page, Home: 0, End: this.#members.length - 1 };
    if (event.target === row && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      this.#onSelect(k);
      return;
    }
    if (!(event.key in moves)) return;
    event.preventDefault();
    const to = Math.min(this.#members.length - 1, Math.max(0, moves[event.key]));
    this.#rowOf(this.#focus)?.setAttribute('tabindex', '-1');
    this.#focus = to;
    this.#bring(to);
    const target = this.#rowOf(to);
    target?.setAttribute('tabindex', '0');
    target?.focus();
  }
}
