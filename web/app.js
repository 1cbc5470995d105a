// The page: files in, one section per run with its lines, its exit status and the files it
// wrote. The runs happen in worker.js, one at a time; the queue of those waiting is kept here, so
// that a cancelled run can end its worker and the next one start in a fresh one.
// A classic script, not a module: opened from a file, it still runs, to say how to open it.
'use strict';

// The exit statuses and error numbers, as the guide's tables give them.
const OUTCOMES = {
  1: 'nothing was extracted: the file holds no image ROMCARVE knows',
  2: 'images were written with a warning (too many pieces, or an image of a size that is not credible)',
  3: 'an internal guard stopped the run',
};
const ERRORS = {
  6: 'no target name',
  14: 'out of memory',
  25: 'write fault of the device',
  52: 'empty file name',
  53: 'source file not found',
  55: 'the target is the source file',
  57: 'device or I/O error',
  61: 'no room left for the files written',
  63: 'a read before the first byte (internal)',
  64: 'a file name with a control character or a wildcard (* or ?), or too long',
  67: 'no file handle free',
  70: 'file busy, locked or read-only',
  71: 'device not ready',
  75: 'access refused',
  76: 'a directory on the path does not exist',
};

// What a finished run says, and how it looks: success, nothing, warning or failure. A list
// counts the images it would write; a list of an archive ends as the batch over its members.
function outcome(status, files, list = false, archive = false) {
  if (status === 0) {
    let words = files > 1 ? `an image was written in ${files} pieces` : 'an image was written';
    if (list) words = `${files} ${files === 1 ? 'image' : 'images'} listed, nothing written`;
    return { kind: 'success', badge: 'Done', words: `Exit status 0: ${words}.` };
  }
  if (status === 1) return { kind: 'nothing', badge: 'Nothing found', words: `Exit status 1: ${OUTCOMES[1]}.` };
  if (status === 2) {
    let words = OUTCOMES[2];
    if (list) {
      words = archive ? 'the archive was listed with a warning (a member that could not be ' +
        'searched whole, or whose search ended with a warning); nothing was written'
        : 'images were listed with a warning (too many pieces, or an image of a size that is not ' +
        'credible); nothing was written';
    }
    return { kind: 'warning', badge: 'Warning', words: `Exit status 2: ${words}.` };
  }
  const meaning = OUTCOMES[status] || ERRORS[status] || 'an error';
  return { kind: 'failure', badge: 'Failed', words: `Exit status ${status}: ${meaning}.` };
}

// The names the further pieces get: the last character becomes the next digit, up to 9.
function numberedHint(name) {
  const characters = Array.from(name);
  if (characters.length === 0) return 'Further pieces of one updater go to numbered names.';
  const last = characters.pop();
  const first = /[0-9]/.test(last) ? Number(last) + 1 : 1;
  if (first > 9) return `A name ending in 9 leaves no numbered name for a further piece.`;
  const stem = characters.join('');
  const names = first === 9 ? `${stem}9 only` : `${stem}${first} to ${stem}9`;
  return `Further pieces of one updater go to numbered names: ${names}.`;
}

function element(name, attributes = {}, text) {
  const made = document.createElement(name);
  for (const [key, value] of Object.entries(attributes)) made.setAttribute(key, value);
  if (text !== undefined) made.textContent = text;
  return made;
}

const grouped = (count) => count.toLocaleString('en');

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

