// The page against the command line: for every sample, the lines the page shows equal the
// native program's redirected output line for line, and the files it offers equal the files the
// native program leaves, byte for byte. Paths come from .ci/web (ROMCARVE_SITE, ROMCARVE_NATIVE,
// ROMCARVE_MAKE_SAMPLE, ROMCARVE_SHOTS).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import {
  appendFileSync, closeSync, copyFileSync, cpSync, mkdirSync, mkdtempSync, openSync, readdirSync,
  readFileSync, rmSync, symlinkSync, unlinkSync, writeFileSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  batches, dropPaths, launch, openPage, pickEach, runFiles, sections, serve,
} from './page.mjs';

const repo = resolve(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../..');
const site = process.env.ROMCARVE_SITE || join(repo, 'build-web/site');
const native = process.env.ROMCARVE_NATIVE || join(repo, 'build/romcarve');
const makeSample = process.env.ROMCARVE_MAKE_SAMPLE || join(repo, 'build/romcarve-sample');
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

// Redirected output in the C locale is plain bytes with CR LF and the code page 437 marks, which
// the page shows as « and ».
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
  const env = { ...process.env, LC_ALL: 'C' };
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
    ['a target name longer than a name may be', 'generic', 'A'.repeat(256)],
    ['a target name as long as a name may be', 'generic', 'A'.repeat(255)],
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
    assert.equal(shown.headline, 'Stopped after 1 file written: fw.bi1: target is the source file');
    assert.equal(shown.words, 'target is the source file. 1 file had been written before it stopped: fw.bin.');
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

// `romcarve --batch --json romcarve-images NAME...` in a directory that holds copies of `paths`
// by their names: its JSON Lines, exit status, and every file under OUTDIR by its path there.
function nativeBatch(paths) {
  const dir = mkdtempSync(join(work, 'batch-'));
  for (const path of paths) cpSync(path, join(dir, basename(path)), { recursive: true });
  const run = spawnSync(native, ['--batch', '--json', '--', 'romcarve-images',
    ...paths.map((path) => basename(path))], { cwd: dir });
  const files = filesBelow(join(dir, 'romcarve-images'));
  rmSync(dir, { recursive: true });
  return { manifest: run.stdout.toString(), status: run.status, files };
}

function filesBelow(root) {
  const files = new Map();
  for (const entry of readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath ?? entry.path, entry.name);
    files.set(path.slice(root.length + 1), readFileSync(path));
  }
  return files;
}

// The zip of all, unpacked by unzip: its manifest, and its other files by their paths.
function unpacked(zip) {
  const dir = mkdtempSync(join(work, 'unzip-'));
  writeFileSync(join(dir, 'all.zip'), zip);
  const run = spawnSync('unzip', ['-q', 'all.zip', '-d', 'all'], { cwd: dir });
  assert.equal(run.status, 0, String(run.stderr));
  const files = filesBelow(join(dir, 'all'));
  rmSync(dir, { recursive: true });
  const manifest = files.get('romcarve-batch.jsonl')?.toString();
  files.delete('romcarve-batch.jsonl');
  return { manifest, files };
}

