// The page's service worker: the site kept in the browser so that, after the first visit, the
// page loads and runs with no network. What rotox needs to start is kept when the worker is
// installed; the rest of the site (roto13, the picture worker and its quantiser) when the page
// first uses it. Every file comes from the kept copy when there is one, else from the network.
//
// The build writes the version, a hash of every other file of the site, and the list of them;
// a new build is a new worker with a cache of its own, and the old cache goes when it takes over.
const VERSION = '@VERSION@';
const FILES = new Set(@FILES@);
const CACHE = `rotozoom-${VERSION}`;
const CORE = ['index.html', 'page.js', 'keys.js', 'keyboard.js', 'loading.js', 'fit.js', 'captures.js',
              'prepare.js', 'rotox.js', 'rotox.wasm', 'trel.raw', 'manifest.webmanifest', 'icon.svg'];
const SCOPE = new URL('./', self.location).pathname;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    // Asked again of the server (a copy the browser holds may be an older build's).
    await cache.addAll(CORE.map((file) => new Request(file, { cache: 'no-cache' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('rotozoom-') && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The site's file a request is for ('index.html' for the page, whatever its query), or null.
function site_file(request) {
  if (request.method !== 'GET') return null;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin || !url.pathname.startsWith(SCOPE)) return null;
  const file = url.pathname.slice(SCOPE.length) || 'index.html';
  return FILES.has(file) ? file : null;
}

self.addEventListener('fetch', (event) => {
  const file = site_file(event.request);
  if (!file) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    const kept = await cache.match(file);
    if (kept) return kept;
    const response = await fetch(event.request);
    if (response.ok) await cache.put(file, response.clone());
    return response;
  })());
});