async function sha256(blob) {
  if (!globalThis.crypto || !crypto.subtle) return 'needs a secure context (https or localhost)';
  try {
    return hex(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
  } catch (error) {
    return `not computed: ${error && error.message ? error.message : error}`;
  }
}

// What the build needs of the browser; the names say what is missing. SIMD is not among them:
// the worker loads a core built without it where the browser has none.
function missingFeatures() {
  const missing = [];
  if (typeof WebAssembly !== 'object') return ['WebAssembly'];
  const valid = (bytes) => {
    try {
      return WebAssembly.validate(new Uint8Array(bytes));
    } catch {
      return false;
    }
  };
  const header = [0, 0x61, 0x73, 0x6d, 1, 0, 0, 0];
  // A function () -> () whose body is the given instructions.
  const body = (code) => [...header, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0,
    10, code.length + 3, 1, code.length + 1, 0, ...code];
  if (!valid(body([0x06, 0x40, 0x0b, 0x0b]))) missing.push('WebAssembly exceptions');
  // A function () -> i64, exported as "f", whose result must come to JavaScript as a BigInt.
  try {
    const bytes = [...header, 1, 5, 1, 0x60, 0, 1, 0x7e, 3, 2, 1, 0, 7, 5, 1, 1, 0x66, 0, 0,
      10, 6, 1, 4, 0, 0x42, 7, 0x0b];
    const instance = new WebAssembly.Instance(new WebAssembly.Module(new Uint8Array(bytes)));
    if (typeof instance.exports.f() !== 'bigint') missing.push('64-bit integers in WebAssembly (BigInt)');
  } catch {
    missing.push('64-bit integers in WebAssembly (BigInt)');
  }
  if (typeof Worker !== 'function') missing.push('Web Workers');
  return missing;
}

const runs = document.getElementById('runs');
const target = document.getElementById('target');
const listOnly = document.getElementById('list-only');
const note = document.getElementById('target-note');
const pick = document.getElementById('pick');
const drop = document.getElementById('drop');
const announce = document.getElementById('announce');

let worker = null;
let current = null; // the run in the worker
let nextId = 1;
const waiting = []; // runs not yet started, in order
const runsById = new Map();

function say(text) {
  announce.textContent = text;
}

function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = (event) => receive(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    restart();
    if (current) finish(current, { type: 'failed', message: `The run stopped: ${event.message}` });
  };
}

function restart() {
  worker?.terminate();
  worker = null;
}

// A run on one file, or a batch: `batch` holds the Files at their `places` (relative paths),
// the empty `folders` and the `paths` the batch is given, as a command line's PATHs.
function newRun({ file, batch, folder }) {
  const id = nextId++;
  const title = batch ? batch.title : file.name;
  const size = batch ? batch.files.reduce((sum, one) => sum + one.size, 0) : file.size;
  const section = element('section', { class: 'run', 'data-run': id, 'data-state': 'waiting',
    'aria-labelledby': `run-${id}` });
  const heading = element('h2', { id: `run-${id}`, tabindex: '-1' }, title);
  const meta = element('p', { class: 'meta' }, batch
    ? `a batch of ${grouped(batch.files.length)} ${batch.files.length === 1 ? 'file' : 'files'}, ` +
      `${grouped(size)} bytes` : folder ? 'a folder' : `${grouped(size)} bytes`);
  const bar = element('progress', { max: String(Math.max(size, 1)), value: '0',
    'aria-label': `Bytes of ${title} read` });
  const cancel = element('button', { type: 'button', class: 'cancel' }, 'Cancel');
  const controls = element('p', { class: 'progress' });
  controls.append(bar, cancel);
  const screen = element('pre', { class: 'screen' });
  const status = element('p', { class: 'status' });
  const words = element('span', { class: 'words' }, 'Waiting for its turn...');
  status.append(words);
  section.append(heading, meta, controls, screen, status);
  runs.append(section);
  const run = { id, file, batch, folder, title, target: target.value, section, heading, meta, bar, cancel,
    controls, screen, status, words, files: null, links: [], hashes: [], images: [],
    entropy: null, seen: null, sources: null, summary: null, outdir: null, zip: null,
    list: !batch && listOnly.checked, report: null };
  if (run.list) section.dataset.mode = 'list';
  cancel.addEventListener('click', () => cancelRun(run));
  runsById.set(id, run);
  return run;
}

function fileTable(run) {
  if (!run.files) {
    const table = resultTable('files', 'Files written', [['Name', 'name'], ['Bytes', 'size'],
      ['SHA-256', 'sha256'], ['Download', 'save']]);
    run.status.after(table);
    run.files = table.tBodies[0];
  }
  return run.files;
}

// A table of results with its caption, column heads and an empty body. The roles keep it a
// table for screen readers where a phone's styles lay it out in blocks.
function resultTable(kind, caption, columns) {
  const table = element('table', { class: kind, role: 'table' });
  table.append(element('caption', {}, caption));
  const head = element('tr', { role: 'row' });
  for (const [title, column] of columns) {
    head.append(element('th', { scope: 'col', class: column, role: 'columnheader' }, title));
  }
  table.append(element('thead'), element('tbody'));
  table.tHead.append(head);
  return table;
}

