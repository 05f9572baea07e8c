// Drives the bridge from inside the host and reports each finding on the
// console, which the host under test writes to its standard output.
const report = (kind, data = {}) => console.log('PROBE ' + JSON.stringify({ kind, ...data }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const bridge = window.__ZORVI__;
// The quick-action window loads this page too; the checks run in main only.
const isMain = !location.search.includes('window=');
// Counts the runs of the main page, to show that storage outlives the process.
const runs = Number(localStorage.getItem('probe-runs') ?? 0);
if (isMain) localStorage.setItem('probe-runs', String(runs + 1));
report('start', { bridge: typeof bridge === 'object', href: location.href, runs });
const where = isMain ? 'main' : 'quick-action';
// Clicks that reach this page, to tell them from clicks that reach the orb.
document.addEventListener('mousedown', (e) => report('click', { where, x: e.screenX, y: e.screenY }));
// What the tray and the shortcuts tell the pages.
if (isMain) {
  for (const name of ['navigate', 'set-consciousness-mode', 'toggle-ollama', 'toggle-voice-mode', 'screenshot-analyze']) {
    bridge.listen(name, (payload) =>
      // What the quick-action page sent is told apart from what the host sent.
      report(payload && payload.from === 'quick-action' ? 'page-event' : 'host-event', { event: name, payload }),
    );
  }
}
bridge.listen('legacy-credentials-detected', (payload) => report('legacy', { where, payload }));

const call = async (command, args) => {
  try {
    return { ok: await bridge.invoke(command, args) };
  } catch (error) {
    return { err: typeof error === 'string' ? error : `${error && error.name}: ${error && error.message}`, type: typeof error };
  }
};

const violations = [];
document.addEventListener('securitypolicyviolation', (e) =>
  violations.push({ directive: e.violatedDirective, blocked: e.blockedURI }),
);

let backendSettled;
const settled = new Promise((resolve) => (backendSettled = resolve));
for (const name of ['backend-ready', 'backend-status']) {
  bridge.listen(name, (payload) => {
    report('event', { event: name, payload });
    backendSettled();
  });
}

// The quick-action panel asks the other windows to analyse a screenshot; the
// host lets a page send only a few such events.
if (!isMain) {
  bridge.listen('screenshot-analyze', (payload) => report('self-heard', { payload }));
  (async () => {
    report('page-emit', {
      allowed: await call('shell:emit_event', { event: 'screenshot-analyze', payload: { from: 'quick-action' } }),
      refused: await call('shell:emit_event', { event: 'backend-ready', payload: { status: 'connected', port: 1 } }),
      tooLarge: await call('shell:emit_event', { event: 'screenshot-analyze', payload: { pad: 'x'.repeat(70000) } }),
    });
  })();
}

// Input no page should send; each must come back as a rejection, and the
// host must go on answering.
async function hostileInput() {
  // The page's own JSON.stringify stops near 10 000 levels; a hand-made text
  // goes deeper.
  let deep = [];
  for (let i = 0; i < 10000; i += 1) deep = [deep];
  const deeper = '{"kind":"invoke","command":"shell:os_info","args":{"a":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
  const channel = window.webkit.messageHandlers.__zorvi;
  const raw = async (text) => {
    try {
      return { ok: await channel.postMessage(text) };
    } catch (error) {
      return { err: String(error && error.message !== undefined ? error.message : error) };
    }
  };
  // A frame of the page posts on its own, without the bridge's key.
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  const frameChannel = frame.contentWindow.webkit.messageHandlers.__zorvi;
  let fromFrame;
  try {
    fromFrame = { ok: await frameChannel.postMessage(JSON.stringify({ kind: 'invoke', command: 'shell:clipboard_read', args: {} })) };
  } catch (error) {
    fromFrame = { err: String(error && error.message !== undefined ? error.message : error) };
  }
  frame.remove();
  const results = {
    dialogNullAndNumberName: await call('shell:open_file_dialog', { multiple: null, filters: [{ name: 5, extensions: ['png'] }] }),
    dialogNumberExtension: await call('shell:open_file_dialog', { filters: [{ name: 'Images', extensions: [1] }] }),
    deepArgs: await call('shell:clipboard_write', { text: 'x', deep }),
    hugeArgs: await call('shell:clipboard_write', { text: 'x'.repeat(17 * 1024 * 1024) }),
    rawDeep: await raw(deeper),
    rawKindNumber: await raw(JSON.stringify({ kind: 5 })),
    rawArgsNull: await raw(JSON.stringify({ kind: 'invoke', command: 'shell:clipboard_read', args: null })),
    rawNotText: await raw({ kind: 'invoke', command: 'shell:clipboard_read' }),
    fromFrame,
    urlSpace: await call('shell:open_url', { url: 'https://example.com/a b' }),
    urlNul: await call('shell:open_url', { url: 'https://example.com/\u0000x' }),
    urlNextLine: await call('shell:open_url', { url: 'https://example.com/\u0085x' }),
    urlRightToLeft: await call('shell:open_url', { url: 'https://example.com/\u202Etxt.exe' }),
    urlNoHost: await call('shell:open_url', { url: 'https:///path' }),
    urlLaunchFails: await call('shell:open_url', { url: 'https://example.com/launch-fails' }),
    urlOk: await call('shell:open_url', { url: 'https://example.com/opened-by-call' }),
  };
  report('hostile', results);

  // A toJSON that the page put on Object.prototype is called with every object
  // the serialiser meets: none of them may hold the bridge's key.
  let seenKey = null;
  Object.prototype.toJSON = function () {
    if (typeof this.key === 'string') seenKey = this.key;
    return this;
  };
  let underToJSON;
  try {
    underToJSON = await call('get_system_info');
  } finally {
    delete Object.prototype.toJSON;
  }
  report('serialiser', { sawKey: seenKey !== null, call: underToJSON });
}

// Camera and screen are refused; the microphone is the one capture the pages get.
async function capture() {
  const attempt = async (constraints) => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia(constraints);
      stream.getTracks().forEach((t) => t.stop());
      return 'granted';
    } catch (error) {
      return error.name;
    }
  };
  const display = async () => {
    try {
      const stream = await navigator.mediaDevices.getDisplayMedia({ video: true });
      stream.getTracks().forEach((t) => t.stop());
      return 'granted';
    } catch (error) {
      return error.name;
    }
  };
  // Frames of the page's own origin: the microphone only with `allow`.
  const inFrame = async (allow) => {
    const frame = document.createElement('iframe');
    if (allow) frame.setAttribute('allow', allow);
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    frame.src = '/splash.html';
    document.body.appendChild(frame);
    await loaded;
    try {
      const stream = await frame.contentWindow.navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((t) => t.stop());
      return 'granted';
    } catch (error) {
      return error.name;
    } finally {
      frame.remove();
    }
  };
  if (!navigator.mediaDevices) return report('capture', { unavailable: true });
  report('capture', {
    microphone: await attempt({ audio: true }),
    camera: await attempt({ video: true }),
    both: await attempt({ audio: true, video: true }),
    screen: await display(),
    frameWithoutAllow: await inFrame(null),
    frameWithAllow: await inFrame('microphone'),
  });
}

