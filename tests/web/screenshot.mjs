// A picture of the page after a run, for the guide and the README: serves build-web/site,
// runs the given updaters (by default synthetic samples made by romcarve-sample) and saves a PNG.
//   node tests/web/screenshot.mjs OUT.png [--width 820] [--dark] [--batch] [--only SELECTOR] [FILE...]
// --only keeps the first element that matches, e.g. "figure.picture" for a strip alone; --batch
// gives the files at once, as one batch (by default samples of four kinds).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { batches, launch, openPage, runFiles, serve } from './page.mjs';

const repo = resolve(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../..');
const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    width: { type: 'string', default: '820' },
    dark: { type: 'boolean', default: false },
    batch: { type: 'boolean', default: false },
    only: { type: 'string' },
    target: { type: 'string', default: 'FIRMWARE.BIN' },
  },
});
const [out, ...given] = positionals;
if (!out) {
  console.error('usage: node tests/web/screenshot.mjs OUT.png [--width PX] [--dark] [--batch] [--only SELECTOR] [FILE...]');
  process.exit(2);
}

const site = process.env.ROMCARVE_SITE || join(repo, 'build-web/site');
const makeSample = process.env.ROMCARVE_MAKE_SAMPLE || join(repo, 'build/romcarve-sample');
const work = mkdtempSync(join(tmpdir(), 'romcarve-shot-'));
const server = await serve(site);
const browser = await launch();
try {
  const files = given.length > 0 ? given.map((file) => resolve(file))
    : (values.batch ? [['generic', 'UPDATER.EXE'], ['specific', 'SEVERAL.EXE'], ['benq', 'CHAIN.EXE'],
      ['nothing', 'OTHER.EXE']] : [['generic', 'UPDATER.EXE'], ['specific', 'SEVERAL.EXE']]).map(([kind, name]) => {
      const path = join(work, name);
      const made = spawnSync(makeSample, [kind, path]);
      if (made.status !== 0) throw new Error(`romcarve-sample ${kind}: ${made.stderr}`);
      return path;
    });
  const page = await openPage(browser, server.url);
  await page.setViewport({ width: Number(values.width), height: 600 });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme',
    value: values.dark ? 'dark' : 'light' }]);
  if (values.batch) {
    await (await page.$('#pick')).uploadFile(...files);
    await batches(page, 0, 1);
  } else {
    await runFiles(page, files, values.target);
  }
  if (values.only) {
    const element = await page.$(values.only);
    if (!element) throw new Error(`nothing on the page matches ${values.only}`);
    await element.screenshot({ path: out });
  } else {
    await page.screenshot({ path: out, fullPage: true });
  }
  console.log(`${out}: ${values.batch ? `a batch of ${files.length} files` : `${files.length} run(s)`} at ${values.width} px`);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