// The list mode's report, as `--list --json` prints it: a table of the images it would write,
// the members of an archive that were not searched, and the document itself to download.
async function showReport(run) {
  if (!run.report) return {};
  let report;
  const text = await run.report.text();
  try {
    report = JSON.parse(text);
  } catch {
    // A folder is listed as the command line lists a collection, in JSON Lines, offered as it is.
    const lines = text.split('\n').filter((line) => line !== '');
    let last;
    try {
      last = lines.map((line) => JSON.parse(line)).pop();
    } catch {
      return {}; // a run that failed before its report: its lines say why
    }
    if (!last || !last.summary) return {};
    const href = URL.createObjectURL(run.report);
    run.links.push(href);
    const save = element('p', { class: 'report' });
    save.append(element('a', { class: 'button', href, download: `${run.file ? run.file.name : run.title}.jsonl` },
      'Download the report (JSON Lines)'));
    run.status.after(save);
    return {};
  }
  const members = report.members || [];
  const rows = [...(report.images || []).map((image) => ({ image })),
    ...members.flatMap((member) => (member.images || []).map((image) => ({ member, image })))];
  for (const { image } of rows.filter((row) => !row.member)) {
    run.images.push({ name: image.name, offset: image.offset, size: image.size });
  }
  const columns = [['Name', 'name'], ['Kind', 'kind'], ['Start', 'number'], ['Offset', 'number'],
    ['Bytes', 'size'], ['SHA-256', 'sha256']];
  if (members.length > 0) columns.unshift(['Member', 'member']);
  const table = resultTable('files images', rows.length > 0 ? 'Images it would write'
    : 'Images it would write: none', columns);
  for (const { member, image } of rows) {
    const row = element('tr', { class: 'image', role: 'row' });
    const cell = (kind, label, text, value) => {
      const made = element('td', { class: kind, role: 'cell', 'data-label': label }, text);
      if (value !== undefined) made.dataset.value = String(value);
      row.append(made);
    };
    if (members.length > 0) cell('member', 'Member', member ? member.path : '');
    cell('name', 'Name', image.name);
    cell('kind', 'Kind', image.kind);
    cell('number start', 'Start', grouped(image.start), image.start);
    cell('number offset', 'Offset', `${grouped(image.offset)} (${image.offset_hex})`, image.offset);
    cell('size', 'Bytes', grouped(image.size), image.size);
    cell('sha256', 'SHA-256', image.sha256);
    table.tBodies[0].append(row);
  }
  const notes = element('ul', { class: 'members' });
  const archive = report.archive || {};
  if (archive.not_opened) notes.append(element('li', {}, `Not opened: ${archive.not_opened}.`));
  if (archive.stopped) notes.append(element('li', {}, `Stopped: ${archive.stopped}.`));
  for (const member of members) {
    const why = member.skipped || member.damaged || (member.interrupted && 'interrupted');
    if (why) notes.append(element('li', {}, `${member.path}: ${member.skipped ? 'skipped, ' : ''}${why}`));
  }
  const href = URL.createObjectURL(run.report);
  run.links.push(href);
  const save = element('p', { class: 'report' });
  save.append(element('a', { class: 'button', href, download: `${run.file.name}.json` },
    'Download the report (JSON)'));
  run.status.after(table, ...(notes.children.length > 0 ? [notes] : []), save);
  return { count: rows.length, archive: Boolean(report.archive) };
}

function addFile(run, { name, size, blob, origin }) {
  if (origin >= 0) run.images.push({ name, offset: origin, size });
  const row = element('tr', { class: 'file', role: 'row' });
  row.append(element('td', { class: 'name', role: 'cell' }, name));
  row.append(element('td', { class: 'size', role: 'cell', 'data-bytes': String(size) }, grouped(size)));
  const hash = element('td', { class: 'sha256', role: 'cell' }, 'computing...');
  row.append(hash);
  const href = URL.createObjectURL(blob);
  run.links.push(href);
  const link = element('a', { class: 'button', href, download: name }, 'Download');
  link.setAttribute('aria-label', `Download ${name}`);
  const cell = element('td', { class: 'save', role: 'cell' });
  cell.append(link);
  row.append(cell);
  fileTable(run).append(row);
  run.hashes.push(sha256(blob).then((text) => { hash.textContent = text; }));
}

