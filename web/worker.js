// The runs, one after the other, off the page's thread: the core reads the File where it lies,
// in pieces, and the files it writes are kept here, outside its WebAssembly memory.
/* global createRomcarve, FileReaderSync, EntropyCount, release */
'use strict';

// The entropy count, and release(), which gives a read's buffer back at once.
importScripts('entropy.js');

// What a failed read becomes on the core's side (src/files/os_web.cpp).
const NOT_FOUND = -1;
const NOT_READABLE = -2;
const IO_ERROR = -3;
const NO_ROOM = -4;

// Where the browser can suspend the core while a read is on its way (JavaScript Promise
// Integration), it reads the next pieces of the file while the core searches the last ones.
// Elsewhere each read waits for FileReaderSync.
const suspending = typeof WebAssembly.Suspending === 'function' &&
  typeof WebAssembly.promising === 'function';
// Reads of the core's size (128 KiB) each cost the browser a round trip: one read serves many.
const PIECE = 8 << 20;
const AHEAD = suspending ? 2 : 1; // pieces asked for beyond the one being read

const syncReader = new FileReaderSync();
const decoder = new TextDecoder();
const encoder = new TextEncoder();

let sources = []; // the run's Files, by the core's index
let sourceIsFolder = false; // the one File of a list is a folder
let source = null; // the one being read
let sourceIndex = -1;
let pieces = new Map(); // start -> {bytes, error, promise}, of the source being read
let nextOffset = 0; // where a sequential read continues
let targets = new Map(); // id -> {pieces: [{offset, bytes}], size}
let output = []; // the standard output of a mode that prints records, in pieces
let runId = 0;
let reached = []; // the end of the furthest read of each source, for the progress bar
let done = 0; // their sum
let total = 0;
let lastProgress = 0;
// Where the searches looked, as the core tells it: the signatures taken and the start patterns
// seen, each once, by offset. A source with a pattern in every window would give hundreds of
// thousands; beyond what a strip can show, they are only counted.
const MOST_SEEN = 1000;
let seen = null; // {signatures, patterns, recent, count}
let zipParts = []; // the zip of all, as the core writes it
let refusal = null; // why the core would refuse a target name
let active = null; // the core of the run under way
let inBatch = false; // its lines on standard output are the batch's JSON Lines
let shownText = ''; // the core's last answer to visible()

// `text` as the command line's text output shows it, by the core's own rule: called from inside
// a run too, which it leaves as it was, for it reads nothing and keeps nothing.
function visible(module, text) {
  const bytes = encoder.encode(text);
  const at = module._malloc(Math.max(1, bytes.length));
  module.HEAPU8.set(bytes, at);
  try {
    module._romcarve_web_visible(at, bytes.length);
  } finally {
    module._free(at);
  }
  return shownText;
}

// Every text in `value`, a record the core gave as JSON, as visible() shows it: what the page
// shows of a record. The record itself, bytes and all, is what it offers for download.
function shownRecord(module, value) {
  if (typeof value === 'string') return visible(module, value);
  if (Array.isArray(value)) return value.map((item) => shownRecord(module, item));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value)
      .map(([key, item]) => [key, shownRecord(module, item)]));
  }
  return value;
}

// The byte entropy along the source, for the page's picture: each piece the core is done with
// is counted by the counting workers while they keep up and here when they do not (it cannot
// tell they have while the core runs without JSPI), and what the search left unread is read after
// the run, so that no more than a few pieces are held at a time.
// With JSPI the core waits for the counting workers rather than count here. One counts about as
// fast as the browser reads, so two take turns, each with a piece on its way.
const COUNTERS = 2;
const BACKLOG = 1; // pieces on their way to each counting worker
// {id, here: counts, counted: the starts of the pieces counted, backlog and settle by worker}
let entropy = null;
let counters = [];

