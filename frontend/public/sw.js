// Zorvi service worker: offline caching, push notifications, notification
// clicks and a small message protocol with pages. Served as it is (not
// bundled), so it is plain JavaScript for the service-worker scope.

// Raise whenever a precached file (the icons, the manifest) changes: a worker
// of the same version keeps serving the old copies.
const CACHE_VERSION = 'v2';
const STATIC_CACHE = `zorvi-static-${CACHE_VERSION}`;
const API_CACHE = `zorvi-api-${CACHE_VERSION}`;
const OFFLINE_CACHE = `zorvi-offline-${CACHE_VERSION}`;
const CURRENT_CACHES = [STATIC_CACHE, API_CACHE, OFFLINE_CACHE];
const CACHE_PREFIX = 'zorvi-';

const PRECACHE_ASSETS = ['/', '/manifest.json', '/favicon-32.png', '/icon-192.png'];
const CACHEABLE_API_PATHS = ['/api/system/consciousness', '/api/system/status', '/api/plugins'];
const NEVER_CACHE_PATTERNS = [
  /\/ws$/,
  /\/api\/auth/,
  /\/api\/csrf-token/,
  /\/api\/conversations\/.*\/messages$/,
];

const DEFAULT_ICON = '/icon-192.png';
const BADGE = '/favicon-32.png';
const DEFAULT_ACTIONS = [
  { action: 'open', title: '開啟' },
  { action: 'dismiss', title: '關閉' },
];

// Build output under /assets/ whose name carries a content hash never changes;
// the entries with fixed names (main.js, main.css, orb.js…) change with every
// upgrade and are fetched from the network first.
const HASHED_ASSET = /^\/assets\/.+-[A-Za-z0-9_-]{8}\.[A-Za-z0-9]+$/;

// What the Content-Type of an answer must contain to be stored for a request.
const TYPE_BY_EXTENSION = {
  js: 'javascript',
  mjs: 'javascript',
  css: 'text/css',
  json: 'json',
  webmanifest: 'json',
  html: 'text/html',
  png: 'image/',
  jpg: 'image/',
  jpeg: 'image/',
  gif: 'image/',
  webp: 'image/',
  svg: 'image/svg',
  ico: 'image/',
  woff: 'font',
  woff2: 'font',
  ttf: 'font',
  otf: 'font',
  wasm: 'application/wasm',
  mp3: 'audio/',
};
const TYPE_BY_DESTINATION = {
  script: 'javascript',
  worker: 'javascript',
  sharedworker: 'javascript',
  style: 'text/css',
  image: 'image/',
  font: 'font',
  manifest: 'json',
  document: 'text/html',
  iframe: 'text/html',
  audio: 'audio/',
};

function isSameOrigin(url) {
  return url.origin === self.location.origin;
}

/**
 * Whether an answer is the kind of file that was asked for: a single-page
 * fallback (HTML) under a script's, a style's or an image's name is never
 * stored, or it would be served in the file's place from then on.
 */
function fitsRequest(url, response, destination = '') {
  const type = (response.headers.get('Content-Type') || '').toLowerCase();
  const { pathname } = new URL(url, self.location.origin);
  const extension = /\.([A-Za-z0-9]+)$/.exec(pathname)?.[1]?.toLowerCase();
  const expected = pathname.endsWith('/')
    ? 'text/html'
    : (extension && TYPE_BY_EXTENSION[extension]) || TYPE_BY_DESTINATION[destination];
  if (expected) return type.includes(expected);
  return !type.includes('text/html');
}

function store(event, cacheName, key, response) {
  event.waitUntil(
    caches
      .open(cacheName)
      .then((cache) => cache.put(key, response))
      .catch((err) => console.warn('[SW] cache write failed', err)),
  );
}