// Drops what a run offered: its rows and the object URLs behind them.
function dropFiles(run) {
  for (const href of run.links) URL.revokeObjectURL(href);
  run.links = [];
  run.files?.closest('table').remove();
  run.files = null;
  run.zip?.remove();
  run.zip = null;
}

// A batch's table: a row a source, in the batch's order, with what its JSON line says.
function sourceTable(run) {
  if (!run.sources) {
    const table = resultTable('files sources', 'Sources', [['Source', 'name'],
      ['Outcome', 'outcome'], ['Images', 'images']]);
    run.controls.after(table);
    run.sources = table.tBodies[0];
  }
  return run.sources;
}

const below = (run, name) => (name.startsWith(`${run.outdir}/`) ? name.slice(run.outdir.length + 1) : name);

// What one JSON line of the batch says of its source, in the batch's own words.
function entryWords(entry) {
  if (entry.skipped) return `Skipped: ${entry.skipped}.`;
  if (entry.interrupted) return 'Interrupted.';
  if (entry.damaged) return `Damaged: ${entry.damaged}.`;
  const end = entry.outcome || {};
  const text = end.text || end.end || '';
  const archive = entry.archive ? ` ${entry.archive.format}` +
    (entry.archive.members !== undefined ? `, ${grouped(entry.archive.members)} members` : '') +
    (entry.archive.stopped ? `, stopped: ${entry.archive.stopped}` : '') +
    (entry.archive.not_opened ? `, not opened: ${entry.archive.not_opened}` : '') + '.' : '';
  return end.error !== undefined ? `Error ${end.error}: ${text}.${archive}` : `${text}${archive}`;
}

function addSource(run, entry) {
  const row = element('tr', { class: 'source', role: 'row' });
  const status = entry.outcome?.exit_status;
  row.dataset.outcome = entry.skipped ? 'skipped' : entry.interrupted ? 'cancelled'
    : status === 0 ? 'success' : status === 1 ? 'nothing' : status === 2 ? 'warning' : 'failure';
  row.append(element('td', { class: 'name', role: 'cell' }, entry.path ?? ''));
  row.append(element('td', { class: 'outcome', role: 'cell' }, entryWords(entry)));
  const images = element('td', { class: 'images', role: 'cell' });
  const files = entry.files || [];
  if (files.length === 0) images.textContent = 'none';
  for (const name of files) images.append(element('span', { class: 'image' }, below(run, name)));
  const strip = sourceStrip(run, entry);
  if (strip) images.append(strip);
  row.append(images);
  sourceTable(run).append(row);
}

// Where a batch source's images lie along it, for a source the page holds as a File (a
// member's size is the core's alone).
function sourceStrip(run, entry) {
  const found = entry.images || [];
  if (found.length === 0 || !entry.path) return null;
  const path = entry.path.replace(/^(\.\/)+/, '');
  const given = run.batch ?? { files: [run.file], places: [run.file.name] };
  const place = given.places.indexOf(path);
  const size = place < 0 ? 0 : given.files[place].size;
  if (size === 0) return null;
  const where = found.map((image) => `bytes ${rangeText([image.offset, image.offset + image.size])}`);
  const svg = shape('svg', { viewBox: `0 0 ${WIDTH} 16`, preserveAspectRatio: 'none',
    class: 'strip row-strip', role: 'img', focusable: 'false',
    'aria-label': `Where the images lie in ${grouped(size)} bytes: ${where.join('; ')}` });
  svg.append(shape('rect', { class: 'lane', x: 0, y: 0, width: WIDTH, height: 16 }));
  markImages(svg, found, size, 1);
  return svg;
}

// The batch's JSON Lines come on standard output: a row a source, then the summary.
function batchLine(run, text) {
  let entry;
  try {
    entry = JSON.parse(text);
  } catch {
    return false;
  }
  if (entry.summary) run.summary = entry.summary;
  else if (entry.stopped_by_error) run.stopped = entry.stopped_by_error;
  else addSource(run, entry);
  return true;
}

