// A run that finds nothing, over the same file, by the native program and by the page in
// headless chromium (with its core built with SIMD, and with the one built without it), side by
// side: the medians and their ratio, beside the time the browser needs only to read the file in
// a worker, the fastest of its plain reads (its own floor for the page), and the page's ratio to
// that, on the line of the ratio to native; a round takes one of each, so that a ratio is of
// times taken together. Then the renderer's resident memory over a sparse source
// of --memory-size bytes, with JSPI and without: its growth over the baseline of a page that has
// already run once, at its peak and 3 s after the run.
//
//   node bench/web.mjs [--size 256M] [--runs 5] [--limit 4] [--report-only]
//                      [--memory-size 5G] [--memory-limit 64]
//                      [--site DIR] [--native DIR] [--data DIR]
//
// --native is a native build directory with romcarve and make_bench_source (default
// build-web/native, as .ci/web builds it); --site the page (default build-web/site). Needs
// tests/web's node_modules (npm ci there). Exits with 1 when the page takes more than --limit
// times the native run, or its renderer grows by --memory-limit MiB or more, unless
// --report-only. --memory-size 0 leaves the memory out. --data keeps the sources there for the
// next run; without it they are made in a temporary directory of the run's own.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, runFiles, serve } from '../tests/web/page.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const options = { size: '256M', runs: '5', limit: '4', 'memory-size': '5G', 'memory-limit': '64',
  site: join(repo, 'build-web/site'),
  native: join(repo, 'build-web/native'), data: '' };
let reportOnly = false;
const args = process.argv.slice(2);
while (args.length > 0) {
  const flag = args.shift();
  if (flag === '--report-only') {
    reportOnly = true;
  } else if (flag.startsWith('--') && flag.slice(2) in options && args.length > 0) {
    options[flag.slice(2)] = args.shift();
  } else {
    console.error('usage: node bench/web.mjs [--size 256M] [--runs 5] [--limit 4] [--report-only] ' +
      '[--memory-size 5G] [--memory-limit 64] [--site DIR] [--native DIR] [--data DIR]');
    process.exit(2);
  }
}
const runs = Number(options.runs);
// A directory of its own unless one is given, which is kept with its sources for the next run:
// two benches at once must not remove each other's sources.
const ownData = options.data === '';
if (ownData) {
  options.data = mkdtempSync(join(process.env.TMPDIR || tmpdir(), 'romcarve-web-bench-'));
  process.on('exit', () => rmSync(options.data, { recursive: true, force: true }));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

mkdirSync(options.data, { recursive: true });
const source = join(options.data, `random-${options.size}.bin`);
if (!existsSync(source)) {
  const made = spawnSync(join(options.native, 'make_bench_source'), ['random', options.size, source]);
  if (made.status !== 0) throw new Error(`make_bench_source: ${made.stderr}`);
}

// The native program, as a user starts it: the whole process.
const romcarve = join(options.native, 'romcarve');
const nativeSeconds = [];
for (let i = 0; i < runs + 1; i++) {
  const started = process.hrtime.bigint();
  const run = spawnSync(romcarve, ['--', source, 'none.bin'], { cwd: options.data });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 1) throw new Error(`romcarve should find nothing (exit ${run.status})`);
  if (i > 0) nativeSeconds.push(seconds); // the first one fills the page cache
}

