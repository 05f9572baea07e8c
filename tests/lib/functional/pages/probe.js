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
    bridge.listen(name, (payload) => report('host-event', { event: name, payload }));
  }
}
bridge.listen('legacy-credentials-detected', (payload) => report('legacy', { where, payload }));

const call = async (command, args) => {
  try {
    return { ok: await bridge.invoke(command, args) };
  } catch (error) {
    return { err: error, type: typeof error };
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

async function run() {
  // These three start together while the start-up task may hold the backend
  // lock; the ones that do not need it must not wait for it.
  const order = [];
  const status = call('get_backend_status').then((r) => (order.push('get_backend_status'), r));
  const info = call('get_system_info').then((r) => (order.push('get_system_info'), r));
  const orb = call('orb_clicked', { action: 'nothing' }).then((r) => (order.push('orb_clicked'), r));
  const [statusResult, infoResult, orbResult] = await Promise.all([status, info, orb]);
  report('concurrency', { order, status: statusResult, info: infoResult, orb: orbResult });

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
  const orbText = await orbPage.text();
  report('lookup', {
    settingsIsIndex: (await settings.text()).includes('PROBE-INDEX'),
    settingsPolicy: settings.headers.get('content-security-policy'),
    orbIsOrb: orbText.includes('PROBE-ORB'),
    orbType: orbPage.headers.get('content-type'),
    orbNonce: (orbText.match(/nonce="([^"]*)"/) || [])[1] ?? null,
    orbPolicy: orbPage.headers.get('content-security-policy'),
  });

  const link = document.createElement('a');
  link.href = 'https://example.com/followed-link';
  link.textContent = 'external';
  document.body.appendChild(link);
  link.click();
  await sleep(200);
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
