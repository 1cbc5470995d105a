// The page: files in, one section per run with its lines, its exit status and the files it
// wrote. The runs happen in worker.js.

// The exit statuses and error numbers, as the guide's tables give them.
const OUTCOMES = {
  0: 'an image was written',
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

export function statusWords(status) {
  if (status in OUTCOMES) return `Exit status ${status}: ${OUTCOMES[status]}.`;
  const meaning = ERRORS[status] ? `: ${ERRORS[status]}` : '';
  return `Exit status ${status}: error ${status}${meaning}.`;
}

const runs = document.getElementById('runs');
const target = document.getElementById('target');
const pick = document.getElementById('pick');
const drop = document.getElementById('drop');

let worker = null;
let nextId = 1;
const pending = new Map(); // run id -> its section's parts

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
  return hex(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
}

function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = (event) => receive(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    for (const id of pending.keys()) receive({ type: 'failed', id, message: event.message });
    worker.terminate();
    worker = null;
  };
}

function newSection(file) {
  const id = nextId++;
  const section = element('section', { class: 'run', 'data-run': id, 'data-state': 'running',
    'aria-labelledby': `run-${id}` });
  section.append(element('h2', { id: `run-${id}` }, file.name));
  const meta = element('p', { class: 'meta' }, `${file.size.toLocaleString('en')} bytes`);
  const screen = element('pre', { class: 'screen' });
  const status = element('p', { class: 'status' }, 'Waiting for its turn...');
  section.append(meta, screen, status);
  runs.append(section);
  const parts = { section, meta, screen, status, files: null, hashes: [] };
  pending.set(id, parts);
  return id;
}

function fileTable(parts) {
  if (parts.files) return parts.files;
  const table = element('table', { class: 'files' });
  table.append(element('caption', {}, 'Files written'));
  const head = element('tr');
  for (const title of ['Name', 'Bytes', 'SHA-256', '']) {
    head.append(element('th', { scope: 'col' }, title));
  }
  table.append(element('thead'));
  table.tHead.append(head);
  parts.files = table.appendChild(element('tbody'));
  parts.status.after(table);
  return parts.files;
}

function addFile(parts, { name, size, blob }) {
  const row = element('tr', { class: 'file' });
  row.append(element('td', { class: 'name' }, name));
  row.append(element('td', { class: 'size' }, String(size)));
  const hash = element('td', { class: 'sha256' }, 'computing...');
  row.append(hash);
  const link = element('a', { class: 'button', href: URL.createObjectURL(blob), download: name },
    'Download');
  link.setAttribute('aria-label', `Download ${name}`);
  const cell = element('td');
  cell.append(link);
  row.append(cell);
  fileTable(parts).append(row);
  parts.hashes.push(sha256(blob).then((text) => { hash.textContent = text; }));
}

function receive(message) {
  const parts = pending.get(message.id);
  if (!parts) return;
  switch (message.type) {
    case 'started':
      parts.status.textContent = 'Running...';
      break;
    case 'line': {
      const line = element('span', { class: `line c${message.colour < 0 ? 7 : message.colour}`,
        'data-stream': message.stream === 2 ? 'err' : 'out' }, message.text);
      if (message.stream === 2) line.classList.add('stderr');
      parts.screen.append(line, '\n');
      break;
    }
    case 'file':
      addFile(parts, message);
      break;
    case 'done':
    case 'failed': {
      pending.delete(message.id);
      if (message.type === 'done') {
        parts.meta.textContent += `, searched in ${message.seconds.toFixed(2)} s; ` +
          `WebAssembly memory ${(message.memory / 1048576).toFixed(0)} MiB`;
        parts.section.dataset.seconds = message.seconds;
        parts.section.dataset.memory = message.memory;
        parts.section.dataset.status = message.status;
        parts.status.textContent = statusWords(message.status);
      } else {
        parts.status.textContent = `The run stopped: ${message.message}`;
        parts.status.classList.add('problem');
      }
      Promise.all(parts.hashes).then(() => { parts.section.dataset.state = 'done'; });
      break;
    }
    default:
      break;
  }
}

function enqueue(files) {
  for (const file of files) {
    const id = newSection(file);
    if (!worker) startWorker();
    worker.postMessage({ id, file, target: target.value });
  }
}

if (typeof WebAssembly !== 'object' || typeof Worker !== 'function') {
  document.getElementById('unsupported').hidden = false;
  document.getElementById('choose').hidden = true;
}

pick.addEventListener('change', () => {
  enqueue(Array.from(pick.files));
  pick.value = '';
});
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
  enqueue(Array.from(event.dataTransfer.files));
});