// ---------------------------------------------------------------------------
// Install and activate

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(STATIC_CACHE);
      await Promise.all(
        PRECACHE_ASSETS.map(async (url) => {
          try {
            const response = await fetch(url, { cache: 'reload' });
            if (!response.ok || !fitsRequest(url, response)) {
              throw new Error(`HTTP ${response.status} ${response.headers.get('Content-Type')}`);
            }
            await cache.put(url, response);
          } catch (err) {
            console.warn(`[SW] 預快取失敗: ${url}`, err);
          }
        }),
      );
      console.log('[SW] 安裝完成，預快取資源已載入');
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      const keys = await caches.keys();
      await Promise.all(
        keys
          .filter((key) => key.startsWith(CACHE_PREFIX) && !CURRENT_CACHES.includes(key))
          .map((key) => {
            console.log(`[SW] 刪除舊版快取: ${key}`);
            return caches.delete(key);
          }),
      );
      console.log('[SW] 啟動完成，舊版快取已清除');
      await self.clients.claim();
    })(),
  );
});

// ---------------------------------------------------------------------------
// Fetch routing

self.addEventListener('fetch', (event) => {
  const { request } = event;
  // Only reads are answered here. A write goes to the network untouched: a
  // failed write must reach the page as the network failure it is (its outcome
  // is unknown), never as a made-up answer.
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (!url.protocol.startsWith('http')) return;
  if (NEVER_CACHE_PATTERNS.some((pattern) => pattern.test(url.pathname))) return;
  if (url.pathname === '/ws' || (request.headers.get('Upgrade') || '').toLowerCase() === 'websocket') return;

  if (url.pathname.startsWith('/api/')) {
    event.respondWith(networkFirstApi(event, url));
  } else if (request.mode === 'navigate' || (request.headers.get('Accept') || '').includes('text/html')) {
    event.respondWith(networkFirstPage(event, url));
  } else if (isSameOrigin(url) && url.pathname.startsWith('/assets/') && !HASHED_ASSET.test(url.pathname)) {
    event.respondWith(networkFirstAsset(event));
  } else {
    event.respondWith(cacheFirst(event));
  }
});

function offlineApiAnswer() {
  return new Response(JSON.stringify({ error: 'offline', message: '目前處於離線狀態' }), {
    status: 503,
    headers: { 'Content-Type': 'application/json' },
  });
}

async function networkFirstApi(event, url) {
  const { request } = event;
  try {
    const response = await fetch(request);
    const isJson = (response.headers.get('Content-Type') || '').includes('json');
    if (response.status === 200 && CACHEABLE_API_PATHS.includes(url.pathname) && isJson) {
      store(event, API_CACHE, request, response.clone());
    }
    return response;
  } catch {
    return (await caches.match(request)) || offlineApiAnswer();
  }
}

const OFFLINE_PAGE = `<!doctype html>
<html lang="zh-TW">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zorvi - 離線模式</title>
<style>
  html, body { margin: 0; height: 100%; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: #041c1c; color: #e0e0e0;
    font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', 'Microsoft JhengHei', sans-serif;
  }
  main { max-width: 400px; margin: 0 auto; padding: 1.5rem; text-align: center; }
  h1 { font-size: 1.5rem; margin: 0 0 1rem; }
  p { color: #888; line-height: 1.6; margin: 0 0 1.5rem; }
  button {
    background: #0a4a4a; color: #e0e0e0; border: 1px solid #1a5a5a; border-radius: 0.5rem;
    padding: 0.6rem 1.5rem; font-size: 1rem; cursor: pointer;
  }
  button:hover { background: #0c5c5c; }
</style>
</head>
<body>
<main>
<h1>目前處於離線模式</h1>
<p>Zorvi無法連線到伺服器。請檢查網路連線後重試。</p>
<button type="button" onclick="location.reload()">重新連線</button>
</main>
</body>
</html>`;

function offlinePage() {
  return new Response(OFFLINE_PAGE, {
    status: 200,
    headers: { 'Content-Type': 'text/html; charset=utf-8' },
  });
}

async function networkFirstPage(event, url) {
  const { request } = event;
  const isStartPage = isSameOrigin(url) && (url.pathname === '/' || url.pathname === '/index.html');
  try {
    const response = await fetch(request);
    // Stored under "/" only, never under the address it was asked for: a query
    // may carry a sign-in code or token, which must not stay in Cache Storage.
    if (response.status === 200 && isStartPage && fitsRequest('/', response)) {
      store(event, STATIC_CACHE, '/', response.clone());
    }
    return response;
  } catch {
    const page = isSameOrigin(url) ? await caches.match(url.origin + url.pathname) : undefined;
    return page || (await caches.match('/')) || offlinePage();
  }
}

