// The orb page's findings: clicks that reach it and the recall event.
const report = (kind, data = {}) => console.log('PROBE ' + JSON.stringify({ kind, ...data }));
document.addEventListener('mousedown', (e) => report('click', { where: 'orb', x: e.screenX, y: e.screenY }));
window.__ZORVI__.listen('pet-recall', (payload) => report('event', { event: 'pet-recall', payload }));
report('orb-start');
