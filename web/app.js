// The page: files in, one section per run with its lines, its exit status and the files it
// wrote. The runs happen in worker.js, one at a time; the queue of those waiting is kept here, so
// that a cancelled run can end its worker and the next one start in a fresh one.
// A classic script, not a module: opened from a file, it still runs, to say how to open it.
'use strict';

const grouped = (count) => count.toLocaleString('en');
// "1 file", "3 files".
const counted = (count, one, many = `${one}s`) => `${grouped(count)} ${count === 1 ? one : many}`;
const article = (word) => (/^[aeiou]/i.test(word) ? `an ${word}` : `a ${word}`);
const nameRange = (names) => (names.length === 1 ? names[0] : `${names[0]} to ${names.at(-1)}`);
const baseName = (path) => path.split('/').pop();

// What came of one source, in plain words, from the facts the core gives of it: a single run's
// facts, a line of the batch's JSON Lines, or the list mode's report, which all say the same
// things (how the search ended, its images, an archive). `list`: nothing was written; `patterns`:
// how many start patterns the search saw, where the page knows; `folder`: a folder was given.
// Gives the kind (success, warning, nothing, archive, skipped, cancelled, failure), a badge, a
// headline and the words below it.
function tell(entry, { source, list = false, patterns, folder = false, row = false }) {
  const images = entry.images || [];
  const names = images.map((image) => (list ? image.name : baseName(image.file ?? image.name)));
  const end = entry.outcome || {};
  const write = list ? 'to be written' : 'written';
  const archive = entry.archive;
  if (entry.collection) {
    // A folder in the list mode: the page holds no File of what lies in it.
    return { kind: 'failure', badge: 'Failed',
      headline: `Nothing listed: ${source}: the page does not read a folder's files in the list mode`,
      words: 'The list mode takes files; untick it to search the folder.' };
  }
  if (entry.skipped) {
    return { kind: 'skipped', badge: 'Skipped', headline: `${source} was not searched`,
      words: `Skipped: ${entry.skipped}.` };
  }
  if (entry.interrupted) {
    return { kind: 'cancelled', badge: 'Interrupted', headline: `${source}: interrupted`,
      words: 'Its search was interrupted.' };
  }
  if (entry.damaged) {
    return { kind: 'failure', badge: 'Failed', headline: `${source} could not be read whole`,
      words: `Damaged: ${entry.damaged}.` };
  }
  if (end.end === 'error' || end.end === 'internal-error') {
    // A single run names what the error is about; a list's report does not, but for a folder
    // given in list mode, which is the source.
    const subject = end.subject ?? (folder ? source : null);
    const reason = end.end === 'error' ? end.text : 'an internal guard stopped the run';
    let next = '';
    if (end.error === 75 && folder && list) {
      next = 'the list mode takes files; untick it to search the folder';
    } else if (end.error === 75 && reason === 'Is a directory') {
      next = 'give a name of a file, not of a folder';
    } else if (end.error === 76) {
      next = 'the page writes into a folder of its own that holds no other folder: give a plain name';
    } else if ([52, 64].includes(end.error) && subject !== null && subject !== source) {
      next = 'change the target name';
    }
    const kept = images.length > 0 ? ` ${counted(images.length, 'file')} had been written ` +
      `before it stopped: ${nameRange(names)}.` : '';
    const stop = images.length > 0 ? `Stopped after ${counted(images.length, 'file')} written`
      : list ? 'Nothing listed' : 'Nothing written';
    return { kind: 'failure', badge: 'Failed',
      headline: `${stop}: ${subject === null ? '' : `${subject}: `}${reason}`,
      words: `${next ? `${reason}: ${next}.` : `${reason}.`}${kept}` };
  }
  if (archive && images.length === 0) {
    const cut = archive.stopped ? `; reading it stopped: ${archive.stopped}` : '';
    if (row) {
      // A batch's row of an archive: its members have rows of their own.
      const held = archive.not_opened ? `${article(archive.format)} archive, not opened: it lies ` +
        `${archive.not_opened}` : `${article(archive.format)} of ${counted(archive.members ?? 0,
        'member')}, searched below${cut}`;
      return { kind: cut || archive.not_opened ? 'warning' : 'archive', badge: 'Archive',
        headline: `${source}: ${held}`, words: `${held[0].toUpperCase()}${held.slice(1)}.` };
    }
    return { kind: cut ? 'warning' : 'nothing', badge: cut ? 'Warning' : 'Nothing found',
      headline: `No firmware image found in ${source}, ${article(archive.format)} of ` +
        `${counted(archive.members ?? 0, 'member')}`,
      words: archive.stopped ? `Reading it stopped: ${archive.stopped}.`
        : 'None of its members holds an image of a kind ROMCARVE knows.' };
  }
  if (archive) {
    const held = `${article(archive.format)} of ${counted(archive.members ?? 0, 'member')}`;
    const cut = archive.stopped ? ` Reading it stopped: ${archive.stopped}.` : '';
    return { kind: cut ? 'warning' : 'success', badge: cut ? 'Warning' : 'Done',
      headline: `${counted(images.length, 'firmware image')} found in ${source}, ${held}`,
      words: `${counted(images.length, 'image')} in its members ${list ? 'would be' : 'were'} ` +
        `written, each under its member's name.${cut}` };
  }
  if (images.length === 0) {
    const hits = entry.signature_hits ?? 0;
    const why = [hits === 0 ? 'no signature' : `${counted(hits, 'signature')} that led to no image`];
    if (patterns !== undefined) {
      why.push(patterns === 0 ? 'no start pattern' : `${counted(patterns, 'start pattern')} that ` +
        'led to no piece');
    }
    return { kind: 'nothing', badge: 'Nothing found',
      headline: `No firmware image found in ${source}: ${why.join(', ')}`,
      words: `No image of a kind ROMCARVE knows: ${why.join(', ')}; nothing ` +
        `${list ? 'would be' : 'was'} written.` };
  }
  const bytes = (image) => `${grouped(image.size)} bytes`;
  if (end.end === 'benq-chain') {
    const [chain] = images;
    const groups = `a BENQ-style chain of ${counted(chain.groups, 'group')}`;
    if (chain.credible) {
      return { kind: 'success', badge: 'Done', headline: `Firmware image found in ${source}: ${names[0]}`,
        words: `${groups[0].toUpperCase()}${groups.slice(1)}, ${write} as ${names[0]}, ${bytes(chain)}.` };
    }
    return { kind: 'warning', badge: 'Warning',
      headline: `Firmware image of a size that is not credible found in ${source}: ${names[0]}`,
      words: `${groups[0].toUpperCase()}${groups.slice(1)}, ${write} as ${names[0]}: ` +
        `${bytes(chain)}, a size no drive's firmware comes in. The updater may be damaged; do not ` +
        'flash this image without checking it.' };
  }
  if (end.end === 'too-many-pieces') {
    const last = entry.names_ran_out_at ?? names.at(-1);
    return { kind: 'warning', badge: 'Warning',
      headline: `${images.length} firmware pieces found in ${source}, and one more that ${list ? 'would not be' : 'was not'} written`,
      words: `Too many pieces: ${images.length} ${write} as ${images.length} separate files, ` +
        `${nameRange(names)}. A further piece was found and ${list ? 'would not be' : 'not'} written: ` +
        `no numbered name is left after ${last}, and the search stopped there.` };
  }
  if (images.length === 1) {
    return { kind: 'success', badge: 'Done', headline: `Firmware image found in ${source}: ${names[0]}`,
      words: `${list ? 'It would be written' : 'Written'} as ${names[0]}, ${bytes(images[0])}.` };
  }
  return { kind: 'success', badge: 'Done',
    headline: `${images.length} firmware pieces found in ${source}: ${nameRange(names)}`,
    words: `${images.length} pieces, ${write} as ${images.length} separate files, one a piece: ` +
      `${nameRange(names)}.` };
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
const pickFolder = document.getElementById('pick-folder');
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
// the empty `folders` and the `paths` the batch is given, as a command line's PATHs; `title`, the
// name it is shown by. Its card: the headline, what happened and what to do with it first; then
// the picture; the transcript of the core last, folded away.
function newRun({ file, batch, folder, title, list = false }) {
  const id = nextId++;
  const size = batch ? batch.files.reduce((sum, one) => sum + one.size, 0) : file.size;
  const section = element('section', { class: 'run', 'data-run': id, 'data-state': 'waiting',
    'data-title': title, 'aria-labelledby': `run-${id}` });
  const heading = element('h2', { id: `run-${id}`, tabindex: '-1' }, title);
  const meta = element('p', { class: 'meta' }, batch
    ? `${counted(batch.files.length, 'file')}, ${counted(size, 'byte')}` : folder ? 'a folder'
      : counted(size, 'byte'));
  const bar = element('progress', { max: String(Math.max(size, 1)), value: '0',
    'aria-label': `Bytes of ${title} read` });
  const figure = element('span', { class: 'figure' }, `0 of ${counted(size, 'byte')} read (0%)`);
  const cancel = element('button', { type: 'button', class: 'cancel' }, 'Cancel');
  const controls = element('p', { class: 'progress' });
  controls.append(bar, figure, cancel);
  const status = element('p', { class: 'status' });
  const words = element('span', { class: 'words' }, 'Waiting for its turn...');
  status.append(words);
  const actions = element('div', { class: 'actions' });
  // What the command line prints, for those who want every figure; a screen reader meets it
  // only once it is opened.
  const details = element('details', { class: 'details' });
  const summary = element('summary', {}, 'Details (what the command line prints)');
  const figures = element('p', { class: 'figures' });
  const screen = element('pre', { class: 'screen', tabindex: '0', role: 'region',
    'aria-label': `What the command line prints for ${title}` });
  details.append(summary, figures, screen);
  section.append(heading, meta, controls, status, actions, details);
  runs.append(section);
  const run = { id, file, batch, folder, title, target: target.value, section, heading, meta, bar,
    figure, cancel, controls, screen, status, words, actions, details, figures, files: null,
    links: [], hashes: [], images: [], offered: [], entropy: null, seen: null, sources: null,
    summary: null, outdir: null, zip: null, facts: null, list: !batch && list, report: null,
    reportShown: null, rows: [] };
  if (run.list) section.dataset.mode = 'list';
  cancel.addEventListener('click', () => cancelRun(run));
  runsById.set(id, run);
  return run;
}

function fileTable(run) {
  if (!run.files) {
    const table = resultTable('files', run.offered.length > 1 ? 'Each file on its own'
      : 'The file written', [['Name', 'name'], ['Bytes', 'size'], ['SHA-256', 'sha256'],
      ['Download', 'save']]);
    run.actions.after(table);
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
  if (!run.report) return null;
  // None: a run that failed before its report, whose lines say why.
  const report = run.reportShown;
  if (!report) return null;
  if (Array.isArray(report)) {
    // A folder is listed as the command line lists a collection, in JSON Lines, offered as it is.
    if (!report.at(-1)?.summary) return null;
    const href = URL.createObjectURL(run.report);
    run.links.push(href);
    const save = element('p', { class: 'report' });
    save.append(element('a', { class: 'button', href, download: `${run.file ? run.file.name : run.title}.jsonl` },
      'Download the report (JSON Lines)'));
    run.status.after(save);
    return { collection: true };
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
    'Download the report (JSON)'), ' Nothing was written: the report lists what a run would write.');
  run.actions.append(save);
  run.actions.after(table, ...(notes.children.length > 0 ? [notes] : []));
  return { ...report, images: rows.map((row) => row.image) };
}

// A file the run wrote: kept until the run ends, when the page knows how many there are. It is
// saved under `name`, its bytes, and shown as `shown`.
function addFile(run, { name, shown, size, blob, origin }) {
  if (!run.outdir && origin >= 0) run.images.push({ name: shown, offset: origin, size });
  run.offered.push({ name, shown, size, blob });
}

// A download of `blob` as `name`.
function saveLink(run, blob, name, text, label) {
  const href = URL.createObjectURL(blob);
  run.links.push(href);
  const link = element('a', { class: 'button', href, download: name }, text);
  if (label) link.setAttribute('aria-label', label);
  return link;
}

// The files a single run wrote: the first download beside the headline (the image, or the zip of
// its pieces), each file with its own link in the table below.
function showFiles(run) {
  if (run.offered.length === 1) {
    const [{ name, shown, size, blob }] = run.offered;
    const primary = element('p', { class: 'primary' });
    primary.append(saveLink(run, blob, name, 'Download', `Download ${shown}, ` +
      `${counted(size, 'byte')}`));
    run.actions.prepend(primary);
  }
  for (const { name, shown, size, blob } of run.offered) {
    const row = element('tr', { class: 'file', role: 'row' });
    row.append(element('td', { class: 'name', role: 'cell' }, shown));
    row.append(element('td', { class: 'size', role: 'cell', 'data-bytes': String(size) }, grouped(size)));
    const hash = element('td', { class: 'sha256', role: 'cell' }, 'computing...');
    row.append(hash);
    const cell = element('td', { class: 'save', role: 'cell' });
    cell.append(saveLink(run, blob, name, 'Download', `Download ${shown}`));
    row.append(cell);
    fileTable(run).append(row);
    run.hashes.push(sha256(blob).then((text) => { hash.textContent = text; }));
  }
}

// Drops what a run offered: its rows and the object URLs behind them.
function dropFiles(run) {
  for (const href of run.links) URL.revokeObjectURL(href);
  run.links = [];
  run.offered = [];
  run.files?.closest('table').remove();
  run.files = null;
  run.zip?.remove();
  run.zip = null;
  run.actions.replaceChildren();
}

// A batch's table: a row a source, in the batch's order, with what its JSON line says.
function sourceTable(run) {
  if (!run.sources) {
    const table = resultTable('files sources', 'What each source held', [['Source', 'name'],
      ['What happened', 'outcome'], ['Files written', 'images']]);
    run.actions.after(table);
    run.sources = table.tBodies[0];
  }
  return run.sources;
}

const below = (run, name) => (name.startsWith(`${run.outdir}/`) ? name.slice(run.outdir.length + 1) : name);


// `entry` is a source's line of the JSON Lines, `shown` the same as the page shows it.
function addSource(run, entry, shown) {
  const row = element('tr', { class: 'source', role: 'row' });
  const told = tell(shown, { source: shown.path ?? '', row: true });
  run.rows.push({ ...told, archive: Boolean(entry.archive), images: entry.images?.length ?? 0 });
  row.dataset.outcome = told.kind;
  const name = element('td', { class: 'name', role: 'cell' });
  (shown.path ?? '').split('/').forEach((part, i) => name.append(...(i > 0 ? ['/', element('wbr')] : []), part));
  row.append(name, element('td', { class: 'outcome', role: 'cell' }, told.words));
  const images = element('td', { class: 'images', role: 'cell' });
  const files = entry.files || [];
  if (files.length === 0) images.textContent = 'none';
  files.forEach((name, i) => {
    images.append(element('span', { class: 'image', 'data-path': name }, below(run, shown.files[i])));
  });
  const strip = sourceStrip(run, entry);
  if (strip) images.append(strip);
  row.append(images);
  sourceTable(run).append(row);
}

// Each image of a finished batch is a download of its own, in its source's row.
function linkBatchFiles(run) {
  const byPath = new Map(run.offered.map((file) => [file.name, file]));
  for (const span of run.sources?.querySelectorAll('span.image') ?? []) {
    const file = byPath.get(span.dataset.path);
    if (!file) continue;
    const link = saveLink(run, file.blob, baseName(file.name), span.textContent,
      `Download ${span.textContent}, ${counted(file.size, 'byte')}`);
    link.className = 'image';
    span.replaceWith(link);
  }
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

// The batch's JSON Lines come on standard output: a row a source, then the summary. `shown` is
// the line's record as the page shows it.
function batchLine(run, text, shown) {
  let entry;
  try {
    entry = JSON.parse(text);
  } catch {
    return false;
  }
  if (!shown) return false;
  if (entry.summary) run.summary = entry.summary;
  else if (entry.stopped_by_error) run.stopped = shown.stopped_by_error;
  else addSource(run, entry, shown);
  return true;
}

// The zip of all: the first download of a batch or of a run of several pieces, with what it holds.
function offerZip(run, { blob, files, error }) {
  if (error) {
    run.zip = element('p', { class: 'zip problem' }, `Download all could not be made: ${error}.`);
  } else {
    const name = run.outdir ? `${run.outdir}.zip` : `${run.file.name}-pieces.zip`;
    const shown = run.outdir ? name : `${run.title}-pieces.zip`;
    run.zip = element('p', { class: 'zip primary' });
    const holds = run.outdir ? `${counted(files, 'image')} in the folder ${run.outdir}, and ` +
      `romcarve-batch.jsonl beside it, whose paths lead to them` : `the ${files} pieces, as the ` +
      `${files} separate files`;
    run.zip.append(saveLink(run, blob, name, 'Download all (zip)', `Download all: ${shown}, ${holds}`),
      ` ${shown} holds ${holds}; ${counted(blob.size, 'byte')}.`);
  }
  run.actions.prepend(run.zip);
}

// What a finished batch says, from its rows; the figures of its summary line go to the details.
function batchOutcome(run) {
  const count = (test) => run.rows.filter(test).length;
  const images = run.offered.length;
  const sources = count((row) => !row.archive);
  const warnings = count((row) => row.kind === 'warning');
  const errors = count((row) => row.kind === 'failure');
  const parts = [];
  const withImages = count((row) => row.images > 0);
  if (withImages > 0) parts.push(`${grouped(withImages)} with firmware`);
  const nothing = count((row) => row.kind === 'nothing' && !row.archive);
  if (nothing > 0) parts.push(`${grouped(nothing)} with nothing found`);
  const archives = count((row) => row.archive);
  if (archives > 0) parts.push(`${counted(archives, 'archive')} searched inside`);
  if (warnings > 0) parts.push(counted(warnings, 'warning'));
  if (errors > 0) parts.push(counted(errors, 'error'));
  const skipped = count((row) => row.kind === 'skipped');
  if (skipped > 0) parts.push(`${grouped(skipped)} skipped`);
  const stopped = run.stopped ? ` The batch stopped: error ${run.stopped.number}, ` +
    `${run.stopped.text}.` : '';
  const words = `${counted(sources, 'file')} searched${parts.length > 0 ? `: ${parts.join(', ')}` : ''}.${stopped}`;
  if (images > 0) {
    const kind = warnings > 0 || errors > 0 || run.stopped ? 'warning' : 'success';
    return { kind, badge: kind === 'success' ? 'Done' : 'Warning',
      headline: `${counted(images, 'firmware file')} written from ${run.title}`, words };
  }
  if (errors > 0 || run.stopped) {
    return { kind: 'failure', badge: 'Failed', headline: `Nothing written from ${run.title}`, words };
  }
  return { kind: 'nothing', badge: 'Nothing found',
    headline: `No firmware image found in ${run.title}`, words };
}

// A new outcome is brought into view, its headline at the top, and the focus goes to it, unless
// the person is typing a target name: the field then stays where it is.
function show(run) {
  if (document.activeElement === target) return;
  run.heading.scrollIntoView({ block: 'start' });
  run.heading.focus({ preventScroll: true });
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
    `${run.title}, and the byte entropy along it (0 to 8 bits a byte)`);
  const svg = shape('svg', { viewBox: `0 0 ${WIDTH} 92`, preserveAspectRatio: 'none',
    class: 'strip', 'aria-hidden': 'true', focusable: 'false' });
  // A lane each: signatures taken, start patterns seen, images; a tick as tall as a mark can be
  // seen, and a pattern's dashed where a signature's is solid, so that they differ without colour.
  for (const y of [0, 14, 28]) {
    svg.append(shape('rect', { class: 'lane', x: 0, y, width: WIDTH, height: y === 28 ? 16 : 12 }));
  }
  const seen = run.seen ?? { signatures: [], patterns: [], count: { signatures: 0, patterns: 0 } };
  for (const [list, kind, y, key] of [[seen.signatures, 'signature', 0, 'form'],
    [seen.patterns, 'pattern', 14, 'row']]) {
    for (const hit of list) {
      const x = (hit.offset / size) * WIDTH;
      const tick = shape('line', { class: kind, x1: x, x2: x, y1: y + 1, y2: y + 11 });
      tick.dataset.offset = hit.offset;
      tick.dataset[key] = hit.which;
      svg.append(tick);
    }
  }
  markImages(svg, run.images, size, 29);
  const words = [];
  if (run.entropy) {
    const { bins, binSize } = run.entropy;
    svg.append(shape('rect', { class: 'lane', x: 0, y: 48, width: WIDTH, height: 44 }));
    let path = '';
    bins.forEach((bits, bin) => {
      if (bits === null) return;
      const x = (bin * binSize / size) * WIDTH;
      const width = (Math.min(size - bin * binSize, binSize) / size) * WIDTH;
      const height = (bits / 8) * 44;
      path += `M${x.toFixed(2)} 92h${width.toFixed(2)}v${(-height).toFixed(2)}h${(-width).toFixed(2)}z`;
    });
    svg.append(shape('path', { class: 'entropy', d: path || 'M0 92' }));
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
  run.details.before(figure);
}

function finish(run, message) {
  if (run.section.dataset.state === 'done' || run.section.dataset.state === 'finishing') return;
  run.section.dataset.state = 'finishing';
  if (current === run) current = null;
  run.controls.remove();
  let result;
  const figures = [];
  if (message.type === 'done') {
    run.section.dataset.seconds = message.seconds;
    run.section.dataset.memory = message.memory;
    run.section.dataset.status = message.status;
    figures.push(`Exit status ${message.status}.`);
    if (run.summary) {
      const sum = run.summary;
      figures.push(`The batch's summary: ${counted(sum.sources, 'source')}, ` +
        `${counted(sum.images, 'image')} (${grouped(sum.distinct_images)} distinct), ` +
        `${grouped(sum.nothing)} with nothing found, ${counted(sum.errors, 'error')}, ` +
        `${grouped(sum.skipped)} skipped.`);
    }
    figures.push(`Searched in ${message.seconds.toFixed(2)} seconds, with ` +
      `${(message.memory / 1048576).toFixed(0)} MiB of the browser's memory for the search.`);
    if (run.outdir) {
      linkBatchFiles(run);
      result = batchOutcome(run);
    } else if (!run.list) {
      showFiles(run);
      result = tell(run.facts ?? {}, { source: run.title, patterns: run.seen?.count.patterns });
      picture(run);
    }
  } else if (message.type === 'cancelled') {
    dropFiles(run);
    result = { kind: 'cancelled', badge: 'Cancelled', headline: `${run.title}: cancelled`,
      words: message.message };
  } else {
    result = { kind: 'failure', badge: 'Failed', headline: `${run.title}: the run stopped`,
      words: message.message };
  }
  const tellIt = () => {
    run.section.dataset.outcome = result.kind;
    run.heading.textContent = result.headline;
    run.words.textContent = result.words;
    run.status.prepend(element('strong', { class: 'badge' }, result.badge), ' ');
    run.figures.textContent = figures.join(' ');
    if (run.screen.childElementCount === 0 && figures.length === 0) run.details.hidden = true;
  };
  if (result) {
    tellIt();
  } else {
    // A list's outcome tells of the images of its report.
    run.hashes.push(showReport(run).then((report) => {
      // The list mode tells no start pattern it saw.
      result = tell(report ?? {}, { source: run.title, list: true, folder: run.folder });
      picture(run);
      tellIt();
    }));
  }
  Promise.all(run.hashes).then(() => {
    run.section.dataset.state = 'done';
    say(`${result.headline}. ${result.badge}: ${result.words}`);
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
      if (document.activeElement !== target) run.section.scrollIntoView({ block: 'nearest' });
      break;
    case 'progress':
      run.bar.value = message.done;
      run.figure.textContent = `${grouped(message.done)} of ${counted(Number(run.bar.max), 'byte')} ` +
        `read (${Math.floor((100 * message.done) / Number(run.bar.max))}%)`;
      break;
    case 'facts':
      run.facts = message.facts;
      break;
    case 'batch':
      run.outdir = message.outdir;
      run.section.dataset.batch = message.outdir;
      break;
    case 'zip':
      offerZip(run, message);
      break;
    case 'line': {
      if (run.outdir && message.stream === 1 && batchLine(run, message.text, message.shown)) break;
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
      run.reportShown = message.shown;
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
    finish(run, { type: 'cancelled', message: 'It was taken off the queue before it started.' });
  } else if (run === current) {
    restart();
    finish(run, { type: 'cancelled', message: 'The run was stopped, and nothing it made is kept.' });
  }
}

function enqueue(entries) {
  for (const entry of entries) waiting.push(newRun(entry));
  next();
}

// Every way a source comes in ends here, so that the list box means the same for each: `given`
// holds each file or folder given, its name, a File for it (a folder's may be a stand-in), and how
// to gather the Files below it. One file runs alone; several, or folders, are one batch, each a
// PATH. A list is of one file or folder at a time: each given is listed on its own.
async function give(given) {
  if (given.length === 0) return;
  if (refused) {
    say(`Nothing was started: ${refusalText(refused)}`);
    return;
  }
  const titles = await shownNames(given.map((one) => one.name));
  if (listOnly.checked) {
    enqueue(given.map(({ file, folder }, i) => ({ file, folder, title: titles[i], list: true })));
    return;
  }
  if (given.length === 1 && !given[0].folder) {
    enqueue([{ file: given[0].file, title: titles[0] }]);
    return;
  }
  const files = [];
  const places = [];
  const folders = [];
  for (const one of given) await one.gather(files, places, folders);
  const folderCount = given.filter((one) => one.folder).length;
  const fileCount = given.length - folderCount;
  const title = given.length === 1 ? titles[0] : [folderCount > 0 && counted(folderCount, 'folder'),
    fileCount > 0 && counted(fileCount, 'file')].filter(Boolean).join(', ');
  enqueue([{ title, batch: { files, places, folders, paths: given.map((one) => one.name) } }]);
}

// A File given as itself.
const givenFile = (file) => ({ name: file.name, file, folder: false,
  gather: (files, places) => { files.push(file); places.push(file.name); } });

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

// Whether the core takes the target name, asked of a worker of its own as the name is typed: a
// name a run would refuse shows why on the field and starts nothing.
let checker = null;
let refused = null; // {number, reason} of the name in the field, or null

function refusalText({ number, reason }) {
  const next = {
    52: 'give the name the image is to be written under',
    64: 'a name may not hold * or ?, a control character, or more than 255 bytes',
    75: 'give the name of a file, not of a folder',
    76: 'the page writes into a folder of its own, with no folder in it: give a plain name',
  }[number];
  return `The target name is refused (error ${number}): ${reason}${next ? `; ${next}` : ''}.`;
}

function showTarget() {
  target.setAttribute('aria-invalid', String(Boolean(refused)));
  note.classList.toggle('problem', Boolean(refused));
  note.textContent = refused ? refusalText(refused) : numberedHint(target.value);
  for (const input of [pick, pickFolder]) input.disabled = Boolean(refused);
  drop.classList.toggle('refused', Boolean(refused));
}

// The same worker shows the names of the Files given by the core's own rule, for their runs'
// titles: {number: settle} of the answers awaited.
const namesAwaited = new Map();
let namesAsked = 0;

function namesWorker() {
  if (!checker) {
    try {
      checker = new Worker('worker.js', { name: 'names' });
      checker.onmessage = ({ data }) => {
        if (data.type === 'shown') {
          namesAwaited.get(data.number)?.(data.texts);
          namesAwaited.delete(data.number);
          return;
        }
        // Only the answer for what the field holds now counts.
        if (data.target !== target.value || data.list !== listOnly.checked) return;
        refused = data.number > 0 ? { number: data.number, reason: data.reason } : null;
        showTarget();
      };
      checker.onerror = (event) => {
        event.preventDefault();
        checker = null;
        for (const settle of namesAwaited.values()) settle(null);
        namesAwaited.clear();
      };
    } catch {
      checker = null;
    }
  }
  return checker;
}

// `texts` as the command line shows them; as they are where the core cannot say (its run
// would then end in words of its own).
async function shownNames(texts) {
  const names = namesWorker();
  if (!names) return texts;
  const number = ++namesAsked;
  const shown = await new Promise((settle) => {
    namesAwaited.set(number, settle);
    names.postMessage({ type: 'visible', number, texts });
  });
  return shown ?? texts;
}

function checkTarget() {
  // Unchecked where it cannot start: the run itself says what is wrong with a name.
  if (!namesWorker()) return;
  if (refused === null) note.textContent = numberedHint(target.value);
  checker.postMessage({ type: 'check', target: target.value, list: listOnly.checked });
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
  note.textContent = numberedHint(target.value);
  target.addEventListener('input', checkTarget);
  listOnly.addEventListener('change', () => { if (checker || target.value.trim() === '') checkTarget(); });
  // A value the browser kept from an earlier visit is checked as a typed one is.
  if (target.value !== target.defaultValue) checkTarget();
  const failed = (error) => say(`The files given could not be read: ${error.message}.`);
  pick.addEventListener('change', () => {
    give(Array.from(pick.files, givenFile)).catch(failed);
    pick.value = '';
  });
  pickFolder.addEventListener('change', () => {
    const files = Array.from(pickFolder.files);
    const places = files.map((file) => file.webkitRelativePath || file.name);
    const tops = [...new Set(places.map((place) => place.split('/')[0]))];
    give(tops.map((name) => ({ name, folder: true, file: { name, size: 0 },
      gather: (all, at) => files.forEach((file, i) => {
        if (places[i].split('/')[0] !== name) return;
        all.push(file);
        at.push(places[i]);
      }) }))).catch(failed);
    pickFolder.value = '';
  });
  document.getElementById('clear').addEventListener('click', clearFinished);
  document.getElementById('choose').addEventListener('submit', (event) => event.preventDefault());

  // The whole page takes a drop; the box says that one is welcome.
  document.addEventListener('dragover', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = refused ? 'none' : 'copy';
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
    give(items.map((item) => ({ file: item.getAsFile(), entry: item.webkitGetAsEntry?.() }))
      .filter(({ file }) => file).map(({ file, entry }) => (entry?.isDirectory
        ? { name: file.name, file, folder: true,
          gather: (files, places, folders) => walkEntry(entry, files, places, folders) }
        : givenFile(file)))).catch(failed);
  });
  // Files pasted (copied in a file manager) come in as dropped ones do.
  document.addEventListener('paste', (event) => {
    const files = Array.from(event.clipboardData?.files ?? []);
    if (files.length === 0 || event.target === target) return;
    event.preventDefault();
    give(files.map(givenFile)).catch(failed);
  });
}
start();
