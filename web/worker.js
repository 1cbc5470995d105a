// The runs, one after the other, off the page's thread: the core reads the File where it lies,
// in pieces, and the files it writes are kept here, outside its WebAssembly memory.
/* global createRomcarve, FileReaderSync */
'use strict';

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

let source = null;
let pieces = new Map(); // start -> {bytes, error, promise}
let nextOffset = 0; // where a sequential read continues
let targets = new Map(); // id -> {pieces: [{offset, bytes}], size}
let runId = 0;
let sourceIsFolder = false;
let furthest = 0; // the end of the furthest read, for the progress bar
let lastProgress = 0;

// The byte entropy along the source in a fixed number of bins, for the page's picture: each piece
// the search reads is counted as it arrives, and what it left unread is read after the run, so
// that no more than a piece is held at a time.
const BINS = 256;
let entropy = null; // {binSize, counts: 256 per bin, counted: the starts of the pieces counted}
const scratch = new Uint32Array(1024); // four tables, so that counts in a row hit different slots

function newEntropy(size) {
  if (size === 0) return null;
  // Bins of whole words keep every bin's bytes aligned for the word reads below.
  const binSize = Math.ceil(size / BINS / 4) * 4;
  const bins = Math.ceil(size / binSize);
  return { binSize, bins, counts: new Float64Array(bins * 256), counted: new Set() };
}

function countRange(bin, bytes, from, to) {
  scratch.fill(0);
  const words = (to - from) >> 2;
  const view = new Uint32Array(bytes.buffer, bytes.byteOffset + from, words);
  for (let i = 0; i < words; i++) {
    const word = view[i];
    scratch[word & 255]++;
    scratch[256 + ((word >>> 8) & 255)]++;
    scratch[512 + ((word >>> 16) & 255)]++;
    scratch[768 + (word >>> 24)]++;
  }
  for (let i = from + words * 4; i < to; i++) scratch[bytes[i]]++;
  const counts = entropy.counts;
  const base = bin * 256;
  for (let value = 0; value < 256; value++) {
    counts[base + value] += scratch[value] + scratch[256 + value] + scratch[512 + value] +
      scratch[768 + value];
  }
}

// `bytes` is the whole piece from `start`, a multiple of PIECE and so of the bin's word size.
function countPiece(start, bytes) {
  if (!entropy || entropy.counted.has(start)) return;
  entropy.counted.add(start);
  const { binSize } = entropy;
  for (let at = 0; at < bytes.length;) {
    const bin = Math.floor((start + at) / binSize);
    const end = Math.min(bytes.length, (bin + 1) * binSize - start);
    countRange(bin, bytes, at, end);
    at = end;
  }
}

// Bits a byte in each bin, 0 to 8; null where a read failed.
function entropyBins() {
  const { bins, counts } = entropy;
  const out = [];
  for (let bin = 0; bin < bins; bin++) {
    let total = 0;
    for (let value = 0; value < 256; value++) total += counts[bin * 256 + value];
    let bits = 0;
    for (let value = 0; value < 256 && total > 0; value++) {
      const p = counts[bin * 256 + value] / total;
      if (p > 0) bits -= p * Math.log2(p);
    }
    out.push(total > 0 ? Math.abs(bits) : null);
  }
  return out;
}

// Counts the pieces the search did not read, one at a time.
async function finishEntropy() {
  for (let start = 0; start < source.size; start += PIECE) {
    if (entropy.counted.has(start)) continue;
    const end = Math.min(source.size, start + PIECE);
    try {
      const bytes = suspending ? new Uint8Array(await source.slice(start, end).arrayBuffer())
        : readNow(start, end);
      countPiece(start, bytes);
      release(bytes);
      progress(end);
    } catch {
      // its bins stay without a figure
    }
  }
  postMessage({ type: 'entropy', id: runId, binSize: entropy.binSize, bins: entropyBins() });
}

// A few messages a second keep the bar moving without flooding the page.
function progress(end) {
  furthest = Math.max(furthest, end);
  const now = performance.now();
  if (now - lastProgress < 100) return;
  lastProgress = now;
  postMessage({ type: 'progress', id: runId, done: furthest, size: source.size });
}