function startEntropy(size) {
  if (size === 0) return null;
  const started = { id: runId, here: new EntropyCount(size), counted: new Set(),
    backlog: [], settle: [], freed: null };
  try {
    while (counters.length < COUNTERS) {
      const which = counters.length;
      const counter = new Worker('entropy.js', { name: 'entropy' });
      counter.onmessage = ({ data }) => {
        if (!entropy) return;
        if (data.id !== entropy.id) return; // a run that ended before its count did
        if (data.type === 'counted') {
          entropy.backlog[which]--;
          if (entropy.freed) entropy.freed();
        } else {
          entropy.settle[which](data.counts);
        }
      };
      counters.push(counter);
    }
    for (const counter of counters) counter.postMessage({ type: 'start', size });
    started.backlog = counters.map(() => 0);
  } catch {
    counters = []; // counted here alone
  }
  return started;
}

// The counting worker with room for a piece, or -1.
function freeCounter() {
  return entropy === null ? -1 : entropy.backlog.findIndex((pieces) => pieces < BACKLOG);
}

function counterFull() {
  return counters.length > 0 && entropy !== null && freeCounter() < 0;
}

// `bytes` is the whole piece from `start`; its buffer is given back once it is counted.
function handOver(start, bytes) {
  if (!bytes) return;
  if (entropy && !entropy.counted.has(start)) {
    entropy.counted.add(start);
    const which = freeCounter();
    if (which >= 0) {
      entropy.backlog[which]++;
      counters[which].postMessage({ type: 'piece', id: entropy.id, start, bytes }, [bytes.buffer]);
      return;
    }
    entropy.here.add(start, bytes);
  }
  release(bytes);
}

// Counts the pieces the search did not read, one at a time.
async function finishEntropy() {
  for (let start = 0; start < source.size; start += PIECE) {
    if (entropy.counted.has(start)) continue;
    const end = Math.min(source.size, start + PIECE);
    try {
      const bytes = suspending ? await readHere(source, start, end) : readNow(start, end);
      handOver(start, bytes);
      progress(0, start, end);
    } catch {
      // its bins stay without a figure
    }
  }
  const { here } = entropy;
  const counted = entropy.backlog.map((_, which) =>
    new Promise((settle) => { entropy.settle[which] = settle; }));
  for (let which = 0; which < counted.length; which++) {
    counters[which].postMessage({ type: 'finish', id: runId });
  }
  for (const counts of await Promise.all(counted)) here.merge(counts);
  postMessage({ type: 'entropy', id: runId, binSize: here.binSize, bins: here.entropy() });
}

// A few messages a second keep the bar moving without flooding the page; a batch's bar is over
// the bytes of all its sources. Only a read from where the bar stands moves it: a look at a
// file's end (is it an archive?) is not progress.
function progress(index, from, end) {
  if (from <= reached[index] && end > reached[index]) {
    done += end - reached[index];
    reached[index] = end;
  }
  const now = performance.now();
  if (now - lastProgress < 100) return;
  lastProgress = now;
  postMessage({ type: 'progress', id: runId, done, size: total });
}

// The reads of one source after another each start afresh.
function select(index) {
  if (index === sourceIndex) return;
  dropPieces();
  sourceIndex = index;
  source = sources[index];
  nextOffset = 0;
}

function dropPieces() {
  for (const [start, entry] of pieces) handOver(start, entry.bytes);
  pieces = new Map();
}

function failure(error) {
  if (error && error.name === 'NotFoundError') return NOT_FOUND;
  if (error && (error.name === 'NotReadableError' || error.name === 'SecurityError')) {
    return NOT_READABLE;
  }
  return IO_ERROR;
}

function readNow(start, end) {
  return new Uint8Array(syncReader.readAsArrayBuffer(source.slice(start, end)));
}

// A read moves on only while its worker's thread is free, and this one's runs the core: the
// pieces ahead are read by a worker of their own, so that they come while the core searches.
let reader = null;
let readerFailed = false; // it could not start: the pieces are read here
const reads = new Map(); // number -> {file, start, end, settle, fail}, on their way from it
let lastRead = 0;

function readHere(file, start, end) {
  return file.slice(start, end).arrayBuffer().then((buffer) => new Uint8Array(buffer));
}

