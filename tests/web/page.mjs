// The page under test: the site served over HTTP on the loopback address (workers do not start
// from file:// pages), Debian's chromium driven headless, and what a run left on the page.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};

// `prefix` maps a file name to text served in front of that file; `change` maps one to a
// function of its bytes and headers that returns what is served instead.
export async function serve(root, prefix = {}, change = {}) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(root, path.endsWith('/') ? `${path}index.html` : path);
    try {
      let body = await readFile(file);
      const front = prefix[path.slice(1)];
      if (front) body = Buffer.concat([Buffer.from(front), body]);
      let headers = { 'content-type': TYPES[extname(file)] || 'application/octet-stream' };
      if (change[path.slice(1)]) ({ body, headers } = change[path.slice(1)]({ body, headers }));
      response.writeHead(200, headers);
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => {
      server.close();
      server.closeAllConnections();
    },
  };
}

export function launch() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // As root, chromium runs only without its sandbox.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

// `bypassCsp` lets a measurement add its own code to the page, which the page's policy refuses.
export async function openPage(browser, url, { bypassCsp = false } = {}) {
  const page = await browser.newPage();
  if (bypassCsp) await page.setBypassCSP(true);
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  const listen = (target) => target.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  listen(page);
  page.on('workercreated', listen);
  await page.goto(url, { waitUntil: 'load' });
  page.problems = problems;
  return page;
}

// Hands each of `paths` to the file picker on its own, so that each is a run of its own (several
// chosen at once are one batch).
export async function pickEach(page, paths) {
  const input = await page.$('#pick');
  for (const path of paths) await input.uploadFile(path);
}

// Sets the target name and hands `paths` to the file picker one by one; waits for every section
// to finish.
export async function runFiles(page, paths, targetName = 'FIRMWARE.BIN', timeout = 300000) {
  const before = await page.$$eval('section.run', (sections) => sections.length);
  await page.$eval('#target', (input, value) => { input.value = value; }, targetName);
  await pickEach(page, paths);
  await page.waitForFunction(
    (count) => {
      const sections = document.querySelectorAll('section.run');
      return sections.length === count &&
        Array.from(sections).every((section) => section.dataset.state === 'done');
    },
    { timeout, polling: 100 },
    before + paths.length,
  );
  return sections(page, before);
}

// Drops `paths`, files or folders, on the drop box as a drag from the desktop does.
export async function dropPaths(page, paths) {
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  // A drag that starts outside the window never ends: the box is brought into view first.
  await page.$eval('#drop', (box) => box.scrollIntoView({ block: 'center' }));
  const box = await (await page.$('#drop')).boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.dragEnter(at, data);
  await page.mouse.dragOver(at, data);
  await page.mouse.drop(at, data);
}

// Every section from `from` on: its lines by stream, status, figures and the files it offers,
// their bytes fetched from the download links.
export function sections(page, from = 0) {
  return page.$$eval('section.run', async (all, first) => {
    const out = [];
    for (const section of all.slice(first)) {
      const lines = (stream) => Array.from(section.querySelectorAll(`.line[data-stream=${stream}]`))
        .map((line) => ({ text: line.textContent, colour: line.className.match(/\bc(\d+)\b/)[1] }));
      const files = [];
      for (const row of section.querySelectorAll('tr.file')) {
        const link = row.querySelector('a');
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
          binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        }
        files.push({
          name: row.querySelector('.name').textContent,
          size: Number(row.querySelector('.size').dataset.bytes),
          shownSize: row.querySelector('.size').textContent,
          sha256: row.querySelector('.sha256').textContent,
          download: link.getAttribute('download'),
          base64: btoa(binary),
        });
      }
      out.push({
        title: section.dataset.title,
        headline: section.querySelector('h2').textContent,
        out: lines('out'),
        err: lines('err'),
        status: section.dataset.status === undefined ? null : Number(section.dataset.status),
        words: section.querySelector('.status .words')?.textContent,
        badge: section.querySelector('.status .badge')?.textContent,
        outcome: section.dataset.outcome,
        memory: Number(section.dataset.memory),
        seconds: Number(section.dataset.seconds),
        files,
      });
    }
    return out.map((section) => ({
      ...section,
      files: section.files.map(({ base64, ...rest }) => ({ ...rest, bytes: base64 })),
    }));
  }, from).then((list) => list.map((section) => ({
    ...section,
    files: section.files.map((file) => ({ ...file, bytes: Buffer.from(file.bytes, 'base64') })),
  })));
}

// Waits for `count` sections from `from` on to finish; then each batch among them: its status,
// outcome, rows (source, outcome words, image names) and the bytes of its zip of all, if offered.
export async function batches(page, from, count, timeout = 300000) {
  await page.waitForFunction((first, n) => {
    const all = Array.from(document.querySelectorAll('section.run')).slice(first);
    return all.length === n && all.every((section) => section.dataset.state === 'done');
  }, { timeout, polling: 100 }, from, count);
  const shown = await page.$$eval('section.run', async (all, first) => {
    const out = [];
    for (const section of all.slice(first)) {
      const link = section.querySelector('.zip a[download]');
      let zip = null;
      if (link) {
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
          binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        }
        zip = btoa(binary);
      }
      out.push({
        title: section.dataset.title,
        headline: section.querySelector('h2').textContent,
        status: section.dataset.status === undefined ? null : Number(section.dataset.status),
        outcome: section.dataset.outcome,
        words: section.querySelector('.status .words')?.textContent,
        err: Array.from(section.querySelectorAll('.line[data-stream=err]'), (line) => line.textContent),
        rows: Array.from(section.querySelectorAll('tr.source'), (row) => ({
          path: row.querySelector('.name').textContent,
          outcome: row.querySelector('.outcome').textContent,
          images: Array.from(row.querySelectorAll('.image'), (image) => image.textContent),
          marks: Array.from(row.querySelectorAll('.row-strip .mark'),
            (mark) => [Number(mark.dataset.offset), Number(mark.dataset.size)]),
        })),
        download: link?.getAttribute('download') ?? null,
        zipText: section.querySelector('.zip')?.textContent ?? null,
        rowKinds: Array.from(section.querySelectorAll('tr.source'), (row) => row.dataset.outcome),
        zip,
      });
    }
    return out;
  }, from);
  return shown.map((batch) => ({ ...batch, zip: batch.zip && Buffer.from(batch.zip, 'base64') }));
}