// A read's buffer is given back as soon as its bytes are copied: left to the garbage collector,
// which gets no turn while the core runs, a 5 GiB source would hold hundreds of MiB of them.
const drain = new MessageChannel();
drain.port2.close();
function release(bytes) {
  if (bytes && bytes.buffer.byteLength > 0) drain.port1.postMessage(null, [bytes.buffer]);
}

function dropPieces() {
  for (const entry of pieces.values()) release(entry.bytes);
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

function piece(start) {
  let entry = pieces.get(start);
  if (entry) return entry;
  const end = Math.min(source.size, start + PIECE);
  entry = { bytes: null, error: null, promise: null };
  if (suspending) {
    entry.promise = source.slice(start, end).arrayBuffer().then(
      (buffer) => {
        entry.bytes = new Uint8Array(buffer);
        countPiece(start, entry.bytes);
        if (pieces.get(start) !== entry) release(entry.bytes); // dropped while on its way
      },
      (error) => { entry.error = error; });
  } else {
    try {
      entry.bytes = readNow(start, end);
      countPiece(start, entry.bytes);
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
  progress(nextOffset);
  return count;
}

// A read of the core: a count, a failure, or (suspending) a promise of one of them.
function sourceRead(heap, at, size, position) {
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
    return source.slice(offset, offset + size).arrayBuffer()
      .then((buffer) => done(new Uint8Array(buffer)), fail);
  }
  for (const key of pieces.keys()) {
    if (key < start - PIECE || key > start + AHEAD * PIECE) {
      release(pieces.get(key).bytes);
      pieces.delete(key);
    }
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
  sourceSize: () => (sourceIsFolder ? 4096 : source.size),
  sourceIsFolder: () => sourceIsFolder,
  // The File can have gone, or become unreadable, since it was picked.
  sourceProbe() {
    try {
      if (source.size > 0) readNow(0, 1);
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
    postMessage({ type: 'line', id: runId, stream, colour, text: decoder.decode(bytes) });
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
    postMessage({ type: 'file', id: runId, name: decoder.decode(nameBytes), size, blob,
      origin: Number(origin) });
  },
};

// A failure to load the core, told in words for the person at the page.
class LoadError extends Error {}

// The compiled core, kept for every later run; streamed where the server sends it as
// application/wasm, else compiled from its bytes, which is how a server that sends another type
// is still served.
let compiled = null;
async function compileCore() {
  let response;
  try {
    response = await fetch('romcarve.wasm');
  } catch (error) {
    throw new LoadError(`the page could not fetch its core, romcarve.wasm (${error.message}).`);
  }
  if (!response.ok) {
    throw new LoadError('the page could not fetch its core, romcarve.wasm: the site answered ' +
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
      throw new LoadError('its core, romcarve.wasm, arrived damaged or incomplete ' +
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
      if (typeof createRomcarve !== 'function') importScripts('romcarve.js');
    } catch (error) {
      throw new LoadError(`the page could not load romcarve.js (${error.message}).`);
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
        const exports = suspending ? Object.assign({}, instance.exports, {
          romcarve_web_run: WebAssembly.promising(instance.exports.romcarve_web_run),
        }) : instance.exports;
        receiveInstance({ exports }, wasm);
      }).catch((error) => reject(new LoadError(
        `its core, romcarve.wasm, would not start with this page's romcarve.js (${error.message}).`)));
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

async function run({ id, file, target, folder }) {
  runId = id;
  source = file;
  sourceIsFolder = Boolean(folder);
  furthest = 0;
  lastProgress = 0;
  pieces = new Map();
  nextOffset = 0;
  targets = new Map();
  entropy = folder ? null : newEntropy(file.size);
  postMessage({ type: 'started', id });
  try {
    const module = await (core || loadCore());
    const started = performance.now();
    const name = cString(module, file.name);
    const targetName = cString(module, target);
    let status;
    try {
      status = await module._romcarve_web_run(name, targetName);
    } finally {
      module._free(name);
      module._free(targetName);
    }
    const seconds = (performance.now() - started) / 1000;
    dropPieces();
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
    entropy = null;
    dropPieces();
    targets = new Map();
  }
}

// The page hands over one run at a time and waits for its end.
onmessage = (event) => {
  run(event.data);
};