async function run() {
  // These three start together while the start-up task may hold the backend
  // lock; the ones that do not need it must not wait for it. A flood of calls
  // that need the lock follows them: the host keeps a bounded queue and turns
  // the rest away instead of starting a thread for each.
  const order = [];
  const health = call('check_backend_health').then((r) => (order.push('check_backend_health'), r));
  const status = call('get_backend_status').then((r) => (order.push('get_backend_status'), r));
  const info = call('get_system_info').then((r) => (order.push('get_system_info'), r));
  const orb = call('orb_clicked', { action: 'nothing' }).then((r) => (order.push('orb_clicked'), r));
  // The heavy checks run on the first run in a home only: a page reloaded
  // after its process died stays light.
  const first = runs === 0;
  const flood = [];
  for (let i = 0; first && i < 40000; i += 1) flood.push(call('check_backend_health'));
  const [statusResult, infoResult, orbResult] = await Promise.all([status, info, orb]);
  await health;
  report('concurrency', { order, status: statusResult, info: infoResult, orb: orbResult });
  const floodResults = await Promise.all(flood);
  const outcomes = {};
  for (const r of floodResults) {
    const key = 'ok' in r || !r.err.startsWith('the host is busy') ? 'ran' : r.err;
    outcomes[key] = (outcomes[key] ?? 0) + 1;
  }
  if (first) {
    report('flood', { outcomes });
    await hostileInput();
    await capture();
  }

  const calls = {
    missing_body: ['send_notification', { payload: { title: 't' } }],
    wrong_type: ['toggle_orb_pin', { pinned: 'yes' }],
    unknown: ['no_such_command', {}],
    locale_fr: ['set_native_locale', { lang: 'fr' }],
    locale_en: ['set_native_locale', { lang: ' en ' }],
    os_info: ['shell:os_info', {}],
    open_file_url: ['shell:open_url', { url: 'file:///etc/passwd' }],
    port: ['get_backend_port', {}],
    notify: ['send_notification', { payload: { title: 'A', body: 'B' } }],
    ollama_start: ['manage_ollama', { action: 'start' }],
    ollama_again: ['manage_ollama', { action: 'start' }],
    ollama_restart: ['manage_ollama', { action: 'restart' }],
    orb_pin: ['toggle_orb_pin', { pinned: true }],
    orb_place: ['set_orb_position', { x: -500, y: -500 }],
    orb_at: ['get_orb_position', {}],
    screen: ['get_screen_bounds', {}],
  };
  for (const [name, [command, args]] of Object.entries(calls)) {
    report('call', { name, result: await call(command, args) });
  }

  // The page's own notification interface goes to the host as well.
  try {
    new Notification('C', { body: 'D' });
  } catch (error) {
    report('page-notification', { error: String(error) });
  }

  let wsError = null;
  try {
    const socket = new WebSocket('ws://example.com/socket');
    socket.onerror = () => (wsError = wsError ?? 'error-event');
  } catch (error) {
    wsError = error.name;
  }
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.head.appendChild(inline);
  await sleep(300);
  report('csp', { wsError, inlineRan: window.__inlineRan === true, violations });

  const settings = await fetch('/settings');
  const orbPage = await fetch('/orb');
  const svg = await fetch('/image.svg');
  const script = await fetch('/probe.js');
  // An SVG document with a script of its own, in a frame: the policy stops it.
  const svgFrame = document.createElement('iframe');
  svgFrame.src = '/image.svg';
  document.body.appendChild(svgFrame);
  const orbText = await orbPage.text();
  report('lookup', {
    settingsIsIndex: (await settings.text()).includes('PROBE-INDEX'),
    settingsPolicy: settings.headers.get('content-security-policy'),
    orbIsOrb: orbText.includes('PROBE-ORB'),
    orbType: orbPage.headers.get('content-type'),
    orbNonce: (orbText.match(/nonce="([^"]*)"/) || [])[1] ?? null,
    orbPolicy: orbPage.headers.get('content-security-policy'),
    svgPolicy: svg.headers.get('content-security-policy'),
    scriptPolicy: script.headers.get('content-security-policy'),
  });

  // A scripted click is no user's: the browser is not asked. The test clicks
  // the link itself, with the pointer.
  const link = document.createElement('a');
  link.href = 'https://example.com/scripted-click';
  link.textContent = 'external';
  link.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px;display:block;background:#eee';
  document.body.appendChild(link);
  link.click();
  const download = document.createElement('a');
  download.href = '/probe.js';
  download.download = 'saved-by-page.js';
  document.body.appendChild(download);
  download.click();
  await sleep(200);
  link.href = 'https://example.com/followed-link';
  report('link-ready');
  if (first) await Promise.race([new Promise((resolve) => link.addEventListener('click', resolve)), sleep(8000)]);
  await sleep(300);
  location.href = 'http://example.org/scripted-redirect';
  await sleep(500);
  report('navigation', { href: location.href });

  await Promise.race([settled, sleep(30000)]);
  report('after-ready', { status: await call('get_backend_status') });
  report('done');
  // The second run in the same home ends the host through the interface.
  if (runs === 1) await call('shell:exit', { code: 7 });
  await call('shell:window_close');
}

if (isMain) run().catch((error) => report('failed', { error: String(error) }));
