// Selecting a command and drawing it in the detail pane with its actions.

const EMPTY_DETAIL = '<p class="empty">Select a command.</p>';

async function select(id, moveFocus) {
  state.selected = id;
  let row = null;
  for (const r of el('results').querySelectorAll('.row')) {
    const on = Number(r.dataset.id) === id;
    if (on) {
      r.setAttribute('aria-current', 'true');
      row = r;
    } else {
      r.removeAttribute('aria-current');
    }
  }
  if (row) {
    row.scrollIntoView({block: 'nearest'});
    if (moveFocus) row.focus({preventScroll: true});
  }
  let d;
  try {
    d = await api('/api/commands/' + id);
  } catch (err) {
    return;
  }
  state.detail = d;
  renderDetail(d);
  api('/api/commands/' + id + '/usage', {body: {type: 'view'}}).catch(() => {});
}

// Spans are byte offsets into the UTF-8 form of the text, so the walk runs
// over bytes and decodes each piece separately.
function highlightPlaceholders(text, parsed) {
  const t = String(text || '');
  if (!Array.isArray(parsed) || parsed.length === 0) return escCmd(t);
  const spans = [];
  for (const p of parsed) {
    for (const s of p.spans || []) spans.push(s);
  }
  spans.sort((a, b) => a.start - b.start);
  const bytes = new TextEncoder().encode(t);
  const dec = new TextDecoder();
  const piece = (a, b) => escCmd(dec.decode(bytes.subarray(a, b)));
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

  let html = `<h2 class="clamp" dir="auto">${esc(c.title)}</h2>`;
  html += `<div class="path clamp" dir="auto">${esc(pathParts.join('   \u00b7   '))}</div>`;
  html += `<div class="actions">${buttons.join('')}</div>`;
  if (c.isDangerous) {
    const note = c.dangerNote ? c.dangerNote : 'No note was written for this marker.';
    html += `<div class="dangerbox"><strong>Marked destructive.</strong> <span>${esc(note)}</span>` +
      `<div class="clause">${esc(clause('ui:danger-marker'))}</div></div>`;
  }
  html += `<pre class="cmdbox" id="cmdtext" dir="auto">${highlightPlaceholders(c.commandText, d.parsed)}</pre>`;
  if (Array.isArray(d.parsed) && d.parsed.length > 0) html += fillFormMarkup(d);
  for (const [key, heading] of DETAIL_SECTIONS) {
    if (c[key]) html += `<div class="section"><h3>${esc(heading)}</h3><pre class="pre" dir="auto">${esc(c[key])}</pre></div>`;
  }
  const last = c.lastUsedAt ? 'last ' + new Date(c.lastUsedAt).toLocaleDateString() : 'never used';
  html += `<div class="stats"><span>used ${esc(c.useCount || 0)}</span><span>copied ${esc(c.copyCount || 0)}</span><span>${esc(last)}</span></div>`;
  const a = document.activeElement;
  const keep = a && el('detail').contains(a) && a.dataset && a.dataset.act ? a.dataset.act : null;
  el('detail').innerHTML = html;
  clampLong(el('detail'));
  if (Array.isArray(d.parsed) && d.parsed.length > 0) wireFillForm();
  // A keyboard user who pressed an action stays on it after the redraw.
  if (keep) {
    const b = el('detail').querySelector(`[data-act="${keep}"]`);
    if (b) b.focus({preventScroll: true});
  }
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
    try {
      await api('/api/commands/' + id, {method: 'DELETE'});
    } catch (err) {
      return;
    }
    toast('moved to trash');
    state.selected = null;
    state.detail = null;
    el('detail').innerHTML = EMPTY_DETAIL;
    refreshAfterWrite().catch(() => {});
  } else if (act === 'restore') {
    try {
      await api('/api/commands/' + id + '/restore', {body: {}});
    } catch (err) {
      return;
    }
    toast('restored');
    refreshAfterWrite().catch(() => {});
    // The pane follows the command out of the trash: its live actions.
    api('/api/commands/' + id).then((fresh) => {
      if (!state.detail || !state.detail.command || state.detail.command.id !== id) return;
      state.detail = fresh;
      renderDetail(fresh);
    }).catch(() => {});
  }
}

function wireDetail() {
  el('detail').addEventListener('click', (e) => {
    const b = e.target.closest('[data-act]');
    if (b) detailAction(b.dataset.act);
  });
}