function offerZip(run, { blob, files, error }) {
  if (error) {
    run.zip = element('p', { class: 'zip problem' }, `Download all could not be made: ${error}.`);
  } else {
    const href = URL.createObjectURL(blob);
    run.links.push(href);
    const name = `${run.outdir}.zip`;
    run.zip = element('p', { class: 'zip' });
    const link = element('a', { class: 'button', href, download: name }, 'Download all');
    link.setAttribute('aria-label', `Download all: ${name}, ${files} ${files === 1 ? 'image' : 'images'} and the batch's JSON Lines`);
    run.zip.append(link, ` ${name}: ${grouped(files)} ${files === 1 ? 'image' : 'images'} ` +
      `and the batch's JSON Lines, ${grouped(blob.size)} bytes.`);
  }
  run.status.after(run.zip);
}

// What a finished batch says, from its summary line.
function batchOutcome(run, status) {
  const result = outcome(status, 0);
  const sum = run.summary;
  if (!sum) return result;
  const plural = (count, one, many) => `${grouped(count)} ${count === 1 ? one : many}`;
  const stopped = run.stopped ? ` Stopped by error ${run.stopped.number}: ${run.stopped.text}.` : '';
  const words = `${plural(sum.sources, 'source', 'sources')}, ` +
    `${plural(sum.images, 'image', 'images')} (${grouped(sum.distinct_images)} distinct), ` +
    `${grouped(sum.nothing)} with nothing found, ${plural(sum.errors, 'error', 'errors')}, ` +
    `${grouped(sum.skipped)} skipped${sum.interrupted ? ', interrupted' : ''}.${stopped}`;
  return { ...result, words: `Exit status ${status}: ${words}` };
}

// A new outcome is brought into view with what stands around it, and the focus goes to its
// section, unless the person is typing a target name.
function show(run) {
  run.status.scrollIntoView({ block: 'center' });
  if (document.activeElement !== target) run.heading.focus({ preventScroll: true });
}

const SVG = 'http://www.w3.org/2000/svg';
const WIDTH = 1000; // the picture's own units; it is drawn as wide as its box
const hexOffset = (value) => `0x${value.toString(16).toUpperCase().padStart(8, '0')}`;

function shape(name, attributes) {
  const made = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) made.setAttribute(key, String(value));
  return made;
}

// Each image as a mark along a strip of a source of `size` bytes, at least 2 units wide, its
// place kept on it for the tests.
function markImages(svg, images, size, y) {
  for (const image of images) {
    const x = (image.offset / size) * WIDTH;
    const mark = shape('rect', { class: 'mark', x, y, height: 14,
      width: Math.max(2, Math.min(WIDTH - x, (image.size / size) * WIDTH)) });
    mark.dataset.offset = image.offset;
    mark.dataset.size = image.size;
    svg.append(mark);
  }
}

// The stretches of bins whose entropy passes `test`, as byte ranges.
function stretches(bins, binSize, size, test) {
  const found = [];
  bins.forEach((bits, bin) => {
    if (bits === null || !test(bits)) return;
    const from = bin * binSize;
    const to = Math.min(size, from + binSize);
    if (found.length > 0 && found.at(-1)[1] === from) found.at(-1)[1] = to;
    else found.push([from, to]);
  });
  return found;
}

function rangeText([from, to]) {
  return `${grouped(from)} to ${grouped(to - 1)}`;
}

// Where the searches looked, in words: the first few places of each kind, and how many more.
function seenText(seen) {
  const places = (list, total, name) => {
    const shown = list.slice(0, 5).map((hit) => `${name(hit)} at offset ${hexOffset(hit.offset)}`);
    const more = total > shown.length ? ` and ${grouped(total - shown.length)} more` : '';
    return `${shown.join('; ')}${more}`;
  };
  const { signatures, patterns, count } = seen;
  return [count.signatures === 0 ? 'No signature of the generic layout was taken.'
    : `Signatures of the generic layout taken: ${places(signatures, count.signatures,
      (hit) => hit.name)}.`,
  count.patterns === 0 ? 'No start pattern of a specific type was seen.'
    : `Start patterns of the specific types seen: ${places(patterns, count.patterns,
      (hit) => `row ${hit.which}`)}.`].join(' ');
}