// The bytes of `file` from `start` to `end`, read by the reader where it runs.
function readAhead(file, start, end) {
  if (!reader && !readerFailed) {
    try {
      reader = new Worker('reader.js', { name: 'reader' });
      reader.onmessage = ({ data }) => {
        const read = reads.get(data.number);
        reads.delete(data.number);
        if (data.bytes) read.settle(data.bytes);
        else read.fail({ name: data.error });
      };
      // Not loaded (a site left without it): what it was asked for is read here after all, and
      // the run goes on.
      reader.onerror = (event) => {
        event.preventDefault();
        reader = null;
        readerFailed = true;
        for (const read of reads.values()) {
          readHere(read.file, read.start, read.end).then(read.settle, read.fail);
        }
        reads.clear();
      };
    } catch {
      reader = null;
      readerFailed = true;
    }
  }
  if (!reader) return readHere(file, start, end);
  return new Promise((settle, fail) => {
    const number = ++lastRead;
    reads.set(number, { file, start, end, settle, fail });
    reader.postMessage({ number, file, start, end });
  });
}

function piece(start) {
  let entry = pieces.get(start);
  if (entry) return entry;
  const end = Math.min(source.size, start + PIECE);
  entry = { bytes: null, error: null, promise: null };
  if (suspending) {
    entry.promise = readAhead(source, start, end).then(
      (bytes) => {
        entry.bytes = bytes;
        if (pieces.get(start) !== entry) handOver(start, entry.bytes); // dropped on its way
      },
      (error) => { entry.error = error; });
  } else {
    try {
      entry.bytes = readNow(start, end);
    } catch (error) {
      entry.error = error;
    }
  }
  pieces.set(start, entry);
  return entry;
}

function copy(entry, start, heap, at, size, offset) {
  if (entry.error) return failure(entry.error);
  const count = Math.min(size, start + entry.bytes.length - offset);
  if (count <= 0) return NOT_READABLE; // the file became shorter than it was when picked
  heap.set(entry.bytes.subarray(offset - start, offset - start + count), at);
  nextOffset = offset + count;
  progress(sourceIndex, offset, nextOffset);
  return count;
}

// A read of the core: a count, a failure, or (suspending) a promise of one of them.
function sourceRead(index, heap, at, size, position) {
  select(index);
  const offset = Number(position);
  const start = offset - (offset % PIECE);
  if (offset !== nextOffset && !pieces.has(start)) {
    // A read off the sequence (a header far back, an image being copied): only its bytes.
    nextOffset = offset + size;
    const fail = (error) => failure(error);
    const done = (bytes) => {
      if (bytes.length === 0) return NOT_READABLE;
      heap.set(bytes, at);
      release(bytes);
      return bytes.length;
    };
    if (!suspending) {
      try {
        return done(readNow(offset, offset + size));
      } catch (error) {
        return fail(error);
      }
    }
    return readHere(source, offset, offset + size).then(done, fail);
  }
  const behind = [...pieces.keys()]
    .filter((key) => key < start - PIECE || key > start + AHEAD * PIECE);
  // A suspended core lets the counting worker's word in: a piece to count waits for it rather
  // than being counted here, on the search's thread.
  if (suspending && counterFull() &&
      behind.some((key) => pieces.get(key).bytes && !entropy.counted.has(key))) {
    return new Promise((freed) => { entropy.freed = freed; }).then(() => {
      entropy.freed = null;
      return sourceRead(index, heap, at, size, position);
    });
  }
  for (const key of behind) {
    handOver(key, pieces.get(key).bytes);
    pieces.delete(key);
  }
  for (let k = 0; k <= AHEAD && start + k * PIECE < source.size; k++) piece(start + k * PIECE);
  const entry = pieces.get(start);
  if (entry.bytes || entry.error) return copy(entry, start, heap, at, size, offset);
  return entry.promise.then(() => copy(entry, start, heap, at, size, offset));
}

// The bytes of a written file from `offset` on, later writes over earlier ones, 0x00 in gaps.
function assemble(file, offset, size) {
  const out = new Uint8Array(Math.max(0, Math.min(size, file.size - offset)));
  for (const { offset: from, bytes } of file.pieces) {
    const begin = Math.max(offset, from);
    const end = Math.min(offset + out.length, from + bytes.length);
    if (begin < end) out.set(bytes.subarray(begin - from, end - from), begin - offset);
  }
  return out;
}

