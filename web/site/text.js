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
  return bytes.toLocaleString('en') + (bytes === 1 ? ' byte' : ' bytes');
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

// A program's line with the page's own folders taken out of the paths.
export function withoutFolders(line) {
  const folders = ['in/', 'changed/', 'files/', 'out/'];
  return line
    .split(' ')
    .map((word) => {
      const folder = folders.find((f) => word.startsWith(f));
      return folder ? word.slice(folder.length) : word;
    })
    .join(' ');
}
