// Selecting a command and drawing it in the detail pane with its actions.

const EMPTY_DETAIL = '<p class="empty">Select a command.</p>';

// The command whose detail should take the focus once it is drawn (Enter on
// a row that is still loading); any other selection cancels it.
let focusWanted = null;
// The command whose detail is being fetched, if any.
let detailLoading = null;

// Selects a command and loads its detail. Settles once the detail is drawn
// (or its request failed). A reply that arrives after another command was
// selected is not drawn: the pane always shows the highlighted row.
async function select(id, moveFocus) {
  state.selected = id;
  if (focusWanted !== id) focusWanted = null;
  for (const r of el('results').querySelectorAll('.row[aria-current]')) {
    r.removeAttribute('aria-current');
    r.removeAttribute('aria-selected');
  }
  const row = rowOf(id);
  if (row) {
    row.setAttribute('aria-current', 'true');
    row.setAttribute('aria-selected', 'true');
  }
  markCurrent();
  if (row) row.scrollIntoView({block: 'nearest'});
  if (moveFocus) focusList();
  let d;
  detailLoading = id;
  try {
    d = await api('/api/commands/' + id);
  } catch (err) {
    return;
  } finally {
    if (detailLoading === id) detailLoading = null;
  }
  if (state.selected === id) {
    state.detail = d;
    renderDetail(d);
    if (focusWanted === id) {
      focusWanted = null;
      focusIntoDetail();
    }
  }
  api('/api/commands/' + id + '/usage', {body: {type: 'view'}}).catch(() => {});
}

// The list takes the focus (its highlighted row shows it), or the search
// box when the list is empty.
function focusList() {
  const box = hitList();
  if (box.hidden) el('q').focus({preventScroll: true});
  else box.focus({preventScroll: true});
}

// The first thing to do with a command: its first placeholder field, or
// Copy when it has none.
function focusIntoDetail() {
  const pane = el('detail');
  const target = pane.querySelector('.fill [data-name]') || pane.querySelector('[data-act="copy"]');
  if (!target) return;
  target.focus();
  // A default or a value typed earlier is replaced by typing over it.
  if (target.tagName === 'INPUT') target.select();
}

// Enter on the list or in the search box: the highlighted row, or the first
// when none is, is selected and its detail takes the focus.
function openHighlighted() {
  if (state.hits.length === 0) return;
  const id = state.selected !== null && rowOf(state.selected) ? state.selected : state.hits[0].command.id;
  if (state.selected === id && state.detail && state.detail.command && state.detail.command.id === id &&
      el('detail').querySelector('h2')) {
    focusIntoDetail();
    return;
  }
  focusWanted = id;
  if (detailLoading !== id || state.selected !== id) select(id, false);
}

// Spans are byte offsets into the UTF-8 form of the text, so the walk runs
// over bytes and decodes each piece separately.
function highlightPlaceholders(text, parsed) {
  const t = String(text || '');
  if (!Array.isArray(parsed) || parsed.length === 0) return esc(t);
  const spans = [];
  for (const p of parsed) {
    for (const s of p.spans || []) spans.push(s);
  }
  spans.sort((a, b) => a.start - b.start);
  const bytes = new TextEncoder().encode(t);
  const dec = new TextDecoder();
  const piece = (a, b) => esc(dec.decode(bytes.subarray(a, b)));
  let pos = 0;
  let out = '';
  for (const s of spans) {
    if (s.start < pos) continue;
    const end = Math.min(s.end, bytes.length);
    out += piece(pos, s.start) + '<span class="ph">' + piece(s.start, end) + '</span>';
    pos = end;
  }
  return out + piece(pos, bytes.length);
}

const DETAIL_SECTIONS = [
  ['description', 'What it does'],
  ['exampleUsage', 'Example usage'],
  ['prerequisites', 'Prerequisites'],
  ['notes', 'Notes'],
];