// A batch on the page against the native batch on the same names: rows, status, and the zip of
// all, name for name and byte for byte, with the same JSON Lines.
function assertSameBatch(shown, expected, what) {
  const lines = expected.manifest.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  const entries = lines.filter((line) => line.path !== undefined);
  assert.equal(shown.status, expected.status, `${what}: exit status`);
  assert.deepEqual(shown.rows.map((row) => row.path), entries.map((entry) => entry.path),
    `${what}: a row a source, in the batch's order`);
  entries.forEach((entry, i) => {
    // An error or a skip is told in the core's own words.
    const words = entry.skipped ?? (entry.outcome?.error !== undefined ? entry.outcome.text : null);
    if (words) assert.ok(shown.rows[i].outcome.includes(words), `${what}: ${entry.path}: ${shown.rows[i].outcome}`);
    assert.deepEqual(shown.rows[i].images, entry.files.map((file) => file.replace(/^romcarve-images\//, '')));
    // A strip, where there is one, marks the images where the batch's line places them.
    if (shown.rows[i].marks.length > 0) {
      assert.deepEqual(shown.rows[i].marks, entry.images.map((image) => [image.offset, image.size]),
        `${what}: ${entry.path}: the strip's marks`);
    }
  });
  if (expected.files.size === 0) {
    assert.equal(shown.download, null, `${what}: no zip of no image`);
    return;
  }
  assert.equal(shown.download, 'romcarve-images.zip', `${what}: the zip's name`);
  const zip = unpacked(shown.zip);
  assert.equal(zip.manifest, expected.manifest, `${what}: the JSON Lines`);
  // The images lie under OUTDIR in the zip, where the JSON Lines' paths lead.
  const under = (name) => `romcarve-images/${name}`;
  assert.deepEqual([...zip.files.keys()].sort(), [...expected.files.keys()].map(under).sort(), `${what}: names`);
  for (const [name, bytes] of expected.files) {
    assert.ok(zip.files.get(under(name)).equals(bytes), `${what}: ${name} differs`);
  }
  for (const entry of entries) {
    for (const path of entry.files) assert.ok(zip.files.has(path), `${what}: ${path} is not in the zip`);
  }
}

// Drops `files` ({name, bytes}) on the page as one drag of the browser's own Files.
async function dropFiles(where, files) {
  await where.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of list) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    const drop = document.getElementById('drop');
    drop.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    drop.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files.map((path) => ({ name: basename(path), base64: readFileSync(path).toString('base64') })));
}

// A folder of samples with a subfolder and an empty one.
function sampleTree(name) {
  const root = join(work, name);
  mkdirSync(join(root, 'sub', 'empty'), { recursive: true });
  for (const [kind, path] of [['generic', 'a.exe'], ['specific', 'sub/b.exe'],
    ['nothing', 'sub/c.exe'], ['benq', 'z.exe']]) {
    spawnSync(makeSample, [kind, join(root, path)]);
  }
  return root;
}

// A zip of `paths` by their names, made by zip(1); `sfx` puts a program's front before it.
function zipOf(name, paths, sfx = false) {
  const dir = mkdtempSync(join(work, 'zip-'));
  for (const path of paths) cpSync(path, join(dir, basename(path)), { recursive: true });
  const made = spawnSync('zip', ['-qr', 'out.zip', ...paths.map((path) => basename(path))], { cwd: dir });
  assert.equal(made.status, 0, String(made.stderr));
  const target = join(work, 'samples', name);
  if (sfx) {
    spawnSync(makeSample, ['stub', join(dir, 'stub')]);
    writeFileSync(target, Buffer.concat([readFileSync(join(dir, 'stub')), readFileSync(join(dir, 'out.zip'))]));
    assert.equal(spawnSync('zip', ['-qA', target]).status, 0);
  } else {
    cpSync(join(dir, 'out.zip'), target);
  }
  rmSync(dir, { recursive: true });
  return target;
}

describe('a batch on the page is the command line\'s batch', () => {
  test('a dropped folder with subfolders: a row a source, and a zip of all', async () => {
    const tree = sampleTree('tree');
    const count = (await sections(page)).length;
    await dropPaths(page, [tree]);
    const [shown] = await batches(page, count, 1);
    assert.equal(shown.title, 'tree');
    assertSameBatch(shown, nativeBatch([tree]), 'a folder');
    assert.equal(shown.outcome, 'success');
    assert.deepEqual([shown.headline, shown.words], ['8 firmware files written from tree',
      '4 files searched: 3 with firmware, 1 with nothing found.']);
    assert.deepEqual(shown.rows.map((row) => row.marks.length), shown.rows.map((row) => row.images.length),
      'every source the page holds pictures its images');
  });

  test('a folder chosen with its button is the same batch as the folder dropped', async () => {
    const tree = sampleTree('chosen-tree');
    const count = (await sections(page)).length;
    await (await page.$('#pick-folder')).uploadFile(tree);
    const [shown] = await batches(page, count, 1);
    assert.equal(shown.title, 'chosen-tree');
    assertSameBatch(shown, nativeBatch([tree]), 'a chosen folder');
  });

  for (const [how, give] of [['dropped', dropFiles],
    ['chosen', async (where, paths) => (await where.$('#pick')).uploadFile(...paths)]]) {
    test(`several files ${how} at once are one batch, each file a PATH of its own`, async () => {
      const given = [sample('generic', `one-${how}.exe`), sample('benq', `two-${how}.exe`),
        sample('nothing', `three-${how}.exe`)];
      const count = (await sections(page)).length;
      await give(page, given);
      const [shown] = await batches(page, count, 1);
      assertSameBatch(shown, nativeBatch(given), `several files ${how}`);
      assert.deepEqual(shown.rows.map((row) => row.images.length), [1, 1, 0]);
    });
  }

  const archives = [
    ['a zip of samples and a folder', () => zipOf('samples.zip',
      [sample('generic', 'in-zip.exe'), sampleTree('zipped-tree')])],
    ['a self-extracting zip', () => zipOf('setup.exe', [sample('specific', 'in-sfx.exe')], true)],
    ['a bomb, skipped where it would expand past its limit', () => {
      const bomb = join(work, 'samples', 'zeros.bin.zst');
      spawnSync('sh', ['-c', `{ printf fw; head -c 256M /dev/zero; } | zstd -q -c > '${bomb}'`]);
      return bomb;
    }],
  ];
  for (const [what, make] of archives) {
    test(`one archive dropped alone is a batch of its members: ${what}`, async () => {
      const archive = make();
      const count = (await sections(page)).length;
      await dropFiles(page, [archive]);
      const [shown] = await batches(page, count, 1);
      assert.equal(shown.title, basename(archive));
      assertSameBatch(shown, nativeBatch([archive]), what);
    });
  }

  test('Cancel mid-batch ends it at once and leaves nothing offered', async () => {
    const fresh = await openPage(browser, server.url);
    const folder = join(work, 'long-batch');
    mkdirSync(folder);
    spawnSync('truncate', ['-s', String(3 * GiB), join(folder, 'big.exe')]);
    spawnSync(makeSample, ['generic', join(folder, 'small.exe')]);
    await dropPaths(fresh, [folder]);
    await fresh.waitForFunction(() => document.querySelector('section.run progress')?.value > 0,
      { timeout: 60000, polling: 50 });
    const bar = await fresh.$eval('section.run progress', (shown) => Number(shown.max));
    assert.ok(bar > 3 * GiB, 'the bar is over the bytes of the whole batch');
    await fresh.click('section.run .cancel');
    const [shown] = await batches(fresh, 0, 1, 5000);
    assert.deepEqual([shown.outcome, shown.download, shown.zip], ['cancelled', null, null]);
    await runFiles(fresh, [sample('piece', 'after-batch.exe')]);
    await fresh.close();
  });
});

describe('the page', () => {
  test('a file gone or changed after it was picked ends in the error report', async () => {
    // The first file keeps the worker busy while the other two are taken away from it.
    const busy = sparse('busy.exe', GiB / 2, GiB / 4);
    const gone = sample('generic', 'gone.exe');
    const changed = sample('generic', 'changed.exe');
    await page.$eval('#target', (input) => { input.value = 'FIRMWARE.BIN'; });
    const count = (await sections(page)).length;
    await pickEach(page, [busy, gone, changed]);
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
    assert.equal(third.headline, 'Nothing written: changed.exe: Permission denied');
  });

  test('a download button saves the file under its name', async () => {
    const source = sample('piece', 'save.exe');
    const [shown] = await runFiles(page, [source], 'SAVED.BIN');
    const folder = mkdtempSync(join(work, 'downloads-'));
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
    const links = await page.$$('section.run:last-of-type .actions a[download]');
    assert.equal(links.length, 1);
    await links[0].click();
    const deadline = Date.now() + 20000;
    while (!readdirSync(folder).includes('SAVED.BIN') && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(readFileSync(join(folder, 'SAVED.BIN')).equals(shown.files[0].bytes));
  });

  test('the picker follows the target field in the keyboard order, named as it reads', async () => {
    await page.focus('#target');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pick');
    assert.equal(await page.$eval('#target', (input) => input.labels[0].textContent), 'Target name');
    const picker = await page.$eval('#pick', (input) => ({ aria: input.getAttribute('aria-label'),
      label: input.labels[0].textContent, seen: input.labels[0].getBoundingClientRect().width }));
    assert.deepEqual(picker, { aria: null, label: 'Choose updaters', seen: picker.seen });
    assert.ok(picker.seen > 0);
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
          const behind = text.matches('.button') ? rgb(style.backgroundColor) : body;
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

  // With JSPI the pieces come from a reader worker; one that cannot start leaves them to be read
  // where the core runs, those asked of it already included.
  test('a reader worker that does not start: the same runs', async () => {
    const served = await serve(site, {}, {
      'reader.js': ({ headers }) => ({ body: Buffer.from("throw new Error('no reader');\n"), headers }),
    });
    try {
      const fresh = await openPage(browser, served.url);
      const sources = [sparse('unread.exe', 40 * MiB + 123, 33 * MiB), sample('many')];
      const shown = await runFiles(fresh, sources, 'FIRMWARE.BIN');
      sources.forEach((source, i) => assertSameRun(shown[i], nativeRun(source, 'FIRMWARE.BIN'),
        basename(source)));
      await fresh.close();
    } finally {
      served.close();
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

// What `--list --json` says of a source: each image's offset and size.
function nativeList(source) {
  const run = spawnSync(native, ['--list', '--json', source]);
  return JSON.parse(run.stdout).images.map(({ offset, size }) => ({ offset, size }));
}

// Each section's picture from `from` on: its image, signature and start pattern marks and its
// entropy bins.
function pictures(where, from = 0) {
  return where.$$eval('section.run', (all, first) => all.slice(first).map((section) => {
    const figure = section.querySelector('figure.picture');
    if (!figure) return null;
    return {
      marks: Array.from(figure.querySelectorAll('.strip .mark'),
        (mark) => ({ offset: Number(mark.dataset.offset), size: Number(mark.dataset.size) })),
      signatures: Array.from(figure.querySelectorAll('.strip .signature'),
        (tick) => ({ offset: Number(tick.dataset.offset), form: Number(tick.dataset.form) })),
      patterns: Array.from(figure.querySelectorAll('.strip .pattern'),
        (tick) => ({ offset: Number(tick.dataset.offset), row: Number(tick.dataset.row) })),
      binSize: Number(figure.dataset.binSize),
      entropy: figure.dataset.entropy.split(',').map((bits) => (bits === '' ? null : Number(bits))),
      words: figure.textContent,
    };
  }), from);
}

describe('the picture of a source', () => {
  test('its image marks sit where the list mode places the images', async () => {
    const kinds = ['generic', 'piece', 'specific', 'many', 'benq'];
    const before = (await sections(page)).length;
    await runFiles(page, kinds.map((kind) => sample(kind, `strip-${kind}.exe`)), 'FIRMWARE.BIN');
    const shown = await pictures(page, before);
    kinds.forEach((kind, i) => {
      const expected = nativeList(join(work, 'samples', `strip-${kind}.exe`));
      assert.ok(expected.length > 0, kind);
      assert.deepEqual(shown[i].marks, expected, kind);
    });
  });

  test('its signature and start pattern marks sit where the images the list mode finds place them', async () => {
    const kinds = ['generic', 'piece', 'specific', 'many', 'benq', 'nothing'];
    const before = (await sections(page)).length;
    await runFiles(page, kinds.map((kind) => sample(kind, `seen-${kind}.exe`)), 'FIRMWARE.BIN');
    const shown = await pictures(page, before);
    const byOffset = (a, b) => a.offset - b.offset;
    kinds.forEach((kind, i) => {
      const listed = JSON.parse(spawnSync(native, ['--list', '--json',
        join(work, 'samples', `seen-${kind}.exe`)]).stdout);
      // A generic image's signature text is its last 8 bytes, or follows it in the third form; a
      // piece's start pattern is its first bytes, or for row 6 stands 674 bytes in.
      const signatures = listed.images.filter((image) => image.kind === 'generic')
        .map(({ form, offset, size }) => ({ offset: offset + size - (form === 3 ? 0 : 8), form }));
      const patterns = listed.images.filter((image) => image.kind === 'specific')
        .map(({ row, offset }) => ({ offset: offset + (row === 6 ? 674 : 0), row }));
      assert.equal(shown[i].signatures.length, listed.signature_hits, `${kind}: signatures`);
      for (const signature of signatures) assert.ok(shown[i].signatures.some((tick) =>
        tick.offset === signature.offset && tick.form === signature.form), `${kind}: signature`);
      assert.deepEqual(shown[i].patterns.sort(byOffset), patterns.sort(byOffset), `${kind}: patterns`);
    });
    const [generic, , specific] = shown;
    assert.match(generic.words, new RegExp('Signatures of the generic layout taken: LITEONIT at ' +
      `offset 0x${(generic.signatures[0].offset).toString(16).toUpperCase().padStart(8, '0')}\\.`));
    assert.match(specific.words, /Start patterns of the specific types seen: row 1 at offset 0x[0-9A-F]{8}; row 2 .* and 1 more\./);
    assert.match(shown[5].words, /No start pattern of a specific type was seen\./);
  });

  test('a start pattern in every window: a thousand ticks, the rest counted in words', async () => {
    const windows = 1200;
    const bytes = Buffer.alloc(windows * 20000 + 1000, 0x55);
    for (let k = 0; k < windows; k++) bytes.set([0x00, 0x00, 0x05, 0xf4], k * 20000 + 100);
    const path = join(work, 'samples', 'patterns.exe');
    writeFileSync(path, bytes);
    const before = (await sections(page)).length;
    const [run] = await runFiles(page, [path], 'FIRMWARE.BIN');
    assert.equal(run.status, nativeRun(path, 'FIRMWARE.BIN').status);
    const [{ patterns, words }] = await pictures(page, before);
    assert.equal(patterns.length, 1000);
    assert.deepEqual(patterns.slice(0, 2), [{ offset: 100, row: 3 }, { offset: 20100, row: 3 }]);
    assert.match(words, /row 3 at offset 0x000138E4 and 1,195 more\./);
  });

  // The search reads each piece once with JSPI and without it; the bins see every byte once.
  for (const [what, prefix] of [['with JSPI', {}],
    ['without JSPI', { 'worker.js': 'WebAssembly.Suspending = undefined;\n' }]]) {
    test(`${what}: a stretch of zeros shows entropy 0, the image's bytes more`, async () => {
      const served = await serve(site, prefix);
      try {
        const fresh = await openPage(browser, served.url);
        // Three pieces of the worker's reads and a bit, the image in the third.
        const size = 24 * MiB + 4097;
        const at = 20 * MiB;
        const name = `zeros-${what.replace(' ', '-')}.exe`;
        const source = sparse(name, size, at);
        const end = at + readFileSync(join(work, 'samples', `for-${name}`)).length;
        const [run] = await runFiles(fresh, [source], 'FIRMWARE.BIN');
        assert.equal(run.status, 0);
        const [{ marks, binSize, entropy, words }] = await pictures(fresh);
        assert.deepEqual(marks, nativeList(source));
        assert.equal(entropy.length, Math.ceil(size / binSize));
        entropy.forEach((bits, bin) => {
          if ((bin + 1) * binSize <= at || bin * binSize >= end) assert.equal(bits, 0, `bin ${bin}`);
        });
        const image = Math.floor((marks[0].offset + marks[0].size / 2) / binSize);
        assert.ok(entropy[image] > 1, `the image's bin: ${entropy[image]}`);
        assert.match(words, /Empty \(entropy 0\): bytes 0 to /);
        await fresh.close();
      } finally {
        served.close();
      }
    });
  }
});

// Every buffer the worker reads from the File, kept to be looked at after the run.
const KEEP_READS = `self.reads = [];
const arrayBuffer = Blob.prototype.arrayBuffer;
Blob.prototype.arrayBuffer = function keep() {
  return arrayBuffer.call(this).then((buffer) => { self.reads.push(buffer); return buffer; });
};
const readAsArrayBuffer = FileReaderSync.prototype.readAsArrayBuffer;
FileReaderSync.prototype.readAsArrayBuffer = function keep(blob) {
  const buffer = readAsArrayBuffer.call(this, blob);
  self.reads.push(buffer);
  return buffer;
};
// What the reader worker hands over was read from the file too.
self.Worker = class extends Worker {
  constructor(url, options) {
    super(url, options);
    if (options && options.name === 'reader') {
      this.addEventListener('message', ({ data }) => {
        if (data.bytes) self.reads.push(data.bytes.buffer);
      });
    }
  }
};
`;

// The worker that ran the page's runs, beside the one that checks and shows names.
async function runWorker(where) {
  const workers = where.workers().filter((one) => one.url().endsWith('/worker.js'));
  const names = await Promise.all(workers.map((one) => one.evaluate(() => self.name)));
  return workers[names.indexOf('')];
}

describe('flat memory', () => {
  // The renderer's memory itself is measured by bench/web.mjs; a buffer not given back is what
  // made it grow, as the collector gets no turn while the core runs.
  for (const [what, prefix] of [['with JSPI', KEEP_READS],
    ['without JSPI', `WebAssembly.Suspending = undefined;\n${KEEP_READS}`]]) {
    test(`${what}: every buffer read from the file is given back by the end of the run`, async () => {
      const served = await serve(site, { 'worker.js': prefix });
      try {
        const fresh = await openPage(browser, served.url);
        const source = sparse(`reads-${what.replace(' ', '-')}.exe`, 40 * MiB + 123, 33 * MiB);
        const [run] = await runFiles(fresh, [source], 'FIRMWARE.BIN');
        assertSameRun(run, nativeRun(source, 'FIRMWARE.BIN'), what);
        const worker = await runWorker(fresh);
        const reads = await worker.evaluate(() => self.reads.map((buffer) => buffer.byteLength));
        assert.ok(reads.length >= 5, `${reads.length} reads`);
        assert.deepEqual(reads.filter((length) => length > 0), []);
        await fresh.close();
      } finally {
        served.close();
      }
    });
  }
});

// Waits until `count` sections are there and every one has finished.
function settled(where, count, timeout = 120000) {
  return where.waitForFunction((n) => {
    const all = document.querySelectorAll('section.run');
    return all.length === n && [...all].every((section) => section.dataset.state === 'done');
  }, { timeout, polling: 100 }, count);
}

describe('the page always starts, or says why', () => {
  test('a core served as application/octet-stream runs', async () => {
    const plain = await serve(site, {}, {
      'romcarve.wasm': ({ body }) => ({ body, headers: { 'content-type': 'application/octet-stream' } }),
    });
    try {
      const fresh = await openPage(browser, plain.url);
      assert.ok(await fresh.evaluate(() => typeof WebAssembly.Suspending === 'function'),
        'the browser has JSPI, where the wrong type once left the page stuck');
      const source = sample('generic');
      const [shown] = await runFiles(fresh, [source], 'FIRMWARE.BIN', 60000);
      assertSameRun(shown, nativeRun(source, 'FIRMWARE.BIN'), 'wrong type');
      await fresh.close();
    } finally {
      plain.close();
    }
  });

  test('a browser without SIMD runs the core built without it, to the same lines and files', async () => {
    const kinds = ['generic', 'piece', 'specific', 'many', 'benq', 'benq-incredible', 'nothing'];
    const plain = await serve(site, { 'worker.js': 'WebAssembly.validate = () => false;\n' });
    try {
      const fresh = await openPage(browser, plain.url);
      const sources = kinds.map((kind) => sample(kind, `nosimd-${kind}.exe`));
      const shown = await runFiles(fresh, sources, 'FIRMWARE.BIN');
      sources.forEach((source, i) => assertSameRun(shown[i], nativeRun(source, 'FIRMWARE.BIN'),
        kinds[i]));
      // The service worker fetches both cores to keep them; the run's worker only the one.
      const worker = await runWorker(fresh);
      const cores = await worker.evaluate(() => performance.getEntriesByType('resource')
        .map((entry) => new URL(entry.name).pathname).filter((path) => path.startsWith('/romcarve')));
      assert.deepEqual(cores.sort(), ['/romcarve-nosimd.js', '/romcarve-nosimd.wasm']);
      await fresh.close();
      // This browser has SIMD: that the core run holds none of it is read from its code.
      const simd = (name) => spawnSync('wasm-dis', [join(site, name)], { maxBuffer: 1 << 30 })
        .stdout.toString().match(/\b(v128|[if](8x16|16x8|32x4|64x2))\./g)?.length ?? 0;
      assert.equal(simd('romcarve-nosimd.wasm'), 0);
      assert.ok(simd('romcarve.wasm') > 0, 'the other core uses SIMD');
    } finally {
      plain.close();
    }
  });

  test('a truncated core ends each run in plain words, and the queue goes on', async () => {
    let cut = true;
    const broken = await serve(site, {}, {
      'romcarve.wasm': ({ body, headers }) => ({ body: cut ? body.subarray(0, 4096) : body, headers }),
    });
    try {
      const fresh = await openPage(browser, broken.url);
      fresh.problems.length = 0;
      const shown = await runFiles(fresh, [sample('generic', 'first.exe'), sample('generic', 'second.exe')],
        'FIRMWARE.BIN', 60000);
      for (const section of shown) {
        assert.equal(section.outcome, 'failure');
        assert.equal(section.words, 'ROMCARVE could not start: its core, romcarve.wasm, arrived ' +
          'damaged or incomplete (4,096 bytes). Reload the page to try again; if this comes back, ' +
          'the site holds a broken copy.');
        assert.deepEqual(section.files, []);
      }
      // Once the site serves the whole core, the next file runs without a reload.
      cut = false;
      const source = sample('generic');
      const [fixed] = await runFiles(fresh, [source], 'FIRMWARE.BIN', 60000);
      assertSameRun(fixed, nativeRun(source, 'FIRMWARE.BIN'), 'after the core came whole');
      await fresh.close();
    } finally {
      broken.close();
    }
  });

  test('a browser without what the core needs is told what it lacks', async () => {
    const old = await serve(site, { 'app.js': 'WebAssembly.validate = () => false;\n' });
    try {
      const fresh = await openPage(browser, old.url);
      const seen = await fresh.evaluate(() => ({
        form: document.getElementById('choose').hidden,
        words: document.getElementById('unsupported').hidden ? null
          : document.getElementById('unsupported').textContent,
      }));
      assert.deepEqual(seen, { form: true, words: 'This page needs WebAssembly exceptions, which ' +
        'this browser does not offer. A current Chromium, Firefox or Safari has them all.' });
      await fresh.close();
    } finally {
      old.close();
    }
    assert.equal(await page.$eval('#choose', (form) => form.hidden), false);
  });

  test('opened from a file, the page says how to open it', async () => {
    const fresh = await browser.newPage();
    await fresh.goto(`file://${join(site, 'index.html')}`, { waitUntil: 'load' });
    const seen = await fresh.evaluate(() => ({
      form: document.getElementById('choose').hidden,
      words: document.getElementById('from-file').hidden ? null
        : document.getElementById('from-file').innerText,
    }));
    assert.equal(seen.form, true);
    assert.match(seen.words ?? '', /python3 -m http\.server 8000 --bind 127\.0\.0\.1[\s\S]*http:\/\/127\.0\.0\.1:8000\//);
    await fresh.close();
  });
});

describe('outcomes on the page', () => {
  let fresh;
  let heard;
  before(async () => {
    fresh = await openPage(browser, server.url);
    await fresh.setViewport({ width: 800, height: 800 });
    // Every text the live region is given, in order.
    await fresh.evaluate(() => {
      window.heard = [];
      new MutationObserver(() => window.heard.push(document.getElementById('announce').textContent))
        .observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
    });
    heard = () => fresh.evaluate(() => window.heard.splice(0));
  });
  after(() => fresh?.close());

  test('each outcome is told apart, brought into view and announced once', async () => {
    const cases = [
      ['specific', 'FIRMWARE.BIN', 'success', 'Done',
        '6 firmware pieces found in specific-success.exe: FIRMWARE.BIN to FIRMWARE.BI5',
        '6 pieces, written as 6 separate files, one a piece: FIRMWARE.BIN to FIRMWARE.BI5.'],
      ['nothing', 'FIRMWARE.BIN', 'nothing', 'Nothing found',
        'No firmware image found in nothing-nothing.exe: no signature, no start pattern',
        'No image of a kind ROMCARVE knows: no signature, no start pattern; nothing was written.'],
      ['generic', 'FW*.BIN', 'failure', 'Failed',
        'Nothing written: FW*.BIN: file name holds a control character or a wildcard',
        'file name holds a control character or a wildcard: change the target name.'],
      ['piece', 'FIRMWARE.BIN', 'success', 'Done', 'Firmware image found in piece-success.exe: FIRMWARE.BIN',
        'Written as FIRMWARE.BIN, 65,536 bytes.'],
    ];
    const frames = new Map();
    for (const [kind, targetName, outcome, badge, headline, words] of cases) {
      const source = sample(kind, `${kind}-${outcome}.exe`);
      const [shown] = await runFiles(fresh, [source], targetName);
      assert.equal(shown.status, nativeRun(source, targetName).status);
      assert.deepEqual([shown.outcome, shown.badge, shown.headline, shown.words],
        [outcome, badge, headline, words], kind);
      assert.deepEqual(await heard(), [`${headline}. ${badge}: ${words}`], kind);
      const seen = await fresh.$eval('section.run:last-of-type', (section) => {
        const box = section.querySelector('.status').getBoundingClientRect();
        const style = getComputedStyle(section.querySelector('.status'));
        return { focused: document.activeElement === section.querySelector('h2'),
          inView: box.top >= 0 && box.bottom <= innerHeight,
          frame: `${style.borderLeftColor} ${style.borderLeftWidth} ${style.backgroundColor}` };
      });
      assert.deepEqual([seen.focused, seen.inView], [true, true], `${kind}: in view and focused`);
      frames.set(outcome, seen.frame);
    }
    assert.equal(new Set(frames.values()).size, 3, 'success, nothing and failure look apart');
    assert.deepEqual(await fresh.$$eval('[aria-live]', (all) => all.map((live) => live.id)), ['announce']);
  });

  test('sizes are grouped and aligned under their header', async () => {
    const [shown] = await runFiles(fresh, [sample('generic')], 'FIRMWARE.BIN');
    assert.equal(shown.files[0].shownSize, shown.files[0].size.toLocaleString('en'));
    assert.match(shown.files[0].shownSize, /^\d{1,3}(,\d{3})+$/);
    const align = await fresh.$eval('section.run:last-of-type table', (table) =>
      [table.querySelector('th.size'), table.querySelector('td.size')].map((cell) => {
        const box = cell.getBoundingClientRect();
        return [getComputedStyle(cell).textAlign, Math.round(box.right)];
      }));
    assert.deepEqual(align[0], align[1]);
    assert.equal(align[0][0], 'right');
  });

  test('the hint names the numbered names a run gives', async () => {
    for (const targetName of ['fw.bin', 'FIRM.BI5', 'fw\u00e9']) {
      await fresh.$eval('#target', (input) => { input.value = ''; });
      await fresh.type('#target', targetName);
      const hint = await fresh.$eval('#target-note', (note) => note.textContent);
      const [, from, to] = hint.match(/numbered names: (.+) to (.+)\.$/) ?? [];
      assert.ok(from, `${targetName}: ${hint}`);
      const stem = from.slice(0, -1);
      const named = [];
      for (let digit = Number(from.at(-1)); digit <= Number(to.at(-1)); digit++) named.push(`${stem}${digit}`);
      assert.equal(to, `${stem}9`);
      // The native run of six pieces: the target, then the next names as the hint gives them.
      const written = [...nativeRun(sample('specific'), targetName).files.keys()];
      const further = named.slice(0, written.length - 1);
      assert.deepEqual(written.sort(), [targetName, ...further].sort(), targetName);
    }
    await fresh.$eval('#target', (input) => { input.value = ''; });
    await fresh.type('#target', 'FW9');
    assert.equal(await fresh.$eval('#target-note', (note) => note.textContent),
      'A name ending in 9 leaves no numbered name for a further piece.');
    assert.equal(nativeRun(sample('specific'), 'FW9').files.size, 1);
  });

  test('a digest the browser refuses still finishes the run', async () => {
    const refusing = await serve(site, {
      'app.js': 'crypto.subtle.digest = () => Promise.reject(new Error(\'refused here\'));\n',
    });
    try {
      const other = await openPage(browser, refusing.url);
      const source = sample('piece');
      const [shown] = await runFiles(other, [source], 'FIRMWARE.BIN', 60000);
      assert.equal(shown.status, 0);
      assert.equal(shown.files[0].sha256, 'not computed: refused here');
      assert.ok(shown.files[0].bytes.equals(nativeRun(source, 'FIRMWARE.BIN').files.get('FIRMWARE.BIN')));
      await other.close();
    } finally {
      refusing.close();
    }
  });

  test('clearing the finished runs takes their downloads away', async () => {
    await runFiles(fresh, [sample('piece')], 'FIRMWARE.BIN');
    const links = await fresh.$$eval('a[download]', (all) => all.map((link) => link.href));
    assert.ok(links.length > 0);
    await fresh.click('#clear');
    assert.equal(await fresh.$$eval('section.run', (all) => all.length), 0);
    const fetched = await fresh.evaluate((hrefs) => Promise.all(hrefs.map((href) =>
      fetch(href).then(() => 'fetched', () => 'gone'))), links);
    assert.deepEqual(new Set(fetched), new Set(['gone']));
  });

  test('no accessibility rule is broken, in light and in dark mode', async () => {
    await runFiles(fresh, [sample('specific'), sample('generic', 'bad-name.exe')], 'FIRMWARE.BIN');
    await runFiles(fresh, [sample('generic', 'bad.exe')], 'FW?.BIN');
    const count = (await sections(fresh)).length;
    await dropFiles(fresh, [sample('specific', 'axe-one.exe'), sample('nothing', 'axe-two.exe')]);
    await batches(fresh, count, 1);
    const axe = readFileSync(join(repo, 'tests/web/node_modules/axe-core/axe.min.js'), 'utf8');
    await fresh.evaluate(axe);
    for (const scheme of ['light', 'dark']) {
      await fresh.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      const violations = await fresh.evaluate(async () => (await axe.run(document)).violations
        .map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`));
      assert.deepEqual(violations, [], scheme);
    }
    await fresh.emulateMediaFeatures([]);
  });
});

describe('a phone', () => {
  test('at 390 px: nothing scrolls sideways, a SHA-256 takes two lines at most', async () => {
    const phone = await openPage(browser, server.url);
    await phone.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 });
    await runFiles(phone, [sample('specific'), sample('many')], 'FIRMWARE.BIN');
    await dropPaths(phone, [sampleTree('phone-tree')]);
    await batches(phone, 2, 1);
    const seen = await phone.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      lines: Array.from(document.querySelectorAll('td.sha256'), (cell) => {
        const style = getComputedStyle(cell);
        return Math.round(cell.getBoundingClientRect().height / parseFloat(style.lineHeight));
      }),
    }));
    assert.ok(seen.width <= 390, `the page is ${seen.width} px wide`);
    assert.ok(seen.lines.length >= 16 && seen.lines.every((lines) => lines <= 2), String(seen.lines));
    await phone.screenshot({ path: join(shots, 'page-phone.png'), fullPage: true });
    await phone.close();
  });
});

describe('progress and cancel', () => {
  test('a run shows its progress by bytes; Cancel ends it at once and the queue goes on', async () => {
    const fresh = await openPage(browser, server.url);
    const long = sparse('long.exe', 3 * GiB, 3 * GiB - 3 * MiB);
    const next = sample('generic', 'after-cancel.exe');
    await fresh.$eval('#target', (input) => { input.value = 'FIRMWARE.BIN'; });
    await pickEach(fresh, [long, next]);
    await fresh.waitForFunction(() => document.querySelector('section.run progress')?.value > 0,
      { timeout: 60000, polling: 50 });
    const bar = await fresh.$eval('section.run progress', (shown) => ({ max: shown.max,
      value: shown.value, name: shown.getAttribute('aria-label') }));
    assert.equal(bar.max, 3 * GiB);
    assert.ok(bar.value > 0 && bar.value < bar.max, `${bar.value} of ${bar.max}`);
    assert.equal(bar.name, 'Bytes of long.exe read');
    const clicked = Date.now();
    await fresh.click('section.run .cancel');
    await fresh.waitForFunction(() => document.querySelector('section.run').dataset.state === 'done',
      { timeout: 5000, polling: 20 });
    assert.ok(Date.now() - clicked < 1000, `cancelled in ${Date.now() - clicked} ms`);
    await settled(fresh, 2, 60000);
    const [cancelled, after] = await sections(fresh);
    assert.deepEqual([cancelled.outcome, cancelled.badge, cancelled.status, cancelled.files],
      ['cancelled', 'Cancelled', null, []]);
    assert.equal(cancelled.words, 'The run was stopped, and nothing it made is kept.');
    assertSameRun(after, nativeRun(next, 'FIRMWARE.BIN'), 'the run after the cancelled one');
    // A waiting run is taken off the queue; the one before it is not disturbed.
    await pickEach(fresh, [long, next]);
    await fresh.waitForFunction(() => document.querySelectorAll('section.run').length === 4);
    await fresh.click('section.run:nth-of-type(4) .cancel');
    await fresh.waitForFunction(() => document.querySelector('section.run:nth-of-type(3) progress')?.value > 0,
      { timeout: 60000, polling: 50 });
    await fresh.click('section.run:nth-of-type(3) .cancel');
    await settled(fresh, 4, 60000);
    const [, , third, fourth] = await sections(fresh);
    assert.equal(third.words, 'The run was stopped, and nothing it made is kept.');
    assert.deepEqual([fourth.words, fourth.out, fourth.files],
      ['It was taken off the queue before it started.', [], []]);
    // A run that printed nothing shows no empty terminal.
    assert.equal(await fresh.$eval('section.run:nth-of-type(4) .screen',
      (screen) => getComputedStyle(screen).display), 'none');
    await fresh.close();
  });
});

describe('installed and offline', () => {
  // No run starts before the site goes, so the core each needs is one the service worker kept.
  for (const [what, prefix] of [['with SIMD', {}],
    ['without SIMD', { 'worker.js': 'WebAssembly.validate = () => false;\n' }]]) {
    test(`${what}: the page installs, and runs with the site gone`, async () => {
      const own = await serve(site, prefix);
      const fresh = await openPage(browser, own.url);
      const session = await fresh.createCDPSession();
      const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);
      await fresh.evaluate(() => navigator.serviceWorker.ready);
      own.close();
      await fresh.reload({ waitUntil: 'load' });
      const source = sample('benq', 'offline.exe');
      const [shown] = await runFiles(fresh, [source], 'FIRMWARE.BIN', 60000);
      assertSameRun(shown, nativeRun(source, 'FIRMWARE.BIN'), `offline ${what}`);
      await fresh.close();
    });
  }

  test('the page loads nothing from elsewhere and sends nothing there', async () => {
    let asked = 0;
    const elsewhere = createServer((request, response) => {
      asked += 1;
      response.writeHead(200, { 'access-control-allow-origin': '*' }).end('x');
    });
    await new Promise((done) => elsewhere.listen(0, '127.0.0.1', done));
    // localhost is another origin than 127.0.0.1, on the same loopback.
    const away = `http://localhost:${elsewhere.address().port}/`;
    try {
      const fresh = await openPage(browser, server.url);
      const tried = await fresh.evaluate(async (url) => {
        const outcomes = [];
        outcomes.push(await fetch(url).then(() => 'fetched', () => 'refused'));
        outcomes.push(navigator.sendBeacon(url, 'x') ? 'queued' : 'refused');
        const image = new Image();
        outcomes.push(await new Promise((done) => {
          image.onload = () => done('loaded');
          image.onerror = () => done('refused');
          image.src = url;
        }));
        return outcomes;
      }, away);
      await runFiles(fresh, [sample('generic', 'closed.exe')], 'FIRMWARE.BIN');
      await new Promise((done) => setTimeout(done, 200));
      assert.deepEqual([tried[0], tried[2]], ['refused', 'refused']);
      assert.equal(asked, 0, 'the other server was asked');
      await fresh.close();
    } finally {
      elsewhere.close();
    }
  });
});

// `romcarve --list --json NAME [TARGET]` in a directory that holds only the source.
function nativeListRun(source, target) {
  const dir = mkdtempSync(join(work, 'list-'));
  const name = basename(source);
  symlinkSync(source, join(dir, name));
  const run = spawnSync(native, ['--list', '--json', name, ...(target ? [target] : [])], { cwd: dir });
  const left = readdirSync(dir).filter((entry) => entry !== name);
  rmSync(dir, { recursive: true });
  return { out: run.stdout, err: lines(run.stderr, '\n'), status: run.status, left };
}

// Lists `paths` on the page, the choice beside the target name ticked; each section's report
// as downloaded, its table and its outcome.
async function listFiles(where, paths, targetName = 'FIRMWARE.BIN') {
  await where.$eval('#list-only', (box) => { box.checked = true; });
  const shown = await runFiles(where, paths, targetName);
  await where.$eval('#list-only', (box) => { box.checked = false; });
  const reports = await where.$$eval('section.run', (all, count) => Promise.all(
    all.slice(-count).map(async (section) => {
      const link = section.querySelector('.report a');
      const bytes = link ? Array.from(new Uint8Array(await (await fetch(link.href)).arrayBuffer()))
        : null;
      const rows = Array.from(section.querySelectorAll('table.images tr.image'), (row) => {
        const cell = (kind) => row.querySelector(`td.${kind}`);
        return { ...(cell('member') ? { member: cell('member').textContent } : {}),
          name: cell('name').textContent,
          kind: cell('kind').textContent, start: Number(cell('start').dataset.value),
          offset: Number(cell('offset').dataset.value), size: Number(cell('size').dataset.value),
          shown: [cell('start'), cell('offset'), cell('size')].map((c) => c.textContent),
          sha256: cell('sha256').textContent };
      });
      return { bytes, rows, notes: Array.from(section.querySelectorAll('.members li'), (li) => li.textContent),
        download: link?.getAttribute('download'), linkText: link?.textContent };
    })), paths.length);
  return shown.map((section, i) => ({ ...section, ...reports[i],
    report: reports[i].bytes && Buffer.from(reports[i].bytes) }));
}

// What the table should show for a report: every image of the source, then of each member.
function tableOf(document) {
  const members = document.members ?? [];
  const row = (member) => (image) => ({
    ...(members.length > 0 ? { member: member?.path ?? '' } : {}), name: image.name,
    kind: image.kind, start: image.start, offset: image.offset, size: image.size,
    shown: [image.start.toLocaleString('en'),
      `${image.offset.toLocaleString('en')} (${image.offset_hex})`, image.size.toLocaleString('en')],
    sha256: image.sha256 });
  return [...document.images.map(row(null)),
    ...members.flatMap((member) => (member.images ?? []).map(row(member)))];
}

function assertSameList(shown, expected, what) {
  assert.equal(shown.status, expected.status, `${what}: exit status`);
  assert.deepEqual(expected.left, [], `${what}: the native list wrote a file`);
  assert.equal(shown.report.toString('utf8'), expected.out.toString('utf8'), `${what}: report`);
  assert.ok(shown.report.equals(expected.out), `${what}: report bytes`);
  assert.deepEqual(shown.err.map((line) => line.text), expected.err, `${what}: standard error`);
  assert.deepEqual(shown.files, [], `${what}: files offered`);
  assert.deepEqual(shown.rows, tableOf(JSON.parse(expected.out)), `${what}: table`);
}

describe('the list mode on the page', () => {
  // Archives of samples, made with the archivers the tests have: a zip, a 7z, and a zip behind a
  // program that carries no image (a self-extracting updater), its offsets made to fit.
  function archives() {
    const dir = mkdtempSync(join(work, 'archives-'));
    const inside = ['generic', 'specific', 'benq'].map((kind) => sample(kind, `in-${kind}.exe`));
    const made = (command, args) => {
      const done = spawnSync(command, args, { cwd: dir });
      assert.equal(done.status, 0, `${command}: ${done.stderr}`);
    };
    made('zip', ['-q', '-j', 'updaters.zip', ...inside]);
    made('7z', ['a', '-bd', '-bso0', 'updaters.7z', ...inside]);
    made('zip', ['-q', '-j', 'sfx-body.zip', inside[0], inside[2]]);
    writeFileSync(join(dir, 'setup.exe'), Buffer.concat([readFileSync(sample('stub', 'sfx-stub.exe')),
      readFileSync(join(dir, 'sfx-body.zip'))]));
    made('zip', ['-q', '-A', 'setup.exe']);
    return ['updaters.zip', 'updaters.7z', 'setup.exe'].map((name) => join(dir, name));
  }

  // A 7z whose member expands past the limit: whatever lay behind it is never reached.
  function stoppedArchive() {
    const dir = mkdtempSync(join(work, 'solid-'));
    assert.equal(spawnSync('sh', ['-c', 'head -c 64M /dev/zero > zeros.bin && ' +
      '7z a -bd -bso0 solid.7z zeros.bin && rm zeros.bin'], { cwd: dir }).status, 0);
    return join(dir, 'solid.7z');
  }

  test('its report is the command line\'s, byte for byte, and its table shows the report', async () => {
    const cases = [
      ...['generic', 'piece', 'specific', 'many', 'benq', 'nothing', 'stub'].map((kind) =>
        [kind, sample(kind, `list-${kind}.exe`), 'FIRMWARE.BIN']),
      ['an incredible chain, to another name', sample('benq-incredible', 'list-bi.exe'), 'out.bin'],
      ['no target name', sample('specific', 'list-untargeted.exe'), ''],
      ['a wildcard in the target name', sample('generic', 'list-wild.exe'), 'FW*.BIN'],
      ...archives().map((path) => [basename(path), path, 'FIRMWARE.BIN']),
    ];
    for (const [what, source, targetName] of cases) {
      const [shown] = await listFiles(page, [source], targetName);
      const expected = nativeListRun(source, targetName);
      assertSameList(shown, expected, what);
      assert.equal(shown.download, `${basename(source)}.json`, what);
      assert.equal(shown.linkText, 'Download the report (JSON)', what);
    }
  });

  // The command line lists a directory as a collection; the page's list holds one File, and a
  // folder's files are not read there: it says so as the walk says it, and offers the lines.
  test('a dropped folder is listed as a collection that the page cannot read', async () => {
    const folder = join(work, 'listed-dir');
    mkdirSync(folder, { recursive: true });
    const fresh = await openPage(browser, server.url);
    await fresh.$eval('#list-only', (box) => { box.checked = true; });
    await dropPaths(fresh, [folder]);
    await fresh.waitForFunction(() => document.querySelector('section.run')?.dataset.state === 'done');
    const [shown] = await sections(fresh);
    const report = await fresh.$eval('.report a', async (link) => (await fetch(link.href)).text());
    const lines = report.trimEnd().split('\n').map((line) => JSON.parse(line));
    // The page gives its target name too, which a collection takes for a PATH, and names no
    // image: the folder's files are not read there.
    assert.equal(lines.at(-1).summary.exit_status, shown.status);
    assert.equal(lines.at(-1).summary.images, 0);
    assert.ok(lines.slice(0, -1).every((line) => typeof line.path === 'string'), report);
    await fresh.close();
  });

  test('the archives hold their members\' images, and the outcome counts them', async () => {
    const [zip, sevenZip, sfx] = archives();
    const shown = await listFiles(page, [zip, sevenZip, sfx]);
    for (const [section, members] of [[shown[0], 3], [shown[1], 3], [shown[2], 2]]) {
      const rows = section.rows.filter((row) => row.member);
      assert.equal(new Set(rows.map((row) => row.member)).size, members, section.title);
      assert.equal(section.badge, 'Done');
      assert.match(section.headline, new RegExp(`^${section.rows.length} firmware images found in ` +
        `${section.title.replace('.', '\\.')}, an? [\\w -]+ of ${members} members$`));
      assert.equal(section.words,
        `${section.rows.length} images in its members would be written, each under its member's name.`);
    }
  });

  test('an archive bomb stops as the command line stops it, in little memory', async () => {
    const dir = mkdtempSync(join(work, 'bomb-'));
    const shell = (command) => assert.equal(spawnSync('sh', ['-c', command], { cwd: dir }).status, 0);
    // Expands past a thousand times its size: stopped as it expands; a member too large by its
    // header: skipped before it does; the member behind both is searched all the same.
    shell('{ printf fw; head -c 256M /dev/zero; } | zstd -q -c > zeros.bin.zst');
    shell('head -c 128M /dev/zero > zeros.bin && zip -q -Z bzip2 ratio.zip zeros.bin && rm zeros.bin');
    copyFileSync(sample('generic', 'behind.exe'), join(dir, 'fw.exe'));
    shell('zip -q ratio.zip fw.exe');
    const sources = [...['zeros.bin.zst', 'ratio.zip'].map((name) => join(dir, name)),
      stoppedArchive()];
    const shown = await listFiles(page, sources);
    sources.forEach((source, i) => assertSameList(shown[i], nativeListRun(source), basename(source)));
    const stopped = 'skipped, expands past 1000 times its compressed size';
    assert.deepEqual(shown[0].notes, [`ZEROS.BIN.ZST/zeros.bin: ${stopped}`]);
    assert.deepEqual(shown[1].notes, [`RATIO.ZIP/zeros.bin: ${stopped}`]);
    assert.deepEqual(shown[1].rows.map((row) => row.member), ['RATIO.ZIP/fw.exe']);
    assert.deepEqual(shown[2].notes, ['Stopped: a member expands past 1000 times its compressed ' +
      'size, and the rest lies behind it.', `SOLID.7Z/zeros.bin: ${stopped}`]);
    for (const section of shown) assert.ok(section.memory <= 64 * MiB, `${section.memory} bytes`);
  });

  test('a list ends as a run does: its outcome told apart and announced once, its images pictured', async () => {
    const fresh = await openPage(browser, server.url);
    await fresh.setViewport({ width: 800, height: 800 });
    await fresh.evaluate(() => {
      window.heard = [];
      new MutationObserver(() => window.heard.push(document.getElementById('announce').textContent))
        .observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
    });
    const cases = [
      ['specific', 'FIRMWARE.BIN', 'success', 'Done',
        '6 firmware pieces found in told-specific.exe: FIRMWARE.BIN to FIRMWARE.BI5',
        '6 pieces, to be written as 6 separate files, one a piece: FIRMWARE.BIN to FIRMWARE.BI5.'],
      ['piece', 'FIRMWARE.BIN', 'success', 'Done', 'Firmware image found in told-piece.exe: FIRMWARE.BIN',
        'It would be written as FIRMWARE.BIN, 65,536 bytes.'],
      ['many', 'FIRMWARE.BIN', 'warning', 'Warning',
        '10 firmware pieces found in told-many.exe, and one more that would not be written',
        'Too many pieces: 10 to be written as 10 separate files, FIRMWARE.BIN to FIRMWARE.BI9. A ' +
        'further piece was found and would not be written: no numbered name is left after ' +
        'FIRMWARE.BI9, and the search stopped there.'],
      [stoppedArchive(), 'FIRMWARE.BIN', 'warning', 'Warning',
        'No firmware image found in solid.7z, a 7z of 1 member',
        'Reading it stopped: a member expands past 1000 times its compressed size, and the rest ' +
        'lies behind it.'],
      ['nothing', 'FIRMWARE.BIN', 'nothing', 'Nothing found',
        'No firmware image found in told-nothing.exe: no signature',
        'No image of a kind ROMCARVE knows: no signature; nothing would be written.'],
      ['generic', 'FW*.BIN', 'failure', 'Failed',
        'Nothing listed: file name holds a control character or a wildcard',
        'file name holds a control character or a wildcard.'],
    ];
    for (const [kind, targetName, outcome, badge, headline, words] of cases) {
      const source = kind.startsWith('/') ? kind : sample(kind, `told-${kind}.exe`);
      const [shown] = await listFiles(fresh, [source], targetName);
      assert.equal(shown.status, nativeListRun(source, targetName).status, kind);
      assert.deepEqual([shown.outcome, shown.badge, shown.headline, shown.words],
        [outcome, badge, headline, words], kind);
      assert.deepEqual(await fresh.evaluate(() => window.heard.splice(0)),
        [`${headline}. ${badge}: ${words}`], kind);
      const focused = await fresh.$eval('section.run:last-of-type', (section) =>
        document.activeElement === section.querySelector('h2'));
      assert.ok(focused, `${kind}: focused`);
      const [picture] = await pictures(fresh, (await sections(fresh)).length - 1);
      const images = JSON.parse(shown.report).images.map(({ offset, size }) => ({ offset, size }));
      assert.deepEqual(picture?.marks ?? [], images, `${kind}: the strip`);
    }
    await fresh.close();
  });

  test('a list reads on a phone and to a screen reader', async () => {
    const axe = readFileSync(join(repo, 'tests/web/node_modules/axe-core/axe.min.js'), 'utf8');
    for (const [what, viewport] of [
      ['phone', { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 }],
      ['desktop', { width: 1000, height: 800 }]]) {
      const fresh = await openPage(browser, server.url);
      await fresh.setViewport(viewport);
      await listFiles(fresh, [sample('specific', `${what}-list.exe`), archives()[0]]);
      await fresh.screenshot({ path: join(shots, `page-list-${what}.png`), fullPage: true });
      const seen = await fresh.evaluate(() => ({
        width: document.documentElement.scrollWidth,
        // The lines its text takes, whatever the height of its row.
        lines: Array.from(document.querySelectorAll('table.images td.sha256'), (cell) => {
          const range = document.createRange();
          range.selectNodeContents(cell);
          return new Set(Array.from(range.getClientRects(), (box) => Math.round(box.top))).size;
        }),
      }));
      assert.ok(seen.width <= viewport.width, `${what}: the page is ${seen.width} px wide`);
      assert.ok(seen.lines.length >= 12 && seen.lines.every((lines) => lines <= 2),
        `${what}: ${seen.lines}`);
      await fresh.evaluate(axe);
      for (const scheme of ['light', 'dark']) {
        await fresh.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        const violations = await fresh.evaluate(async () => (await axe.run(document)).violations
          .map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`));
        assert.deepEqual(violations, [], `${what}, ${scheme}`);
      }
      await fresh.close();
    }
  });
});

// Pastes `paths` on the page as files copied in a file manager are pasted.
async function pasteFiles(where, paths) {
  await where.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of list) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true,
      cancelable: true }));
  }, paths.map((path) => ({ name: basename(path), base64: readFileSync(path).toString('base64') })));
}

const PHONE = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };
const DESKTOP = { width: 1280, height: 800 };

describe('the page for people', () => {
  for (const viewport of [DESKTOP, PHONE]) {
    test(`at ${viewport.width} x ${viewport.height}: the headline in view and focused, its first download within the viewport`, async () => {
      const fresh = await openPage(browser, server.url);
      await fresh.setViewport(viewport);
      const cases = [
        ['one image', () => runFiles(fresh, [sample('generic', `first-${viewport.width}.exe`)]), 'Download'],
        ['several pieces', () => runFiles(fresh, [sample('specific', `pieces-${viewport.width}.exe`)]),
          'Download all (zip)'],
        ['a batch', async () => {
          const count = (await sections(fresh)).length;
          await (await fresh.$('#pick')).uploadFile(sample('generic', `b1-${viewport.width}.exe`),
            sample('benq', `b2-${viewport.width}.exe`));
          return batches(fresh, count, 1);
        }, 'Download all (zip)'],
      ];
      for (const [what, run, action] of cases) {
        await run();
        const seen = await fresh.$eval('section.run:last-of-type', (section) => {
          const box = (element) => {
            const { top, bottom } = element.getBoundingClientRect();
            return { top, bottom };
          };
          const primary = section.querySelector('.actions .button');
          return { heading: box(section.querySelector('h2')), primary: primary && box(primary),
            action: primary?.textContent, height: innerHeight,
            focused: document.activeElement === section.querySelector('h2'),
            folded: !section.querySelector('details.details').open &&
              section.querySelector('details.details').contains(section.querySelector('.screen')) };
        });
        assert.equal(seen.action, action, what);
        assert.ok(seen.heading.top >= 0 && seen.heading.bottom <= seen.height,
          `${what}: the headline at ${seen.heading.top} to ${seen.heading.bottom} px`);
        assert.ok(seen.primary.top >= 0 && seen.primary.bottom <= seen.height,
          `${what}: the first download at ${seen.primary.top} to ${seen.primary.bottom} px`);
        assert.deepEqual([seen.focused, seen.folded], [true, true], what);
      }
      // A person typing a target name keeps the field, where it is.
      await fresh.evaluate(() => window.scrollTo(0, 0));
      await fresh.focus('#target');
      await runFiles(fresh, [sample('piece', `typing-${viewport.width}.exe`)]);
      assert.deepEqual(await fresh.evaluate(() => [document.activeElement.id, window.scrollY]), ['target', 0]);
      await fresh.close();
    });
  }

  test('each outcome has the headline that says what happened', async () => {
    const fresh = await openPage(browser, server.url);
    const damaged = () => {
      const whole = readFileSync(zipOf('whole.zip', [sample('generic', 'in-damaged.exe')]));
      const path = join(work, 'samples', 'damaged.zip');
      writeFileSync(path, whole.subarray(0, 300000));
      return path;
    };
    const run = async (path, targetName = 'FIRMWARE.BIN') => (await runFiles(fresh, [path], targetName))[0];
    const cases = [
      ['generic', () => run(sample('generic', 't-generic.exe')), 'success',
        'Firmware image found in t-generic.exe: FIRMWARE.BIN', /^Written as FIRMWARE\.BIN, 262,144 bytes\.$/],
      ['piece', () => run(sample('piece', 't-piece.exe')), 'success',
        'Firmware image found in t-piece.exe: FIRMWARE.BIN', /^Written as FIRMWARE\.BIN, 65,536 bytes\.$/],
      ['specific', () => run(sample('specific', 't-specific.exe')), 'success',
        '6 firmware pieces found in t-specific.exe: FIRMWARE.BIN to FIRMWARE.BI5',
        /^6 pieces, written as 6 separate files, one a piece: FIRMWARE\.BIN to FIRMWARE\.BI5\.$/],
      ['many', () => run(sample('many', 't-many.exe')), 'warning',
        '10 firmware pieces found in t-many.exe, and one more that was not written',
        /^Too many pieces: 10 written as 10 separate files, FIRMWARE\.BIN to FIRMWARE\.BI9\. A further piece was found and not written: no numbered name is left after FIRMWARE\.BI9, and the search stopped there\.$/],
      ['benq', () => run(sample('benq', 't-benq.exe')), 'success',
        'Firmware image found in t-benq.exe: FIRMWARE.BIN',
        /^A BENQ-style chain of \d+ groups, written as FIRMWARE\.BIN, [\d,]+ bytes\.$/],
      ['benq-incredible', () => run(sample('benq-incredible', 't-incredible.exe')), 'warning',
        'Firmware image of a size that is not credible found in t-incredible.exe: FIRMWARE.BIN',
        /^A BENQ-style chain of 3 groups, written as FIRMWARE\.BIN: 98,304 bytes, a size no drive's firmware comes in\./],
      ['nothing', () => run(sample('nothing', 't-nothing.exe')), 'nothing',
        'No firmware image found in t-nothing.exe: no signature, no start pattern', /nothing was written\.$/],
      ['a wrong name', () => run(sample('generic', 't-wrong.exe'), 'FW?.BIN'), 'failure',
        'Nothing written: FW?.BIN: file name holds a control character or a wildcard',
        /^file name holds a control character or a wildcard: change the target name\.$/],
      ['an archive', async () => {
        const count = (await sections(fresh)).length;
        await dropFiles(fresh, [zipOf('t.zip', [sample('generic', 'z-generic.exe'), sample('nothing', 'z-nothing.exe')])]);
        const [shown] = await batches(fresh, count, 1);
        assert.deepEqual(shown.rows[0].outcome, 'A zip of 2 members, searched below.');
        assert.deepEqual(shown.rowKinds, ['archive', 'success', 'nothing']);
        assert.match(shown.zipText, /^Download all \(zip\) romcarve-images\.zip holds 1 image in the folder romcarve-images, and romcarve-batch\.jsonl beside it, whose paths lead to them; [\d,]+ bytes\.$/);
        return shown;
      }, 'success', '1 firmware file written from t.zip',
      /^2 files searched: 1 with firmware, 1 with nothing found, 1 archive searched inside\.$/],
      ['a damaged zip', async () => {
        const count = (await sections(fresh)).length;
        await dropFiles(fresh, [damaged()]);
        const [shown] = await batches(fresh, count, 1);
        assert.deepEqual([shown.download, shown.zipText], [null, null], 'no zip of no image');
        return shown;
      }, 'failure', 'Nothing written from damaged.zip',
      /^1 file searched: 1 archive searched inside, 1 warning, 1 error\.$/],
      ['a folder in list mode', async () => {
        const folder = join(work, 'list-mode-folder');
        mkdirSync(folder, { recursive: true });
        const count = (await sections(fresh)).length;
        await fresh.$eval('#list-only', (box) => { box.checked = true; });
        await dropPaths(fresh, [folder]);
        await settled(fresh, count + 1);
        await fresh.$eval('#list-only', (box) => { box.checked = false; });
        return (await sections(fresh, count))[0];
      }, 'failure', 'Nothing listed: list-mode-folder: the page does not read a folder\'s files in the list mode',
      /^The list mode takes files; untick it to search the folder\.$/],
    ];
    for (const [what, make, outcome, headline, words] of cases) {
      const shown = await make();
      assert.deepEqual([shown.outcome, shown.headline], [outcome, headline], what);
      assert.match(shown.words, words, what);
    }
    await fresh.close();
  });

  test('the list box governs every way a source comes in', async () => {
    const fresh = await openPage(browser, server.url);
    const folder = join(work, 'listed-folder');
    mkdirSync(folder, { recursive: true });
    spawnSync(makeSample, ['generic', join(folder, 'inside.exe')]);
    await fresh.$eval('#list-only', (box) => { box.checked = true; });
    const ways = [
      ['the file button', (where) => where.$('#pick').then((input) => input.uploadFile(
        sample('generic', 'way-1.exe'), sample('piece', 'way-2.exe'))), 2],
      ['the folder button', (where) => where.$('#pick-folder').then((input) => input.uploadFile(folder)), 1],
      ['a drop', (where) => dropFiles(where, [sample('generic', 'way-3.exe'), sample('nothing', 'way-4.exe')]), 2],
      ['a paste', (where) => pasteFiles(where, [sample('specific', 'way-5.exe')]), 1],
    ];
    for (const [way, give, count] of ways) {
      const before = (await sections(fresh)).length;
      await give(fresh);
      await settled(fresh, before + count);
      const shown = await fresh.$$eval('section.run', (all, from) => all.slice(from).map((section) =>
        ({ mode: section.dataset.mode, batch: section.dataset.batch ?? null,
          report: Boolean(section.querySelector('.report a')), zip: Boolean(section.querySelector('.zip')) })),
      before);
      assert.deepEqual(shown, new Array(count).fill({ mode: 'list', batch: null, report: true, zip: false }), way);
    }
    // Unticked, the same ways search and write.
    await fresh.$eval('#list-only', (box) => { box.checked = false; });
    const before = (await sections(fresh)).length;
    await pasteFiles(fresh, [sample('generic', 'way-6.exe')]);
    await settled(fresh, before + 1);
    assert.equal((await sections(fresh, before))[0].files.length, 1, 'pasted, unticked');
    await fresh.close();
  });

  test('the target name is checked as it is typed, by the command line\'s own rule', async () => {
    const fresh = await openPage(browser, server.url);
    const source = sample('generic', 'names.exe');
    const type = (value) => fresh.$eval('#target', (input, text) => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
    const field = () => fresh.evaluate(() => ({ note: document.getElementById('target-note').textContent,
      invalid: document.getElementById('target').getAttribute('aria-invalid'),
      disabled: [document.getElementById('pick').disabled, document.getElementById('pick-folder').disabled] }));
    const refusedNames = ['', '   ', 'FW*.BIN', 'FW?.BIN', 'FW\u0001.BIN', 'sub/dir.bin', 'a/', '..', '.',
      '/', 'A'.repeat(256), 'A'.repeat(300)];
    for (const name of refusedNames) {
      const native = nativeRun(source, name);
      const [, number, reason] = native.err[0].match(/^romcarve: error (\d+): (?:.*: )?(.+)$/);
      assert.equal(String(native.status), number, JSON.stringify(name));
      await type(name);
      await fresh.waitForFunction((text) => document.getElementById('target-note').textContent.includes(text),
        { timeout: 20000, polling: 50 }, `(error ${number}): ${reason}`);
      const seen = await field();
      assert.deepEqual([seen.invalid, seen.disabled], ['true', [true, true]], JSON.stringify(name));
      assert.doesNotMatch(seen.note, /numbered names/, JSON.stringify(name));
    }
    // A drop starts nothing while the name is refused, and says why.
    const count = (await sections(fresh)).length;
    await dropFiles(fresh, [source]);
    await fresh.waitForFunction(() => document.getElementById('announce').textContent.startsWith('Nothing was started'));
    assert.equal((await sections(fresh)).length, count);
    for (const name of ['FW.BIN', 'A'.repeat(255), 'x y.bin']) {
      assert.equal(nativeRun(source, name).status, 0, name);
      await type(name);
      await fresh.waitForFunction(() => document.getElementById('target').getAttribute('aria-invalid') === 'false',
        { timeout: 20000, polling: 50 });
      const seen = await field();
      assert.match(seen.note, /numbered names/, name);
      assert.deepEqual(seen.disabled, [false, false], name);
    }
    // The list mode takes no target name at all.
    await type('');
    await fresh.waitForFunction(() => document.getElementById('target').getAttribute('aria-invalid') === 'true');
    await fresh.click('#list-only');
    await fresh.waitForFunction(() => document.getElementById('target').getAttribute('aria-invalid') === 'false');
    await fresh.close();
  });

  test('no accessibility rule is broken in any state, at 1280 and 390 px, light and dark', async () => {
    const axe = readFileSync(join(repo, 'tests/web/node_modules/axe-core/axe.min.js'), 'utf8');
    for (const viewport of [DESKTOP, PHONE]) {
      const fresh = await openPage(browser, server.url);
      await fresh.setViewport(viewport);
      await runFiles(fresh, ['generic', 'specific', 'many', 'benq-incredible', 'nothing'].map((kind) =>
        sample(kind, `axe-${kind}-${viewport.width}.exe`)));
      await runFiles(fresh, [sample('generic', `axe-bad-${viewport.width}.exe`)], 'FW?.BIN');
      let count = (await sections(fresh)).length;
      await dropFiles(fresh, [sample('specific', `axe-b1-${viewport.width}.exe`),
        zipOf(`axe-${viewport.width}.zip`, [sample('nothing', `axe-b2-${viewport.width}.exe`)])]);
      await batches(fresh, count, 1);
      await listFiles(fresh, [sample('specific', `axe-list-${viewport.width}.exe`)]);
      count = (await sections(fresh)).length;
      await fresh.$eval('#list-only', (box) => { box.checked = true; });
      await dropPaths(fresh, [mkdtempSync(join(work, 'axe-folder-'))]);
      await settled(fresh, count + 1);
      await fresh.$eval('#list-only', (box) => { box.checked = false; });
      // A refused target name.
      await fresh.$eval('#target', (input) => {
        input.value = 'FW*.BIN';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await fresh.waitForFunction(() => document.getElementById('target').getAttribute('aria-invalid') === 'true',
        { timeout: 20000 });
      await fresh.evaluate(axe);
      for (const open of [false, true]) {
        await fresh.$$eval('details.details', (all, state) => all.forEach((details) => { details.open = state; }), open);
        for (const scheme of ['light', 'dark']) {
          await fresh.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
          const violations = await fresh.evaluate(async () => (await axe.run(document)).violations
            .map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`));
          assert.deepEqual(violations, [], `${viewport.width} px, ${scheme}, details ${open ? 'open' : 'closed'}`);
        }
      }
      if (viewport === PHONE) {
        // The two choose buttons one above the other, as wide as each other.
        const buttons = await fresh.$$eval('.choices .button', (all) => all.map((button) => {
          const box = button.getBoundingClientRect();
          return [Math.round(box.left), Math.round(box.width)];
        }));
        assert.deepEqual(buttons[0], buttons[1]);
      } else {
        // Every header of a table on one line, and no source's name broken inside a word.
        const broken = await fresh.evaluate(() => Array.from(document.querySelectorAll('th, tr.source td.name'),
          (cell) => {
            const range = document.createRange();
            range.selectNodeContents(cell);
            return [cell.textContent, new Set(Array.from(range.getClientRects(), (box) => Math.round(box.top))).size];
          }).filter(([, lines]) => lines > 1));
        assert.deepEqual(broken, []);
      }
      await fresh.close();
    }
  });

  test('the progress shows its figure, a drag is labelled, and the strip\'s ticks can be seen and told apart', async () => {
    const fresh = await openPage(browser, server.url);
    const long = sparse('figure.exe', 2 * GiB, 2 * GiB - 3 * MiB);
    await pickEach(fresh, [long]);
    await fresh.waitForFunction(() => /^[\d,]+ of 2,147,483,648 bytes read \(\d+%\)$/
      .test(document.querySelector('section.run .progress .figure')?.textContent ?? '') &&
      document.querySelector('section.run progress').value > 0, { timeout: 60000, polling: 50 });
    await fresh.click('section.run .cancel');
    await fresh.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['x'], 'x.exe'));
      document.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    assert.deepEqual(await fresh.$eval('.drop-label', (label) => [label.textContent,
      getComputedStyle(label).visibility, label.offsetHeight > 0]), ['Drop to search', 'visible', true]);
    await fresh.evaluate(() => document.dispatchEvent(new DragEvent('dragleave', { bubbles: true, relatedTarget: null })));
    for (const viewport of [DESKTOP, PHONE]) {
      await fresh.setViewport(viewport);
      await runFiles(fresh, [sample('specific', `ticks-${viewport.width}.exe`), sample('generic', `ticks-g-${viewport.width}.exe`)]);
      const ticks = await fresh.evaluate(() => Array.from(document.querySelectorAll('.strip .signature, .strip .pattern'),
        (tick) => [tick.getAttribute('class'), tick.getBoundingClientRect().height, getComputedStyle(tick).strokeDasharray]));
      assert.ok(ticks.length > 0);
      for (const [kind, height] of ticks) assert.ok(height >= 6, `${viewport.width} px: a ${kind} tick ${height} px tall`);
      const dashes = new Map(ticks.map(([kind, , dash]) => [kind, dash]));
      assert.notEqual(dashes.get('signature'), dashes.get('pattern'));
    }
    await fresh.close();
  });
});

describe('names on the page', () => {
  // Names that would reorder what a reader sees or hide a character: a right-to-left override, an
  // isolate, a zero-width space and a combining mark that begins the name.
  const names = ['a\u202ecod.exe', 'b\u2066x.exe', 'c\u200by.exe', '\u0301d.exe'];
  const hidden = /[\u202e\u2066\u200b\u0301]/u;

  // What a section shows and says: its text, and every attribute but where a download is saved
  // and the raw path a link is found by.
  const shownIn = (where, from) => where.$$eval('section.run', (all, first) => all.slice(first)
    .map((section) => [section, ...section.querySelectorAll('*')].flatMap((node) =>
      Array.from(node.attributes).filter((one) => !['download', 'href', 'data-path'].includes(one.name))
        .map((one) => one.value)).concat(section.textContent).join('\n')), from);

  // The native batch's text lines on `paths` by their names: each source as it is shown, and the
  // image its line names, below OUTDIR.
  function nativeShown(paths) {
    const dir = mkdtempSync(join(work, 'shown-'));
    for (const path of paths) cpSync(path, join(dir, basename(path)));
    const run = spawnSync(native, ['--batch', '--', 'out', ...paths.map((path) => basename(path))], { cwd: dir });
    rmSync(dir, { recursive: true });
    return run.stdout.toString('utf8').split('\n').filter((line) => line && !line.startsWith('Batch: '))
      .map((line) => {
        const path = line.slice(0, line.indexOf(': '));
        const arrow = line.indexOf(' -> out/');
        return { path, images: arrow < 0 ? [] : [line.slice(arrow + ' -> out/'.length)] };
      });
  }

  function given(dir) {
    mkdirSync(dir);
    return names.map((name) => {
      const path = join(dir, name);
      spawnSync(makeSample, ['generic', path]);
      return path;
    });
  }

  test('in a batch\'s rows, as files and as a zip\'s member, they show as the command line\'s text does', async () => {
    const dir = join(work, 'hidden-names');
    const files = given(dir);
    const zip = zipOf('hidden.zip', [files[0]]);
    for (const [what, paths] of [['files', files], ['a zip member', [zip]]]) {
      const count = (await sections(page)).length;
      await dropFiles(page, paths);
      const [shown] = await batches(page, count, 1);
      const expected = nativeShown(paths);
      assert.deepEqual(shown.rows.map(({ path, images }) => ({ path, images })), expected, what);
      assert.ok(expected.at(-1).path.includes('\\u{'), `${what}: escaped`);
      const [text] = await shownIn(page, count);
      assert.doesNotMatch(text, hidden, `${what}: shown raw`);
      // What is saved keeps the bytes.
      assert.ok(shown.zip, `${what}: ${shown.zipText}`);
      const saved = nativeBatch(paths);
      assert.deepEqual([...unpacked(shown.zip).files.keys()].sort(),
        [...saved.files.keys()].map((name) => `romcarve-images/${name}`).sort(), `${what}: zip`);
    }
  });

  test('a run\'s headline and files, and a list\'s members, show as the command line\'s text does', async () => {
    const files = given(join(work, 'hidden-run'));
    const targetName = '\u2066FW.BIN';
    const count = (await sections(page)).length;
    const [run] = await runFiles(page, [files[0]], targetName);
    const expected = nativeRun(files[0], targetName);
    assert.deepEqual(run.out.map((line) => line.text), expected.out);
    const writing = expected.out.find((line) => line.startsWith('Writing to ')).slice('Writing to '.length);
    assert.deepEqual(run.files.map((file) => [file.name, file.download]), [[writing, targetName]]);
    assert.ok(run.files[0].bytes.equals(expected.files.get(targetName)));
    assert.equal(run.title, nativeShown([files[0]])[0].path);
    assert.ok(run.headline.includes(run.title), run.headline);
    // The list of a zip names its member as the list's text does.
    const zip = zipOf('hidden-list.zip', [files[3]]);
    const [listed] = await listFiles(page, [zip]);
    const text = spawnSync(native, ['--list', basename(zip)], { cwd: dirname(zip) }).stdout.toString('utf8');
    const member = text.match(/^Images in (.*\/.*) \(\d+ bytes\):$/m)[1];
    assert.deepEqual(listed.rows.map((row) => row.member), [member]);
    assert.ok(member.includes('\\u{0301}'), member);
    for (const shown of await shownIn(page, count)) assert.doesNotMatch(shown, hidden);
  });
});
