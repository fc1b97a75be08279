// The page's service worker: it keeps the page's files in the browser, so
// that the game starts with no network after the first visit.  Every file
// comes from what it keeps; the browser looks for a newer sw.js at each
// start, and one (a new build: scripts/web.sh writes the files' digest into
// it) keeps the new files beside the old and takes over once it has them
// all, for the next start.  The page already running goes on with its own.
'use strict';

const kept = 'pelixorn-@PAGE_DIGEST@';
const files = ['./', 'index.html', 'page.js', 'page.css', 'pelixorn.js', 'pelixorn.wasm', 'manifest.webmanifest',
  'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (e) => {
  // From the network, not the browser's HTTP cache (which could hold the
  // files of the build before).
  e.waitUntil(caches.open(kept).then((c) => c.addAll(files.map((f) => new Request(f, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('pelixorn-') && n !== kept).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== location.origin) return;
  // The page's address with its settings is the page.
  e.respondWith(caches.open(kept).then((c) => c.match(e.request, { ignoreSearch: true }))
    .then((r) => r || fetch(e.request)));
});