function stretchText(what, found) {
  if (found.length === 0) return '';
  const shown = found.slice(0, 3).map(rangeText).join('; ');
  const more = found.length > 3 ? ` and ${found.length - 3} more` : '';
  return ` ${what}: bytes ${shown}${more}.`;
}

// A strip along the source: where the searches took a signature or saw a start pattern, where
// each image written lies, and below them the byte entropy in bits a byte, so that a packed
// wrapper (near 8) or an empty stretch (0) shows at a glance. The words under it say the same for
// those who do not see it.
function picture(run) {
  if (run.batch || run.outdir || run.folder) return;
  const size = run.file.size;
  if (size === 0 || (!run.entropy && run.images.length === 0)) return;
  const figure = element('figure', { class: 'picture' });
  const caption = element('figcaption', {}, `Where the searches looked and the images lie in ` +
    `${run.file.name}, and the byte entropy along it (0 to 8 bits a byte)`);
  const svg = shape('svg', { viewBox: `0 0 ${WIDTH} 82`, preserveAspectRatio: 'none',
    class: 'strip', 'aria-hidden': 'true', focusable: 'false' });
  // A lane each: signatures taken, start patterns seen, images.
  for (const y of [0, 10, 22]) {
    svg.append(shape('rect', { class: 'lane', x: 0, y, width: WIDTH, height: y === 22 ? 16 : 8 }));
  }
  const seen = run.seen ?? { signatures: [], patterns: [], count: { signatures: 0, patterns: 0 } };
  for (const [list, kind, y, key] of [[seen.signatures, 'signature', 0, 'form'],
    [seen.patterns, 'pattern', 10, 'row']]) {
    for (const hit of list) {
      const x = (hit.offset / size) * WIDTH;
      const tick = shape('line', { class: kind, x1: x, x2: x, y1: y + 1, y2: y + 7 });
      tick.dataset.offset = hit.offset;
      tick.dataset[key] = hit.which;
      svg.append(tick);
    }
  }
  markImages(svg, run.images, size, 23);
  const words = [];
  if (run.entropy) {
    const { bins, binSize } = run.entropy;
    svg.append(shape('rect', { class: 'lane', x: 0, y: 42, width: WIDTH, height: 40 }));
    let path = '';
    bins.forEach((bits, bin) => {
      if (bits === null) return;
      const x = (bin * binSize / size) * WIDTH;
      const width = (Math.min(size - bin * binSize, binSize) / size) * WIDTH;
      const height = (bits / 8) * 40;
      path += `M${x.toFixed(2)} 82h${width.toFixed(2)}v${(-height).toFixed(2)}h${(-width).toFixed(2)}z`;
    });
    svg.append(shape('path', { class: 'entropy', d: path || 'M0 82' }));
    figure.dataset.binSize = binSize;
    figure.dataset.entropy = bins.map((bits) => (bits === null ? '' : bits.toFixed(3))).join(',');
    const known = bins.filter((bits) => bits !== null);
    if (known.length > 0) {
      words.push(`Byte entropy from ${Math.min(...known).toFixed(1)} to ` +
        `${Math.max(...known).toFixed(1)} bits a byte, in ${bins.length} stretches of ` +
        `${grouped(binSize)} bytes.` +
        stretchText('Empty (entropy 0)', stretches(bins, binSize, size, (bits) => bits === 0)) +
        stretchText('Dense, as packed or compressed data is (7.5 or more)',
          stretches(bins, binSize, size, (bits) => bits >= 7.5)));
    }
  }
  const list = element('ul', { class: 'places' });
  for (const image of run.images) {
    list.append(element('li', {}, `${image.name}: bytes ${rangeText([image.offset,
      image.offset + image.size])} of ${grouped(size)} (offset ${hexOffset(image.offset)}).`));
  }
  const scale = element('p', { class: 'scale', 'aria-hidden': 'true' });
  scale.append(element('span', {}, '0'), element('span', {}, `${grouped(size)} bytes`));
  // What each lane holds, from the top, for those who see the strip.
  const legend = element('p', { class: 'legend', 'aria-hidden': 'true' });
  for (const [kind, words] of [['signature', 'signatures'], ['pattern', 'start patterns'],
    ['mark', 'images'], ['entropy', 'entropy']]) {
    const key = element('span', { class: 'key' });
    key.append(element('span', { class: `swatch ${kind}` }), words);
    legend.append(key);
  }
  figure.append(caption, legend, svg, scale);
  if (run.images.length > 0) figure.append(list);
  figure.append(element('p', { class: 'seen-words' }, seenText(seen)));
  if (words.length > 0) figure.append(element('p', { class: 'entropy-words' }, words.join(' ')));
  run.status.after(figure);
}