async function networkFirstAsset(event) {
  const { request } = event;
  try {
    // Revalidated with the server every time: a copy the HTTP cache judges
    // fresh by its age would be the old build just the same.
    const response = await fetch(request, { cache: 'no-cache' });
    if (
      response.status === 200 &&
      response.type === 'basic' &&
      fitsRequest(request.url, response, request.destination)
    ) {
      store(event, STATIC_CACHE, request, response.clone());
    }
    return response;
  } catch {
    return (await caches.match(request)) || Response.error();
  }
}

async function cacheFirst(event) {
  const { request } = event;
  const cached = await caches.match(request);
  const refresh = fetch(request)
    .then((response) => {
      if (
        response.status === 200 &&
        response.type === 'basic' &&
        fitsRequest(request.url, response, request.destination)
      ) {
        store(event, STATIC_CACHE, request, response.clone());
      }
      return response;
    })
    .catch(() => cached);
  if (cached) {
    event.waitUntil(refresh.then(() => undefined));
    return cached;
  }
  return (await refresh) || Response.error();
}

// ---------------------------------------------------------------------------
// Push and notifications

/** A same-origin path for a notification's target; anything else opens the start page. */
function sameOriginPath(value) {
  if (typeof value !== 'string' || value === '') return '/';
  try {
    const url = new URL(value, self.location.origin);
    return isSameOrigin(url) ? url.pathname + url.search + url.hash : '/';
  } catch {
    return '/';
  }
}

function pushContent(data) {
  let content;
  try {
    content = data.json();
  } catch {
    content = null;
  }
  if (content === null || typeof content !== 'object' || Array.isArray(content)) {
    return { title: 'Zorvi', body: data.text(), icon: DEFAULT_ICON };
  }
  return content;
}

self.addEventListener('push', (event) => {
  if (!event.data) return;
  const push = pushContent(event.data);
  const title = typeof push.title === 'string' && push.title ? push.title : 'Zorvi';
  event.waitUntil(
    self.registration.showNotification(title, {
      body: typeof push.body === 'string' ? push.body : '',
      icon: push.icon || DEFAULT_ICON,
      badge: BADGE,
      tag: push.tag || 'zorvi-notification',
      data: {
        url: sameOriginPath(push.url),
        action: push.action ?? null,
        notificationId: push.id ?? null,
      },
      requireInteraction: push.requireInteraction ?? false,
      silent: push.silent ?? false,
      actions: Array.isArray(push.actions) ? push.actions : DEFAULT_ACTIONS,
    }),
  );
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  if (event.action === 'dismiss') return;
  const data = event.notification.data || {};
  const url = sameOriginPath(data.url);
  event.waitUntil(
    (async () => {
      const pages = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
      const page = pages.find((client) => isSameOrigin(new URL(client.url)) && 'focus' in client);
      if (!page) {
        await self.clients.openWindow(url);
        return;
      }
      if (url !== '/') page.postMessage({ type: 'NOTIFICATION_CLICK', url, action: data.action ?? null });
      await page.focus();
    })(),
  );
});

self.addEventListener('notificationclose', (event) => {
  const id = event.notification.data?.notificationId;
  if (id === null || id === undefined) return;
  event.waitUntil(
    fetch('/api/system/notification-dismissed', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ notification_id: id }),
      credentials: 'include',
    }).catch(() => undefined),
  );
});

// ---------------------------------------------------------------------------
// Messages from pages

self.addEventListener('message', (event) => {
  const message = event.data;
  if (message === null || typeof message !== 'object') return;
  switch (message.type) {
    case 'SKIP_WAITING':
      event.waitUntil(self.skipWaiting());
      break;
    case 'CACHE_CONSCIOUSNESS_DATA':
      if (message.payload === undefined) break;
      store(
        event,
        API_CACHE,
        '/api/system/consciousness',
        new Response(JSON.stringify(message.payload), { headers: { 'Content-Type': 'application/json' } }),
      );
      break;
    case 'CLEAR_CACHE':
      event.waitUntil(
        caches
          .keys()
          .then((keys) =>
            Promise.all(keys.filter((key) => key.startsWith(CACHE_PREFIX)).map((key) => caches.delete(key))),
          ),
      );
      break;
    default:
      break;
  }
});
