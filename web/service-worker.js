// Keeps the page's own files, so that it opens and runs with no network. The network is asked
// first, so that a new version of the site is taken as soon as it is there; the files kept
// answer when it does not.
'use strict';

const CACHE = 'romcarve';
const FILES = ['./', 'index.html', 'app.js', 'worker.js', 'reader.js', 'entropy.js', 'style.css',
  'romcarve.js', 'romcarve.wasm', 'romcarve-nosimd.js', 'romcarve-nosimd.wasm',
  'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    try {
      const response = await fetch(request);
      if (response.ok) {
        const copy = response.clone();
        event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)));
      }
      return response;
    } catch (error) {
      const kept = await caches.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw error;
    }
  })());
});