function finish(run, message) {
  if (run.section.dataset.state === 'done' || run.section.dataset.state === 'finishing') return;
  run.section.dataset.state = 'finishing';
  if (current === run) current = null;
  run.controls.remove();
  let result;
  if (message.type === 'done') {
    run.meta.textContent += `, searched in ${message.seconds.toFixed(2)} s; ` +
      `WebAssembly memory ${(message.memory / 1048576).toFixed(0)} MiB`;
    run.section.dataset.seconds = message.seconds;
    run.section.dataset.memory = message.memory;
    run.section.dataset.status = message.status;
    if (run.outdir) {
      result = batchOutcome(run, message.status);
    } else if (!run.list) {
      result = outcome(message.status, run.links.length);
      picture(run);
    }
  } else if (message.type === 'cancelled') {
    dropFiles(run);
    result = { kind: 'cancelled', badge: 'Cancelled', words: message.message };
  } else {
    result = { kind: 'failure', badge: 'Failed', words: message.message };
  }
  const tell = () => {
    run.section.dataset.outcome = result.kind;
    run.words.textContent = result.words;
    run.status.prepend(element('strong', { class: 'badge' }, result.badge), ' ');
  };
  if (result) {
    tell();
  } else {
    // A list's outcome counts the images of its table.
    run.hashes.push(showReport(run).then(({ count = 0, archive = false }) => {
      result = outcome(message.status, count, true, archive);
      picture(run);
      tell();
    }));
  }
  Promise.all(run.hashes).then(() => {
    run.section.dataset.state = 'done';
    say(`${run.title}: ${result.badge}. ${result.words}`);
    show(run);
    next();
  });
}

function receive(message) {
  const run = runsById.get(message.id);
  if (!run || run !== current) return;
  switch (message.type) {
    case 'started':
      run.section.dataset.state = 'running';
      run.words.textContent = 'Running...';
      run.section.scrollIntoView({ block: 'nearest' });
      break;
    case 'progress':
      run.bar.value = message.done;
      break;
    case 'batch':
      run.outdir = message.outdir;
      run.section.dataset.batch = message.outdir;
      break;
    case 'zip':
      offerZip(run, message);
      break;
    case 'line': {
      if (run.outdir && message.stream === 1 && batchLine(run, message.text)) break;
      const line = element('span', { class: `line c${message.colour < 0 ? 7 : message.colour}`,
        'data-stream': message.stream === 2 ? 'err' : 'out' }, message.text);
      if (message.stream === 2) line.classList.add('stderr');
      run.screen.append(line, '\n');
      break;
    }
    case 'file':
      addFile(run, message);
      break;
    case 'entropy':
      run.entropy = message;
      break;
    case 'seen':
      run.seen = message;
      break;
    case 'report':
      run.report = message.blob;
      break;
    case 'done':
    case 'failed':
      run.bar.value = run.bar.max;
      finish(run, message);
      break;
    default:
      break;
  }
}

function next() {
  if (current || waiting.length === 0) return;
  current = waiting.shift();
  if (!worker) startWorker();
  const { batch } = current;
  worker.postMessage(batch ? { id: current.id, files: batch.files, places: batch.places,
    folders: batch.folders, paths: batch.paths } : { id: current.id, files: [current.file],
    folder: current.folder, target: current.target, mode: current.list ? 'list' : 'run' });
}

// A run in the worker ends at once with its worker; nothing it made is offered.
function cancelRun(run) {
  const place = waiting.indexOf(run);
  if (place >= 0) {
    waiting.splice(place, 1);
    finish(run, { type: 'cancelled', message: 'Cancelled before it started.' });
  } else if (run === current) {
    restart();
    finish(run, { type: 'cancelled', message: 'Cancelled: the run was stopped, and nothing it made is kept.' });
  }
}

