// Shared records and operations of the page. All script files are joined into
// one closure, so these names are visible to every area and to nothing else.

const SIDEBAR_KEY = 'quillbox.sidebarWidth';
const TOAST_MS = 2200;

const state = {
  groups: [],
  tags: [],
  shells: [],
  counts: {},
  scope: 'all',
  groupId: 0,
  tagIds: [],
  shell: '',
  favoritesOnly: false,
  dangerOnly: false,
  sort: 'relevance',
  hits: [],
  // How many hits the search on show found in all, and the filter it sent
  // (the next page asks with the same one).
  total: 0,
  filter: null,
  selected: null,
  detail: null,
  seq: 0,
  trash: false,
};

let shareState = {host: true, authed: true, sharing: false, locked: false, urls: [], pin: ''};
let legal = {docs: [], inline: {}, publisher: '', appVersion: '', vaultPath: ''};
// Set once the server has been stopped from this page; silences presence.
let stopped = false;

function el(id) {
  return document.getElementById(id);
}

// The one gate between data and markup: every text from the server or the
// user passes through here before it is placed inside HTML.
function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// The clause text the server supplies for a place on the page, or nothing.
function clause(key) {
  const t = legal && legal.inline ? legal.inline[key] : '';
  return typeof t === 'string' ? t : '';
}

// A body sent as it is: a text, or a chosen file (its bytes unchanged).
function rawBody(body) {
  return typeof body === 'string' || body instanceof Blob;
}

// The method, headers and body of a request: a body that is not text or a
// file goes as JSON, and a body makes the method POST unless one is named.
function requestParts(options) {
  const opts = options || {};
  let body = opts.body;
  let method = opts.method;
  let headers = opts.headers || {};
  if (body !== undefined && !rawBody(body)) {
    body = JSON.stringify(body);
    headers = Object.assign({'Content-Type': 'application/json'}, headers);
    if (!method) method = 'POST';
  } else if (body !== undefined && !method) {
    method = 'POST';
  }
  return {method: method || 'GET', headers, body};
}

// A request whose reply is read later (`decodeReply`), so that it can be on
// the wire early; the sharing status goes this way to take over the
// response the document's head preloads.
function send(path, options) {
  const parts = requestParts(options);
  const init = {credentials: 'same-origin', method: parts.method, headers: parts.headers};
  if (parts.body !== undefined) init.body = parts.body;
  return fetch(path, init);
}

// A body that does not parse counts as an empty object; a failed status
// becomes an error carrying the server's message.
function decodeText(ok, status, text) {
  let data = {};
  try {
    data = text ? JSON.parse(text) : {};
  } catch (e) {
    data = {};
  }
  if (data === null) data = {};
  if (!ok) {
    const msg = data && typeof data.error === 'string' && data.error ? data.error : 'HTTP ' + status;
    throw new Error(msg);
  }
  return data;
}

async function decodeReply(res) {
  let text = '';
  try {
    text = await res.text();
  } catch (e) {
    text = '';
  }
  return decodeText(res.ok, res.status, text);
}

// By XMLHttpRequest rather than fetch: chromium hands the page an XHR reply
// whole in one task, while a fetch reply's body is read through a stream
// over several more, which costs a search about two milliseconds between
// the reply's arrival and the list redrawn. Same-origin requests carry the
// session cookie either way.
function api(path, options) {
  // A file goes by fetch: chromium uploads a file body by XMLHttpRequest
  // at about a quarter of fetch's speed (16.7 MB: 1.5 s against 0.3 s).
  if (options && options.body instanceof Blob) return send(path, options).then(decodeReply);
  const parts = requestParts(options);
  return new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open(parts.method, path);
    for (const [name, value] of Object.entries(parts.headers)) x.setRequestHeader(name, value);
    x.onload = () => {
      try {
        resolve(decodeText(x.status >= 200 && x.status < 300, x.status, x.responseText));
      } catch (err) {
        reject(err);
      }
    };
    // The message fetch gives for a request that never got a reply.
    x.onerror = x.onabort = x.ontimeout = () => reject(new TypeError('Failed to fetch'));
    x.send(parts.body === undefined ? null : parts.body);
  });
}

let toastTimer = 0;
function toast(message) {
  const old = document.querySelector('.toast');
  if (old) old.remove();
  clearTimeout(toastTimer);
  const t = document.createElement('div');
  t.className = 'toast';
  t.setAttribute('role', 'status');
  t.textContent = message;
  document.body.appendChild(t);
  toastTimer = setTimeout(() => t.remove(), TOAST_MS);
}

function anyDialogOpen() {
  return document.querySelector('.backdrop') !== null;
}

// The closing rules every dialog shares: Escape, and a click on the backdrop
// itself (not inside the box).
function wireClosing(backdrop, onClose) {
  const onKey = (e) => {
    if (backdrop !== topBackdrop()) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      backdrop.close();
    } else if (e.key === 'Tab') {
      keepFocusInside(backdrop, e);
    }
  };
  backdrop.close = () => {
    document.removeEventListener('keydown', onKey, true);
    backdrop.remove();
    if (onClose) onClose();
  };
  backdrop.addEventListener('mousedown', (e) => { backdrop.downOnSelf = e.target === backdrop; });
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop && backdrop.downOnSelf !== false) backdrop.close();
  });
  document.addEventListener('keydown', onKey, true);
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex="0"]';

// Tab and Shift-Tab cycle through the open dialog instead of wandering into
// the page behind it.
function keepFocusInside(backdrop, e) {
  const items = Array.from(backdrop.querySelectorAll(FOCUSABLE)).filter((x) => x.offsetParent !== null || x === document.activeElement);
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const inside = backdrop.contains(document.activeElement);
  if (e.shiftKey && (document.activeElement === first || !inside)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
    e.preventDefault();
    first.focus();
  }
}

function topBackdrop() {
  const all = document.querySelectorAll('.backdrop');
  return all.length ? all[all.length - 1] : null;
}

// Builds a dialog from markup the caller has already escaped. The focus
// returns to where it was when the dialog closes.
function makeModal(width, markup, label) {
  const before = document.activeElement;
  const backdrop = document.createElement('div');
  backdrop.className = 'backdrop';
  const box = document.createElement('div');
  box.className = 'dialog';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  if (label) box.setAttribute('aria-label', label);
  box.style.maxWidth = (width || 660) + 'px';
  box.innerHTML = markup;
  backdrop.appendChild(box);
  document.body.appendChild(backdrop);
  wireClosing(backdrop, () => {
    if (before && document.contains(before) && typeof before.focus === 'function') before.focus({preventScroll: true});
  });
  backdrop.box = box;
  return backdrop;
}

function checked(dialog, selector) {
  return Array.from(dialog.querySelectorAll(selector)).filter((i) => i.checked).map((i) => i.value);
}

async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.setAttribute('readonly', '');
  ta.setAttribute('aria-hidden', 'true');
  ta.style.position = 'fixed';
  ta.style.left = '-9999px';
  ta.style.top = '0';
  document.body.appendChild(ta);
  ta.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch (e) {
    ok = false;
  }
  ta.remove();
  if (!ok) throw new Error('copy blocked');
}
