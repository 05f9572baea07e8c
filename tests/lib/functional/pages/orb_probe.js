// The orb page's findings: clicks that reach it, the recall event, and the
// orb commands it drives as the clicks arrive.
const report = (kind, data = {}) => console.log('PROBE ' + JSON.stringify({ kind, ...data }));
const bridge = window.__ZORVI__;
const call = async (command, args) => {
  try {
    return { ok: await bridge.invoke(command, args) };
  } catch (error) {
    return { err: error };
  }
};

// First click: the user starts dragging. Second: the drag ends, and the orb
// grows for a bubble and shrinks back.
let clicks = 0;
async function step() {
  clicks += 1;
  if (clicks === 1) {
    report('orb-step', { step: 'drag-on', result: await call('set_orb_interactive_state', { dragging: true }) });
  } else if (clicks === 2) {
    const off = await call('set_orb_interactive_state', { dragging: false });
    const before = await call('get_orb_position');
    // Back to back, as a bubble that comes and goes at once.
    const grow = await call('resize_orb', { w: 200, h: 360 });
    const grown = await call('get_orb_position');
    const shrink = await call('resize_orb', { w: 200, h: 180 });
    const back = await call('get_orb_position');
    const empty = await call('resize_orb', { w: 0, h: 180 });
    const hide = await call('toggle_orb_visibility');
    const show = await call('toggle_orb_visibility');
    const far = await call('set_orb_position', { x: 5000, y: 5000 });
    const farAt = await call('get_orb_position');
    await call('set_orb_position', { x: 700, y: 410 });
    report('orb-step', { step: 'drag-off', off, before, grow, grown, shrink, back, empty, hide, show, far, farAt });
  }
}

document.addEventListener('mousedown', (e) => {
  report('click', { where: 'orb', x: e.screenX, y: e.screenY });
  step();
});
bridge.listen('pet-recall', (payload) => report('event', { event: 'pet-recall', payload }));
report('orb-start');