const host = {
  sourceSize: () => sources[0].size,
  sourceIsFolder: () => sourceIsFolder,
  // The File can have gone, or become unreadable, since it was picked.
  sourceProbe(index) {
    select(index);
    nextOffset = 0;
    try {
      if (source.size > 0) release(readNow(0, 1));
      return 0;
    } catch (error) {
      return failure(error);
    }
  },
  sourceRead,
  read(id, heap, at, size, position) {
    const file = targets.get(id);
    if (!file) return IO_ERROR;
    const bytes = assemble(file, Number(position), size);
    heap.set(bytes, at);
    return bytes.length;
  },
  write(id, heap, at, size, position) {
    const offset = Number(position);
    let file = targets.get(id);
    if (!file) targets.set(id, (file = { pieces: [], size: 0 }));
    try {
      file.pieces.push({ offset, bytes: heap.slice(at, at + size) });
    } catch {
      return NO_ROOM;
    }
    file.size = Math.max(file.size, offset + size);
    return size;
  },
  truncate(id) {
    targets.set(id, { pieces: [], size: 0 });
  },
  forget(id) {
    targets.delete(id);
  },
  line(stream, colour, bytes) {
    const text = decoder.decode(bytes);
    let shown = null;
    if (inBatch && stream === 1) {
      try {
        shown = shownRecord(active, JSON.parse(text));
      } catch {
        // not a record: a line of the core's, shown already
      }
    }
    postMessage({ type: 'line', id: runId, stream, colour, text, shown });
  },
  seen(what, which, nameBytes, position) {
    const offset = Number(position) - 1;
    // One in the overlap of two windows is told by both, among the last few of its kind.
    const kind = what === 1 ? 'signatures' : 'patterns';
    const key = `${which} ${offset}`;
    const recent = seen.recent[kind];
    if (recent.includes(key)) return;
    recent.push(key);
    if (recent.length > 16) recent.shift();
    seen.count[kind]++;
    if (seen[kind].length < MOST_SEEN) {
      seen[kind].push({ which, name: decoder.decode(nameBytes), offset });
    }
  },
  // The run is a batch, its images under OUTDIR; it draws no picture.
  batch(outdir) {
    entropy = null;
    inBatch = true;
    postMessage({ type: 'batch', id: runId, outdir: decoder.decode(outdir) });
  },
  zip(bytes) {
    zipParts.push(bytes);
  },
  // How a single run ended, as the batch's JSON Lines tell a source's end; only shown.
  facts(bytes) {
    postMessage({ type: 'facts', id: runId,
      facts: shownRecord(active, JSON.parse(decoder.decode(bytes))) });
  },
  shown(bytes) {
    shownText = decoder.decode(bytes);
  },
  refusal(number, bytes) {
    refusal = { number, reason: decoder.decode(bytes) };
  },
  zipped(files, error) {
    const blob = new Blob(zipParts, { type: 'application/zip' });
    zipParts = [];
    postMessage({ type: 'zip', id: runId, files, blob, error: decoder.decode(error) });
  },
  // What a mode that prints records writes: standard output kept whole, to be handed over as
  // one file at the end; standard error shown line by line as it comes.
  output(stream, bytes) {
    if (stream === 1) {
      output.push(bytes);
      return;
    }
    const text = decoder.decode(bytes).split('\n');
    if (text.at(-1) === '') text.pop();
    for (const line of text) postMessage({ type: 'line', id: runId, stream, colour: -1, text: line });
  },
  offer(id, nameBytes, length, origin) {
    const file = targets.get(id) || { pieces: [], size: 0 };
    const size = Number(length);
    let end = 0;
    const inOrder = file.pieces.every(({ offset, bytes }) => {
      const follows = offset === end;
      end += bytes.length;
      return follows;
    });
    const parts = inOrder && end === size ? file.pieces.map(({ bytes }) => bytes)
      : [assemble(file, 0, size)];
    const blob = new Blob(parts, { type: 'application/octet-stream' });
    const name = decoder.decode(nameBytes);
    postMessage({ type: 'file', id: runId, name, shown: visible(active, name), size, blob,
      origin: Number(origin) });
  },
};