function renderDetail(d) {
  const c = d.command || {};
  const inTrash = !!c.deletedAt;
  const tagNames = Array.isArray(d.tagNames) ? d.tagNames : [];
  const pathParts = [];
  if (d.groupName) pathParts.push(d.groupName);
  if (tagNames.length) pathParts.push(tagNames.join('  '));
  if (c.shell) pathParts.push(c.shell);
  if (c.platform && c.platform !== 'any') pathParts.push(c.platform);

  const buttons = ['<button type="button" class="tool accent" data-act="copy">Copy</button>'];
  if (inTrash) {
    buttons.push('<button type="button" class="tool" data-act="restore">Restore</button>');
  } else {
    buttons.push(`<button type="button" class="tool" data-act="fav">${c.isFavorite ? 'Unfavorite' : 'Favorite'}</button>`);
    buttons.push('<button type="button" class="tool" data-act="edit">Edit</button>');
    buttons.push('<button type="button" class="tool" data-act="delete">Delete</button>');
  }

  let html = `<h2>${esc(c.title)}</h2>`;
  html += `<div class="path">${esc(pathParts.join('   \u00b7   '))}</div>`;
  html += `<div class="actions">${buttons.join('')}</div>`;
  if (c.isDangerous) {
    const note = c.dangerNote ? c.dangerNote : 'No note was written for this marker.';
    html += `<div class="dangerbox"><strong>Marked destructive.</strong> <span>${esc(note)}</span>` +
      `<div class="clause">${esc(clause('ui:danger-marker'))}</div></div>`;
  }
  html += `<pre class="cmdbox" id="cmdtext">${highlightPlaceholders(c.commandText, d.parsed)}</pre>`;
  if (Array.isArray(d.parsed) && d.parsed.length > 0) html += fillFormMarkup(d);
  for (const [key, heading] of DETAIL_SECTIONS) {
    if (c[key]) html += `<div class="section"><h3>${esc(heading)}</h3><pre class="pre">${esc(c[key])}</pre></div>`;
  }
  const last = c.lastUsedAt ? 'last ' + new Date(c.lastUsedAt).toLocaleDateString() : 'never used';
  html += `<div class="stats"><span>used ${esc(c.useCount || 0)}</span><span>copied ${esc(c.copyCount || 0)}</span><span>${esc(last)}</span></div>`;
  const a = document.activeElement;
  const inside = a && el('detail').contains(a);
  const keep = inside && a.dataset && a.dataset.act ? a.dataset.act : null;
  el('detail').innerHTML = html;
  if (Array.isArray(d.parsed) && d.parsed.length > 0) wireFillForm(d);
  // A keyboard user who pressed an action stays on it after the redraw; a
  // focus that was anywhere else in the pane goes back to the list.
  const b = keep ? el('detail').querySelector(`[data-act="${keep}"]`) : null;
  if (b) b.focus({preventScroll: true});
  else if (inside) focusList();
}

async function detailAction(act) {
  const d = state.detail;
  if (!d || !d.command) return;
  const c = d.command;
  const id = c.id;
  if (act === 'copy') {
    copyCommand(c.commandText || '', id);
  } else if (act === 'fill') {
    copyFilled(d);
  } else if (act === 'edit') {
    openEditor(c);
  } else if (act === 'fav') {
    try {
      await api('/api/commands/' + id + '/favorite', {body: {on: !c.isFavorite}});
      await refreshAfterWrite();
      await select(id, false);
    } catch (err) {
      // Favourite failures are not reported; the page keeps its state.
    }
  } else if (act === 'delete') {
    const next = neighbourOf(id);
    try {
      await api('/api/commands/' + id, {method: 'DELETE'});
    } catch (err) {
      return;
    }
    const wasInPane = el('detail').contains(document.activeElement);
    state.selected = null;
    state.detail = null;
    el('detail').innerHTML = EMPTY_DETAIL;
    if (wasInPane) focusList();
    offerUndo(id);
    try {
      await refreshAfterWrite();
    } catch (err) {
      return;
    }
    // The next row takes the place of the deleted one, unless the user has
    // gone on to something else meanwhile.
    if (state.selected === null && next !== null && rowOf(next)) select(next, listHasFocus());
  } else if (act === 'restore') {
    try {
      await api('/api/commands/' + id + '/restore', {body: {}});
    } catch (err) {
      return;
    }
    toast('restored');
    refreshAfterWrite().catch(() => {});
  }
}

// The row after the command's row in the list, else the one before.
function neighbourOf(id) {
  const i = state.hits.findIndex((h) => h.command && h.command.id === id);
  if (i < 0) return null;
  const n = state.hits[i + 1] || state.hits[i - 1];
  return n ? n.command.id : null;
}

function listHasFocus() {
  const a = document.activeElement;
  return a === hitList() || a === document.body || a === null;
}

const UNDO_MS = 8000;
// The command the toast on show offers to bring back, or null.
let undoable = null;

// The toast after a delete, with an Undo button (and the "u" key) for as
// long as it shows.
function offerUndo(id) {
  toast('moved to trash');
  const t = document.querySelector('.toast');
  if (!t) return;
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'undo';
  b.textContent = 'Undo';
  b.addEventListener('click', () => undoDelete());
  t.append(' ', b);
  undoable = id;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    if (undoable === id) undoable = null;
    const hadFocus = t.contains(document.activeElement);
    t.remove();
    if (hadFocus) focusList();
  }, UNDO_MS);
  // Any later toast replaces this one, and its offer with it.
  new MutationObserver((_, obs) => {
    if (t.isConnected) return;
    obs.disconnect();
    if (undoable === id) undoable = null;
  }).observe(document.body, {childList: true});
}

// Brings the last deleted command back from the trash, under its own id,
// and selects it again.
async function undoDelete() {
  const id = undoable;
  if (id === null) return;
  undoable = null;
  const t = document.querySelector('.toast');
  const hadFocus = t && t.contains(document.activeElement);
  try {
    await api('/api/commands/' + id + '/restore', {body: {}});
  } catch (err) {
    toast(err.message);
    return;
  }
  toast('restored');
  if (hadFocus) focusList();
  try {
    await refreshAfterWrite();
  } catch (err) {
    return;
  }
  if (rowOf(id)) select(id, listHasFocus());
}

function wireDetail() {
  el('detail').addEventListener('click', (e) => {
    const b = e.target.closest('[data-act]');
    if (b) detailAction(b.dataset.act);
  });
}