const server = await serve(options.site);
// The same site, to a worker that finds no SIMD and so loads the core built without it.
const plain = await serve(options.site, { 'worker.js': 'WebAssembly.validate = () => false;\n' });
const browser = await launch();
try {
  // The reading probe below starts a worker of its own from a blob.
  const page = await openPage(browser, server.url, { bypassCsp: true });
  const plainPage = await openPage(browser, plain.url);
  // The browser reading the same file as the worker does, and nothing else, in a worker of its
  // own: slices in 8 MiB pieces, three at once; FileReaderSync in 8 and in 64 MiB pieces; the
  // File's stream.
  await page.evaluate(() => {
    const input = Object.assign(document.createElement('input'), { type: 'file', id: 'bench' });
    document.body.append(input);
    const code = `onmessage = async ({ data: { file, way } }) => {
      const started = performance.now();
      let sum = 0;
      if (way === 'slices of 8 MiB') {
        const piece = 8 << 20; const ahead = 2; let next = 0;
        const lane = async () => {
          for (let at = next; at < file.size; at = next) {
            next += piece;
            sum += new Uint8Array(await file.slice(at, at + piece).arrayBuffer())[0];
          }
        };
        await Promise.all(Array.from({ length: ahead + 1 }, lane));
      } else if (way === 'stream') {
        const reader = file.stream().getReader();
        for (let got = await reader.read(); !got.done; got = await reader.read()) sum += got.value[0];
      } else {
        const piece = (way.endsWith('64 MiB') ? 64 : 8) << 20;
        const reader = new FileReaderSync();
        for (let at = 0; at < file.size; at += piece) {
          sum += new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + piece)))[0];
        }
      }
      postMessage((performance.now() - started) / 1000 + sum * 0);
    };`;
    window.benchReader = new Worker(URL.createObjectURL(new Blob([code])));
  });
  await (await page.$('#bench')).uploadFile(source);
  const read = (way) => page.evaluate((way) => new Promise((done) => {
    window.benchReader.onmessage = (event) => done(event.data);
    window.benchReader.postMessage({ file: document.getElementById('bench').files[0], way });
  }), way);
  const ways = ['slices of 8 MiB', 'FileReaderSync, 8 MiB', 'FileReaderSync, 64 MiB', 'stream'];
  // One of each in every round, so that a ratio is of times taken side by side on a machine
  // whose load changes; the first round, which also loads the cores, is not counted.
  const pageSeconds = [];
  const plainSeconds = [];
  const reads = Object.fromEntries(ways.map((way) => [way, []]));
  for (let i = 0; i < runs + 1; i++) {
    // The page: from the file handed to the worker to the run's end.
    const [run] = await runFiles(page, [source], 'none.bin');
    if (run.status !== 1) throw new Error(`the page should find nothing (exit ${run.status})`);
    const [plainRun] = await runFiles(plainPage, [source], 'none.bin');
    if (plainRun.status !== 1) {
      throw new Error(`the page without SIMD should find nothing (exit ${plainRun.status})`);
    }
    for (const way of ways) {
      const seconds = await read(way);
      if (i > 0) reads[way].push(seconds);
    }
    if (i > 0) {
      pageSeconds.push(run.seconds);
      plainSeconds.push(plainRun.seconds);
    }
  }
  await plainPage.close();

  const nativeMedian = median(nativeSeconds);
  const pageMedian = median(pageSeconds);
  const fastestOf = (entries) => entries.map(([way, seconds]) => [way, median(seconds)])
    .reduce((best, next) => (next[1] < best[1] ? next : best));
  const [fastest, readMedian] = fastestOf(Object.entries(reads));
  // The one-reader ways alone, as a single plain loop in a worker reads a File.
  const [fastestSingle, singleMedian] =
    fastestOf(Object.entries(reads).filter(([way]) => way !== 'slices of 8 MiB'));
  const ratio = pageMedian / nativeMedian;
  const row = (what, seconds) => console.log(`${what.padEnd(46)} ${seconds.toFixed(3).padStart(8)} s` +
    `  ${(seconds / nativeMedian).toFixed(1).padStart(6)}x`);
  console.log(`no-find runs over ${options.size} (${source}), median of ${runs}:`);
  row('native romcarve', nativeMedian);
  row('the page in headless chromium', pageMedian);
  row('the page, its core without SIMD', median(plainSeconds));
  for (const [way, seconds] of Object.entries(reads)) row(`chromium reading it: ${way}`, median(seconds));
  const verdict = ratio <= Number(options.limit) ? 'within' : 'over';
  console.log(`page / native: ${ratio.toFixed(1)}x, ${verdict} the limit of ${options.limit}x; ` +
    `page / the fastest plain read (${fastest}): ${(pageMedian / readMedian).toFixed(2)}; ` +
    `page / the fastest one-reader read (${fastestSingle}): ${(pageMedian / singleMedian).toFixed(2)}`);
  if (verdict === 'over' && !reportOnly) process.exitCode = 1;
} finally {
  await browser.close();
  server.close();
  plain.close();
}

// The resident memory of every renderer under the browser's process, in bytes.
function rendererMemory(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The parent is the fourth field, after a name in parentheses that may hold spaces.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  for (const pending = [root]; pending.length > 0;) {
    const pid = pending.pop();
    pending.push(...(children.get(pid) || []));
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const rss = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

if (options['memory-size'] !== '0') {
  const big = join(options.data, `sparse-${options['memory-size']}.bin`);
  const small = join(options.data, 'random-1M.bin');
  spawnSync('truncate', ['-s', options['memory-size'], big]);
  spawnSync(join(options.native, 'make_bench_source'), ['random', '1M', small]);
  const MiB = 2 ** 20;
  console.log(`the renderer's resident memory over ${options['memory-size']} of zeros ` +
    '(growth over its baseline):');
  for (const [what, prefix] of [['with JSPI', {}],
    ['without JSPI', { 'worker.js': 'WebAssembly.Suspending = undefined;\n' }]]) {
    const served = await serve(options.site, prefix);
    const memoryBrowser = await launch();
    try {
      const root = memoryBrowser.process().pid;
      const page = await openPage(memoryBrowser, served.url);
      await runFiles(page, [small], 'none.bin'); // the core compiled, the worker started
      await pause(1000);
      const baseline = rendererMemory(root);
      let peak = baseline;
      const sampler = setInterval(() => { peak = Math.max(peak, rendererMemory(root)); }, 50);
      const [run] = await runFiles(page, [big], 'none.bin');
      clearInterval(sampler);
      peak = Math.max(peak, rendererMemory(root));
      await pause(3000);
      const later = rendererMemory(root);
      if (run.status !== 1) throw new Error(`the page should find nothing (${run.words})`);
      const growth = (peak - baseline) / MiB;
      const verdict = growth < Number(options['memory-limit']) ? 'within' : 'over';
      console.log(`${what.padEnd(14)} baseline ${(baseline / MiB).toFixed(0).padStart(5)} MiB, ` +
        `peak +${growth.toFixed(1)} MiB, 3 s later +${((later - baseline) / MiB).toFixed(1)} MiB ` +
        `(${run.seconds.toFixed(1)} s): ${verdict} the limit of ${options['memory-limit']} MiB`);
      if (verdict === 'over' && !reportOnly) process.exitCode = 1;
    } finally {
      await memoryBrowser.close();
      served.close();
    }
  }
}
