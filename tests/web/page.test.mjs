// The page against the command line: for every sample, the lines the page shows equal the
// native program's redirected output line for line, and the files it offers equal the files the
// native program leaves, byte for byte. Paths come from .ci/web (ROMCARVE_SITE, ROMCARVE_NATIVE,
// ROMCARVE_MAKE_SAMPLE, ROMCARVE_SHOTS).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  appendFileSync, closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync,
  rmSync, symlinkSync, unlinkSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, runFiles, sections, serve } from './page.mjs';

const repo = resolve(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../..');
const site = process.env.ROMCARVE_SITE || join(repo, 'build-web/site');
const native = process.env.ROMCARVE_NATIVE || join(repo, 'build-web/native/romcarve');
const makeSample = process.env.ROMCARVE_MAKE_SAMPLE || join(repo, 'build-web/native/make_sample');
const shots = process.env.ROMCARVE_SHOTS || join(repo, 'build-web/screenshots');

const GiB = 2 ** 30;
const MiB = 2 ** 20;

let work;
let server;
let browser;
let page;

function sample(kind, name = `${kind}.exe`) {
  const path = join(work, 'samples', name);
  const made = spawnSync(makeSample, [kind, path]);
  assert.equal(made.status, 0, String(made.stderr));
  return path;
}

// A sparse source of `size` bytes with the generic sample's bytes at `offset`.
function sparse(name, size, offset) {
  const path = join(work, 'samples', name);
  const bytes = readFileSync(sample('generic', `for-${name}`));
  const fd = openSync(path, 'w');
  writeSync(fd, bytes, 0, bytes.length, offset);
  closeSync(fd);
  spawnSync('truncate', ['-s', String(size), path]);
  return path;
}

// Redirected output is plain bytes with CR LF; the page shows the code page 437 marks as « and ».
function lines(buffer, eol) {
  const text = buffer.toString('latin1').replaceAll('\u00ae', '\u00ab').replaceAll('\u00af', '\u00bb');
  const split = text.split(eol);
  if (split.at(-1) === '') split.pop();
  return split;
}

// `romcarve -- NAME TARGET` in a directory that holds only the source, as NAME (none: missing).
function nativeRun(source, target, name = source && basename(source)) {
  const dir = mkdtempSync(join(work, 'native-'));
  if (source) symlinkSync(source, join(dir, name));
  const env = { ...process.env };
  delete env.NO_COLOR;
  const run = spawnSync(native, ['--', name, target], { cwd: dir, env });
  const files = new Map();
  for (const entry of readdirSync(dir)) {
    if (entry !== name) files.set(entry, readFileSync(join(dir, entry)));
  }
  rmSync(dir, { recursive: true });
  return { out: lines(run.stdout, '\r\n'), err: lines(run.stderr, '\n'), status: run.status, files };
}

// The same run in a terminal, for the colour of every line: the palette's SGR codes.
function nativeColours(source, target) {
  const dir = mkdtempSync(join(work, 'pty-'));
  symlinkSync(source, join(dir, basename(source)));
  const command = `${native} -- ${basename(source)} '${target}' 2>/dev/null`;
  const run = spawnSync('script', ['-qec', command, '/dev/null'],
    { cwd: dir, env: { ...process.env, TERM: 'xterm', NO_COLOR: '' } });
  rmSync(dir, { recursive: true });
  const sgr = [30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97];
  const colours = [];
  let colour = 7;
  // The pty turns LF into CR LF; escapes stand between lines.
  for (const line of run.stdout.toString('latin1').split('\r\n')) {
    let rest = line.replace('\x1b[2J\x1b[H', '');
    for (let m = rest.match(/^\x1b\[(\d+)m/); m; m = rest.match(/^\x1b\[(\d+)m/)) {
      colour = m[1] === '0' ? 7 : sgr.indexOf(Number(m[1]));
      rest = rest.slice(m[0].length);
    }
    colours.push(String(colour));
  }
  return colours.slice(0, -1);
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function assertSameRun(shown, expected, what) {
  assert.deepEqual(shown.out.map((line) => line.text), expected.out, `${what}: standard output`);
  assert.deepEqual(shown.err.map((line) => line.text), expected.err, `${what}: standard error`);
  assert.equal(shown.status, expected.status, `${what}: exit status`);
  assert.deepEqual(shown.files.map((file) => file.name).sort(), [...expected.files.keys()].sort(),
    `${what}: files offered`);
  for (const file of shown.files) {
    const bytes = expected.files.get(file.name);
    assert.ok(file.bytes.equals(bytes), `${what}: ${file.name} differs`);
    assert.equal(file.size, bytes.length, `${what}: size of ${file.name}`);
    assert.equal(file.sha256, sha256(bytes), `${what}: SHA-256 of ${file.name}`);
    assert.equal(file.download, file.name, `${what}: download name of ${file.name}`);
  }
}

before(async () => {
  work = mkdtempSync(join(process.env.TMPDIR || tmpdir(), 'romcarve-web-'));
  mkdirSync(join(work, 'samples'));
  mkdirSync(shots, { recursive: true });
  server = await serve(site);
  browser = await launch();
  page = await openPage(browser, server.url);
});

after(async () => {
  await browser?.close();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('a run on the page is the command line\'s run', () => {
  const cases = [
    ['a generic image', 'generic', 'FIRMWARE.BIN'],
    ['one piece', 'piece', 'FIRMWARE.BIN'],
    ['several pieces', 'specific', 'FIRMWARE.BIN'],
    ['too many pieces', 'many', 'FIRMWARE.BIN'],
    ['a credible BENQ-style chain', 'benq', 'FIRMWARE.BIN'],
    ['a BENQ-style chain of a size that is not credible', 'benq-incredible', 'out.bin'],
    ['nothing found', 'nothing', 'FIRMWARE.BIN'],
    ['a wildcard * in the target name', 'generic', 'FW*.BIN'],
    ['a wildcard ? in the target name', 'generic', 'FW?.BIN'],
    ['a control character in the target name', 'generic', 'FW\u0001.BIN'],
    ['an empty target name', 'generic', ''],
    ['a target name of blanks only', 'generic', '   '],
    ['a target in a directory that does not exist', 'generic', 'sub/FW.BIN'],
  ];
  for (const [what, kind, target] of cases) {
    test(what, async () => {
      const source = sample(kind);
      const [shown] = await runFiles(page, [source], target);
      assertSameRun(shown, nativeRun(source, target), what);
    });
  }

  test('an error after a piece was written leaves that piece, and offers only it', async () => {
    // The second piece's numbered name is the source's own name.
    const source = sample('specific', 'fw.bi1');
    const [shown] = await runFiles(page, [source], 'fw.bin');
    const expected = nativeRun(source, 'fw.bin');
    assert.equal(expected.status, 55);
    assert.deepEqual([...expected.files.keys()], ['fw.bin']);
    assertSameRun(shown, expected, 'error 55 after one piece');
    assert.match(shown.words, /^Exit status 55: error 55: the target is the source file\.$/);
  });

  test('every line has the colour it has in a terminal', async () => {
    for (const [kind, target] of [['generic', 'FIRMWARE.BIN'], ['generic', 'FW*.BIN'],
      ['benq-incredible', 'FIRMWARE.BIN']]) {
      const source = sample(kind);
      const [shown] = await runFiles(page, [source], target);
      assert.deepEqual(shown.out.map((line) => line.colour), nativeColours(source, target),
        `${kind} to ${target}`);
    }
  });
});

describe('the page', () => {
  test('runs several dropped files one after the other, each in its own section', async () => {
    const dropped = [sample('generic', 'one.exe'), sample('benq', 'two.exe'),
      sample('nothing', 'three.exe')];
    const before = (await sections(page)).length;
    await page.$eval('#target', (input) => { input.value = 'FIRMWARE.BIN'; });
    const files = dropped.map((path) => ({ name: basename(path),
      base64: readFileSync(path).toString('base64') }));
    await page.evaluate((list) => {
      const transfer = new DataTransfer();
      for (const { name, base64 } of list) {
        transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
      }
      const drop = document.getElementById('drop');
      drop.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      drop.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, files);
    await page.waitForFunction((count) => {
      const all = document.querySelectorAll('section.run');
      return all.length === count && [...all].every((section) => section.dataset.state === 'done');
    }, { timeout: 60000 }, before + dropped.length);
    const shown = (await sections(page)).slice(before);
    assert.deepEqual(shown.map((section) => section.title), ['one.exe', 'two.exe', 'three.exe']);
    dropped.forEach((path, i) => assertSameRun(shown[i], nativeRun(path, 'FIRMWARE.BIN'), basename(path)));
  });

  test('a file gone or changed after it was picked ends in the error report', async () => {
    // The first file keeps the worker busy while the other two are taken away from it.
    const busy = sparse('busy.exe', GiB / 2, GiB / 4);
    const gone = sample('generic', 'gone.exe');
    const changed = sample('generic', 'changed.exe');
    await page.$eval('#target', (input) => { input.value = 'FIRMWARE.BIN'; });
    const count = (await sections(page)).length;
    await (await page.$('#pick')).uploadFile(busy, gone, changed);
    unlinkSync(gone);
    appendFileSync(changed, 'more');
    await page.waitForFunction((n) => {
      const all = document.querySelectorAll('section.run');
      return all.length === n && [...all].every((section) => section.dataset.state === 'done');
    }, { timeout: 120000 }, count + 3);
    const [first, second, third] = (await sections(page)).slice(count);
    assert.equal(first.status, 0);
    // As a command line whose source is not there.
    assertSameRun(second, nativeRun(null, 'FIRMWARE.BIN', 'gone.exe'), 'gone');
    // As a source the program may not read: the report of 75, in the words of EACCES.
    const refused = nativeRun(join(work, 'samples'), 'FIRMWARE.BIN', 'changed.exe');
    assert.equal(refused.status, 75);
    assert.deepEqual(third.out.map((line) => line.text), refused.out);
    assert.deepEqual(third.err.map((line) => line.text),
      ['romcarve: error 75: changed.exe: Permission denied']);
    assert.equal(third.status, 75);
    assert.deepEqual(third.files, []);
    assert.equal(third.words, 'Exit status 75: error 75: access refused.');
  });

  test('a download button saves the file under its name', async () => {
    const source = sample('piece', 'save.exe');
    const [shown] = await runFiles(page, [source], 'SAVED.BIN');
    const folder = mkdtempSync(join(work, 'downloads-'));
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
    const links = await page.$$('section.run:last-of-type a[download]');
    assert.equal(links.length, 1);
    await links[0].click();
    const deadline = Date.now() + 20000;
    while (!readdirSync(folder).includes('SAVED.BIN') && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(readFileSync(join(folder, 'SAVED.BIN')).equals(shown.files[0].bytes));
  });

  test('the picker follows the target field in the keyboard order; results are live', async () => {
    await page.focus('#target');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pick');
    assert.equal(await page.$eval('#runs', (runs) => runs.getAttribute('aria-live')), 'polite');
    assert.equal(await page.$eval('#target', (input) => input.labels[0].textContent), 'Target name');
  });

  // By now the page holds a section of every sample above, so every colour they print.
  test('every line is readable in light and in dark mode', async () => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      const worst = await page.evaluate(() => {
        const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
        const luminance = (colour) => colour.map((v) => {
          const c = v / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        }).reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
        const contrast = (a, b) => {
          const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
          return (hi + 0.05) / (lo + 0.05);
        };
        const screen = rgb(getComputedStyle(document.querySelector('.screen')).backgroundColor);
        const body = rgb(getComputedStyle(document.body).backgroundColor);
        const found = [];
        for (const line of document.querySelectorAll('.line')) {
          found.push([line.className, contrast(rgb(getComputedStyle(line).color), screen)]);
        }
        for (const text of document.querySelectorAll('h1, h2, p, td, th, label, a.button')) {
          const style = getComputedStyle(text);
          const behind = text.matches('a.button') ? rgb(style.backgroundColor) : body;
          found.push([text.tagName, contrast(rgb(style.color), behind)]);
        }
        return found.reduce((low, next) => (next[1] < low[1] ? next : low));
      });
      assert.ok(worst[1] >= 4.5, `${scheme}: ${worst[0]} has a contrast of ${worst[1].toFixed(2)}`);
    }
    await page.emulateMediaFeatures([]);
  });

  test('a finished run is pictured', async () => {
    const fresh = await openPage(browser, server.url);
    await fresh.setViewport({ width: 820, height: 300 });
    await runFiles(fresh, [sample('generic', 'UPDATER.EXE')], 'FIRMWARE.BIN');
    for (const scheme of ['light', 'dark']) {
      await fresh.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await fresh.screenshot({ path: join(shots, `page-${scheme}.png`), fullPage: true });
    }
    await fresh.close();
  });
});

describe('large sources', () => {
  test('1 GiB with an image near its end: the image, in little memory', async () => {
    const fresh = await openPage(browser, server.url);
    const source = sparse('big.exe', GiB, GiB - 3 * MiB);
    const [shown] = await runFiles(fresh, [source], 'FIRMWARE.BIN');
    assertSameRun(shown, nativeRun(source, 'FIRMWARE.BIN'), '1 GiB');
    assert.equal(shown.files.length, 1);
    assert.ok(shown.memory < 64 * MiB, `WebAssembly memory of ${shown.memory} bytes`);
    console.log(`# 1 GiB searched in ${shown.seconds.toFixed(2)} s; WebAssembly memory ` +
      `${(shown.memory / MiB).toFixed(1)} MiB`);
    await fresh.close();
  });

  // Browsers without JavaScript Promise Integration read each piece with FileReaderSync.
  test('without JSPI: the same runs, in little memory', async () => {
    const plain = await serve(site, { 'worker.js': 'WebAssembly.Suspending = undefined;\n' });
    try {
      const fresh = await openPage(browser, plain.url);
      const sources = [sample('generic'), sample('many'), sparse('plain.exe', GiB, GiB - 3 * MiB)];
      const shown = await runFiles(fresh, sources, 'FIRMWARE.BIN');
      sources.forEach((source, i) => assertSameRun(shown[i], nativeRun(source, 'FIRMWARE.BIN'),
        basename(source)));
      assert.ok(shown[2].memory < 64 * MiB, `WebAssembly memory of ${shown[2].memory} bytes`);
      await fresh.close();
    } finally {
      plain.close();
    }
  });

  test('more than 4 GiB, with the image past 4 GiB', async () => {
    const source = sparse('huge.exe', 4 * GiB + 5 * MiB, 4 * GiB + MiB);
    const [shown] = await runFiles(page, [source], 'FIRMWARE.BIN');
    assertSameRun(shown, nativeRun(source, 'FIRMWARE.BIN'), 'past 4 GiB');
    assert.equal(shown.files.length, 1);
    console.log(`# ${(4 * GiB + 5 * MiB).toLocaleString('en')} bytes searched in ` +
      `${shown.seconds.toFixed(2)} s`);
  });
});