function enqueue(entries) {
  for (const entry of entries) waiting.push(newRun(entry));
  next();
}

// One file runs alone; several files or folders, given at once, are one batch, each a PATH.
function enqueueGiven(files, places, folders, paths) {
  if (files.length === 1 && folders.length === 0 && paths.length === 1 && places[0] === paths[0]) {
    enqueue([{ file: files[0] }]);
    return;
  }
  const title = paths.length === 1 ? paths[0] : `${grouped(paths.length)} files and folders`;
  enqueue([{ batch: { title, files, places, folders, paths } }]);
}

// Every File below a dropped folder's entry, and its empty folders, by their paths.
async function walkEntry(entry, files, places, folders) {
  if (entry.isFile) {
    files.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
    places.push(entry.fullPath.replace(/^\//, ''));
    return;
  }
  const reader = entry.createReader();
  const children = [];
  for (;;) {
    const some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (some.length === 0) break;
    children.push(...some);
  }
  if (children.length === 0) folders.push(entry.fullPath.replace(/^\//, ''));
  for (const child of children) await walkEntry(child, files, places, folders);
}

// Removes the finished runs from the page, and the downloads they offered.
function clearFinished() {
  for (const run of runsById.values()) {
    if (run.section.dataset.state !== 'done') continue;
    dropFiles(run);
    run.section.remove();
    runsById.delete(run.id);
  }
}

function updateHint() {
  note.textContent = numberedHint(target.value);
}

function start() {
  if (location.protocol === 'file:') {
    document.getElementById('from-file').hidden = false;
    document.getElementById('choose').hidden = true;
    return;
  }
  const missing = missingFeatures();
  if (missing.length > 0) {
    const unsupported = document.getElementById('unsupported');
    const list = missing.length > 1 ? `${missing.slice(0, -1).join(', ')} and ${missing.at(-1)}`
      : missing[0];
    unsupported.textContent = `This page needs ${list}, which this browser does ` +
      'not offer. A current Chromium, Firefox or Safari has them all.';
    unsupported.hidden = false;
    document.getElementById('choose').hidden = true;
    return;
  }
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('service-worker.js').catch(() => {});
  }
  target.addEventListener('input', updateHint);
  updateHint();
  pick.addEventListener('change', () => {
    const files = Array.from(pick.files);
    const names = files.map((file) => file.name);
    // A list is of one file: each given is listed on its own.
    if (listOnly.checked) enqueue(files.map((file) => ({ file })));
    else if (files.length > 0) enqueueGiven(files, names, [], names);
    pick.value = '';
  });
  const pickFolder = document.getElementById('pick-folder');
  pickFolder.addEventListener('change', () => {
    const files = Array.from(pickFolder.files);
    const places = files.map((file) => file.webkitRelativePath || file.name);
    const paths = [...new Set(places.map((place) => place.split('/')[0]))];
    if (files.length > 0) enqueueGiven(files, places, [], paths);
    pickFolder.value = '';
  });
  document.getElementById('clear').addEventListener('click', clearFinished);
  document.getElementById('choose').addEventListener('submit', (event) => event.preventDefault());

  // The whole page takes a drop; the box shows that one is welcome.
  document.addEventListener('dragover', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) drop.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    // A folder comes as a File too; only its entry tells it apart. The entries are taken now,
    // while the drop lasts, and walked after.
    const items = Array.from(event.dataTransfer.items).filter((item) => item.kind === 'file');
    const given = items.map((item) => ({ file: item.getAsFile(), entry: item.webkitGetAsEntry?.() }))
      .filter(({ file }) => file);
    if (listOnly.checked) {
      enqueue(given.map(({ file, entry }) => ({ file, folder: Boolean(entry?.isDirectory) })));
      return;
    }
    (async () => {
      const files = [];
      const places = [];
      const folders = [];
      for (const { file, entry } of given) {
        if (entry?.isDirectory) {
          await walkEntry(entry, files, places, folders);
        } else {
          files.push(file);
          places.push(file.name);
        }
      }
      const paths = given.map(({ file }) => file.name);
      if (paths.length > 0) enqueueGiven(files, places, folders, paths);
    })().catch((error) => say(`The dropped files could not be read: ${error.message}.`));
  });
}

start();