// The core built with WebAssembly SIMD, or where the browser has none, the one built without it.
function simdValidates() {
  // A function () -> () that makes a v128 constant and drops it.
  const code = [0xfd, 0x0c, ...new Array(16).fill(0), 0x1a, 0x0b];
  const bytes = [0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0,
    10, code.length + 3, 1, code.length + 1, 0, ...code];
  try {
    return WebAssembly.validate(new Uint8Array(bytes));
  } catch {
    return false;
  }
}
const CORE = simdValidates() ? 'romcarve' : 'romcarve-nosimd';

// A failure to load the core, told in words for the person at the page.
class LoadError extends Error {}

// The compiled core, kept for every later run; streamed where the server sends it as
// application/wasm, else compiled from its bytes, which is how a server that sends another type
// is still served.
let compiled = null;
async function compileCore() {
  let response;
  try {
    response = await fetch(`${CORE}.wasm`);
  } catch (error) {
    throw new LoadError(`the page could not fetch its core, ${CORE}.wasm (${error.message}).`);
  }
  if (!response.ok) {
    throw new LoadError(`the page could not fetch its core, ${CORE}.wasm: the site answered ` +
      `${response.status} ${response.statusText}.`.replace(' .', '.'));
  }
  const copy = response.clone();
  try {
    return await WebAssembly.compileStreaming(response);
  } catch {
    const bytes = await copy.arrayBuffer();
    try {
      return await WebAssembly.compile(bytes);
    } catch {
      throw new LoadError(`its core, ${CORE}.wasm, arrived damaged or incomplete ` +
        `(${bytes.byteLength.toLocaleString('en')} bytes). Reload the page to try again; if this ` +
        'comes back, the site holds a broken copy.');
    }
  }
}

// A new instance of the core; a failure at any step rejects, so that the run ends and says why.
function loadCore() {
  if (!compiled) compiled = compileCore();
  const loading = compiled.then((wasm) => new Promise((resolve, reject) => {
    try {
      if (typeof createRomcarve !== 'function') importScripts(`${CORE}.js`);
    } catch (error) {
      throw new LoadError(`the page could not load ${CORE}.js (${error.message}).`);
    }
    // With JSPI the read is a suspending import and the run a promising export.
    const instantiateWasm = (imports, receiveInstance) => {
      if (suspending) {
        for (const module of Object.values(imports)) {
          const read = module.romcarve_host_source_read;
          if (typeof read === 'function') {
            module.romcarve_host_source_read = new WebAssembly.Suspending(read);
          }
        }
      }
      WebAssembly.instantiate(wasm, imports).then((instance) => {
        // Every entry of the page's worker (src/main_web.cpp) may read the source, but the one
        // that shows a name, which is called from inside the others too.
        const exports = suspending ? Object.fromEntries(Object.entries(instance.exports).map(
          ([name, value]) => [name, name.startsWith('romcarve_web_') &&
            name !== 'romcarve_web_visible' ? WebAssembly.promising(value) : value]))
          : instance.exports;
        receiveInstance({ exports }, wasm);
      }).catch((error) => reject(new LoadError(
        `its core, ${CORE}.wasm, would not start with this page's ${CORE}.js (${error.message}).`)));
      return {};
    };
    createRomcarve({ romcarveHost: host, instantiateWasm }).then(resolve, reject);
  }));
  // A fetch that failed is tried again by the next run.
  loading.catch(() => { compiled = null; });
  core = loading;
  return loading;
}

let core = null;

function cString(module, text) {
  const size = module.lengthBytesUTF8(text) + 1;
  const at = module._malloc(size);
  module.stringToUTF8(text, at, size);
  return at;
}

// Texts each ended by a NUL, as bytes in the core's memory: [address, size].
function cList(module, texts) {
  const bytes = new TextEncoder().encode(texts.map((text) => `${text}\0`).join(''));
  const at = module._malloc(Math.max(1, bytes.length));
  module.HEAPU8.set(bytes, at);
  return [at, bytes.length];
}

