// The resizable projects panel and presence pings.

const SIDE_DEFAULT = 232;
const SIDE_MIN = 150;
const SIDE_MAX = 560;
// The list and detail panes keep at least this much of the window.
const SIDE_RESERVED = 460;
const SIDE_STEP = 16;
const SIDE_STEP_BIG = 48;
const PING_MS = 20000;

// Reading the window's width makes the browser lay the page out on the spot,
// which at start-up holds the script up behind a full layout of a page that
// is not finished yet. The width is only needed when the window might be too
// narrow for w, and a media query answers that without any layout.
function clampSide(w) {
  if (w <= SIDE_DEFAULT) return Math.round(Math.max(SIDE_MIN, w));
  if (w <= SIDE_MAX && window.matchMedia(`(min-width: ${w + SIDE_RESERVED}px)`).matches) return Math.round(w);
  const ceiling = Math.min(SIDE_MAX, Math.max(SIDE_DEFAULT, window.innerWidth - SIDE_RESERVED));
  return Math.round(Math.max(SIDE_MIN, Math.min(w, ceiling)));
}

function setSide(w, persist) {
  const v = clampSide(w);
  el('main').style.setProperty('--side-w', v + 'px');
  el('gutter').setAttribute('aria-valuenow', String(v));
  if (persist) {
    try {
      localStorage.setItem(SIDEBAR_KEY, String(v));
    } catch (e) {
      // Storage may be off or full; the width simply is not remembered.
    }
  }
  return v;
}

function currentSide() {
  const raw = getComputedStyle(el('main')).getPropertyValue('--side-w');
  const n = parseInt(raw, 10);
  return Number.isFinite(n) ? n : SIDE_DEFAULT;
}

function restoreSide() {
  let w = SIDE_DEFAULT;
  try {
    const stored = localStorage.getItem(SIDEBAR_KEY);
    const n = stored === null ? NaN : parseInt(stored, 10);
    if (Number.isFinite(n)) w = n;
  } catch (e) {
    w = SIDE_DEFAULT;
  }
  setSide(w, false);
}

function wireGutter() {
  const g = el('gutter');
  g.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    g.setPointerCapture(e.pointerId);
    document.body.classList.add('dragging');
    const left = el('main').getBoundingClientRect().left;
    const move = (ev) => setSide(ev.clientX - left, false);
    const end = () => {
      try {
        g.releasePointerCapture(e.pointerId);
      } catch (err) {
        // The capture may already be gone (pointer-cancel).
      }
      g.removeEventListener('pointermove', move);
      g.removeEventListener('pointerup', end);
      g.removeEventListener('pointercancel', end);
      document.body.classList.remove('dragging');
      setSide(currentSide(), true);
    };
    g.addEventListener('pointermove', move);
    g.addEventListener('pointerup', end);
    g.addEventListener('pointercancel', end);
  });
  g.addEventListener('dblclick', () => setSide(SIDE_DEFAULT, true));
  g.addEventListener('keydown', (e) => {
    const step = e.shiftKey ? SIDE_STEP_BIG : SIDE_STEP;
    if (e.key === 'ArrowLeft') setSide(currentSide() - step, true);
    else if (e.key === 'ArrowRight') setSide(currentSide() + step, true);
    else if (e.key === 'Home') setSide(SIDE_DEFAULT, true);
    else return;
    e.preventDefault();
  });
  window.addEventListener('resize', () => setSide(currentSide(), false));
}

function ping() {
  if (stopped) return;
  fetch('/api/ping', {credentials: 'same-origin'}).catch(() => {});
}

function startPresence() {
  ping();
  setInterval(ping, PING_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') ping();
  });
  window.addEventListener('focus', ping);
  window.addEventListener('pagehide', () => {
    if (!stopped && navigator.sendBeacon) navigator.sendBeacon('/api/bye');
  });
}
