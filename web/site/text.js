// How the page shows what the programs print and write.

// 28442697 -> "27.1 MiB"; exact bytes go in a title beside it.
export function humanSize(bytes) {
  if (bytes < 1024) return bytes + (bytes === 1 ? ' byte' : ' bytes');
  const units = ['KiB', 'MiB', 'GiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return (value < 10 ? value.toFixed(1) : Math.round(value)) + ' ' + units[unit];
}

export function exactSize(bytes) {
  return plural(bytes, 'byte');
}

// 1 -> "1 member", 2 -> "2 members", 1000 -> "1,000 members".
export function plural(count, word) {
  return count.toLocaleString('en') + ' ' + word + (count === 1 ? '' : 's');
}

// The one unit a column of sizes is shown in, from its largest: bytes,
// KiB or MiB, each cell then a number of it (the exact bytes go in a title).
export function sizeUnit(largest) {
  if (largest < 10000) return { name: 'bytes', bytes: 1, digits: 0 };
  if (largest < 10 * 1024 * 1024) return { name: 'KiB', bytes: 1024, digits: 1 };
  return { name: 'MiB', bytes: 1024 * 1024, digits: 1 };
}

// `bytes` in `unit`: "1,041", "0.5", "12.3"; a size too small to show in it, "< 0.1".
export function inUnit(bytes, unit) {
  const value = bytes / unit.bytes;
  if (bytes > 0 && value < 0.05 && unit.digits) return '< 0.1';
  return value.toLocaleString('en', { minimumFractionDigits: unit.digits, maximumFractionDigits: unit.digits });
}

// holmunpack speaks Japanese, as its users expect; the page shows each of
// its messages with what it means (its manual page's words).
const holmMeanings = [
  ['アーカイブが壊れています', 'the archive is damaged'],
  ['メモリ不足です', 'not enough memory'],
  ['に書き込めません', "can't be written"],
  ['が存在しません', 'does not exist'],
];

export function withMeaning(line) {
  for (const [japanese, english] of holmMeanings) if (line.includes(japanese)) return line + ' (' + english + ')';
  return line;
}

// The same for every line of a program's output, in one pass where none needs it.
export function withMeanings(text) {
  if (!holmMeanings.some(([japanese]) => text.includes(japanese))) return text;
  return text.split('\n').map(withMeaning).join('\n');
}

// A program's line (or lines) with the page's own folders taken out of the
// paths: a word that starts with one of them loses it.
const pageFolders = /(^|[ \n])(?:in|changed|files|out)\//g;
export function withoutFolders(text) {
  return text.replace(pageFolders, '$1');
}