// A run or a list on one File, or (`paths` given) a batch on the Files at their `places` and the
// empty `folders`, the batch's PATHs being `paths`.
async function run({ id, files, places, folders, paths, target, mode, folder }) {
  runId = id;
  sourceIsFolder = Boolean(folder);
  sources = files;
  sourceIndex = -1;
  select(0);
  reached = files.map(() => 0);
  done = 0;
  total = files.reduce((sum, file) => sum + file.size, 0);
  lastProgress = 0;
  targets = new Map();
  zipParts = [];
  output = [];
  inBatch = false;
  entropy = paths || folder ? null : startEntropy(files[0].size);
  seen = { signatures: [], patterns: [], recent: { signatures: [], patterns: [] },
    count: { signatures: 0, patterns: 0 } };
  postMessage({ type: 'started', id });
  try {
    const module = await (core || loadCore());
    active = module;
    const started = performance.now();
    let status;
    if (paths) {
      const tree = files.map((file, i) => `F${file.size} ${places[i]}`)
        .concat(folders.map((folder) => `D ${folder}`));
      const [treeAt, treeSize] = cList(module, tree);
      const [pathsAt, pathsSize] = cList(module, paths);
      try {
        status = await module._romcarve_web_batch(treeAt, treeSize, pathsAt, pathsSize);
      } finally {
        module._free(treeAt);
        module._free(pathsAt);
      }
    } else {
      const name = cString(module, files[0].name);
      const targetName = cString(module, target);
      try {
        const entry = mode === 'list' ? module._romcarve_web_list : module._romcarve_web_run;
        status = await entry(name, targetName);
      } finally {
        module._free(name);
        module._free(targetName);
      }
    }
    const seconds = (performance.now() - started) / 1000;
    postMessage({ type: 'seen', id, signatures: seen.signatures, patterns: seen.patterns,
      count: seen.count });
    dropPieces();
    select(0);
    if (mode === 'list') {
      // The report as shown: one record, or a collection's JSON Lines, a record a line; a run
      // that failed before its report has none.
      let shown = null;
      const text = output.map((bytes) => decoder.decode(bytes, { stream: true })).join('') +
        decoder.decode();
      try {
        shown = shownRecord(module, JSON.parse(text));
      } catch {
        try {
          shown = text.split('\n').filter((line) => line !== '')
            .map((line) => shownRecord(module, JSON.parse(line)));
        } catch {
          shown = null;
        }
      }
      postMessage({ type: 'report', id, blob: new Blob(output, { type: 'application/json' }),
        shown });
    }
    if (entropy) await finishEntropy();
    postMessage({
      type: 'done',
      id,
      status,
      seconds,
      memory: module.HEAPU8.buffer.byteLength,
    });
  } catch (error) {
    // A trap leaves the core in no state to run again: the next run gets a fresh one.
    core = null;
    const message = error instanceof LoadError ? `ROMCARVE could not start: ${error.message}`
      : `The run stopped on a fault inside the page (${error && error.message ? error.message : error}).`;
    postMessage({ type: 'failed', id, message });
  } finally {
    source = null;
    sources = [];
    sourceIndex = -1;
    zipParts = [];
    entropy = null;
    seen = null;
    dropPieces();
    targets = new Map();
    output = [];
    active = null;
  }
}

// Whether a run would take `target` as its target name; the page asks a worker of its own, which
// runs nothing else, as the name is typed.
async function check({ target, list }) {
  let answer = { type: 'checked', target, list, number: -1, reason: '' };
  try {
    const module = await (core || loadCore());
    const at = cString(module, target);
    refusal = null;
    try {
      const number = await module._romcarve_web_target_refusal(at, list ? 1 : 0);
      answer = { ...answer, number, reason: number > 0 ? refusal.reason : '' };
    } finally {
      module._free(at);
    }
  } catch {
    core = null; // unchecked: the run itself will say what is wrong with the name
  }
  postMessage(answer);
}

// The names the page shows before a run has begun (those of the Files given), as visible()
// shows them; null where the core cannot say.
async function showNames({ number, texts }) {
  let shown = null;
  try {
    const module = await (core || loadCore());
    shown = texts.map((text) => visible(module, text));
  } catch {
    core = null;
  }
  postMessage({ type: 'shown', number, texts: shown });
}

// The page hands over one run at a time and waits for its end.
onmessage = (event) => {
  if (event.data.type === 'check') check(event.data);
  else if (event.data.type === 'visible') showNames(event.data);
  else run(event.data);
};
