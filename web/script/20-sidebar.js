// The sidebar (scopes, projects, tags), the bootstrap data behind it and the
// shell selector it fills.

const GROUP_INDENT_BASE = 14;
const GROUP_INDENT_STEP = 14;
const GROUP_DEPTH_CAP = 4;

const SCOPES = [
  {key: 'all', caption: 'All commands', count: 'commands'},
  {key: 'favorites', caption: 'Favorites', count: 'favorites'},
  {key: 'ungrouped', caption: 'Ungrouped', count: null},
  {key: 'trash', caption: 'Trash', count: 'trash'},
];

async function bootstrap() {
  await loadBootstrapData();
  drawBootstrap();
}

// `pending`, when given, is a bootstrap request already sent (start-up sends
// it beside the first search and reads it once the results are drawn).
async function loadBootstrapData(pending) {
  const b = await (pending ? pending.then(decodeReply) : api('/api/bootstrap'));
  state.groups = Array.isArray(b.groups) ? b.groups : [];
  state.tags = Array.isArray(b.tags) ? b.tags : [];
  state.shells = Array.isArray(b.shells) ? b.shells : [];
  state.counts = b.counts && typeof b.counts === 'object' ? b.counts : {};
}

function drawBootstrap() {
  renderSidebar();
  fillShells();
}

async function refreshAfterWrite() {
  await bootstrap();
  await search();
}

function fillShells() {
  const sel = el('shell');
  if (sel.options.length !== 1) return;
  for (const name of state.shells) {
    const o = document.createElement('option');
    o.value = name;
    o.textContent = name;
    sel.appendChild(o);
  }
}

// Redrawing replaces the buttons; a keyboard user keeps their place.
function focusKey() {
  const a = document.activeElement;
  if (!a || !el('sidebar').contains(a)) return null;
  for (const k of ['scope', 'group', 'gact', 'tag']) {
    if (a.dataset[k] !== undefined) return `[data-${k}="${CSS.escape(a.dataset[k])}"]` + (a.dataset.id ? `[data-id="${CSS.escape(a.dataset.id)}"]` : '');
  }
  return null;
}

let pendingFocus = null;

function renderSidebar() {
  pendingFocus = focusKey();
  drawSidebar();
  refocusSidebar();
}

function refocusSidebar() {
  if (!pendingFocus) return;
  const b = el('sidebar').querySelector(pendingFocus);
  if (b) {
    b.focus({preventScroll: true});
    pendingFocus = null;
  }
}

// A large vault has thousands of tags. The first ones are drawn at once and
// the rest in slices when the browser is idle, so the first results are not
// held up behind laying out pills far below the fold. Each slice is a box of
// its own that the browser skips while it is out of view, so adding one does
// not lay out again all the pills before it.
const TAG_SLICE = 200;
let tagGeneration = 0;

function tagMarkup(t) {
  const on = state.tagIds.includes(t.id) ? 'true' : 'false';
  return `<button type="button" class="tagpill" data-tag="${esc(t.id)}" aria-pressed="${on}">${esc(t.name)}</button>`;
}

function tagSlice(tags, from) {
  return '<div class="tagset">' + tags.slice(from, from + TAG_SLICE).map(tagMarkup).join('') + '</div>';
}

function drawTags() {
  const box = el('tags');
  const tags = state.tags;
  const gen = ++tagGeneration;
  if (tags.length === 0) {
    box.innerHTML = '<p class="hint">none</p>';
    return;
  }
  box.innerHTML = tagSlice(tags, 0);
  const later = window.requestIdleCallback ? (f) => requestIdleCallback(f, {timeout: 300}) : (f) => setTimeout(f, 16);
  const more = (from) => {
    if (gen !== tagGeneration || from >= tags.length) return;
    box.insertAdjacentHTML('beforeend', tagSlice(tags, from));
    refocusSidebar();
    later(() => more(from + TAG_SLICE));
  };
  later(() => more(TAG_SLICE));
}

function drawSidebar() {
  el('scopes').innerHTML = SCOPES.map((s) => {
    const cur = state.scope === s.key ? ' aria-current="true"' : '';
    const n = s.count !== null ? state.counts[s.count] : undefined;
    const count = n !== undefined && n !== null ? `<span class="count">${esc(n)}</span>` : '';
    return `<button type="button" class="item" data-scope="${esc(s.key)}"${cur}><span>${esc(s.caption)}</span>${count}</button>`;
  }).join('');

  if (state.groups.length === 0) {
    el('groups').innerHTML = '<p class="hint">No projects yet. Use + above.</p>';
  } else {
    el('groups').innerHTML = state.groups.map((g) => {
      const depth = Math.min(Math.max(Number(g.depth) || 0, 0), GROUP_DEPTH_CAP);
      const pad = GROUP_INDENT_BASE + GROUP_INDENT_STEP * depth;
      const cur = state.scope === 'group' && state.groupId === g.id ? ' aria-current="true"' : '';
      const id = esc(g.id);
      return `<div class="grouprow">` +
        `<button type="button" class="item" data-group="${id}" style="padding-left:${pad}px" title="${esc(g.pathNames)}"${cur}><span>${esc(g.name)}</span></button>` +
        `<span class="acts">` +
        `<button type="button" class="mini" data-gact="add" data-id="${id}" title="Add sub-project" aria-label="Add sub-project to ${esc(g.name)}">+</button>` +
        `<button type="button" class="mini" data-gact="rename" data-id="${id}" title="Rename" aria-label="Rename ${esc(g.name)}">R</button>` +
        `<button type="button" class="mini" data-gact="delete" data-id="${id}" title="Delete" aria-label="Delete ${esc(g.name)}">x</button>` +
        `</span></div>`;
    }).join('');
  }

  drawTags();
}

function setFavoritesOnly(on) {
  state.favoritesOnly = on;
  el('chip-fav').setAttribute('aria-pressed', on ? 'true' : 'false');
}

function wireSidebar() {
  el('scopes').addEventListener('click', (e) => {
    const b = e.target.closest('[data-scope]');
    if (!b) return;
    const key = b.dataset.scope;
    state.scope = key;
    state.groupId = 0;
    state.trash = key === 'trash';
    setFavoritesOnly(key === 'favorites');
    renderSidebar();
    search();
  });
  el('groups').addEventListener('click', (e) => {
    const act = e.target.closest('[data-gact]');
    if (act) {
      const id = Number(act.dataset.id);
      if (act.dataset.gact === 'add') promptNewGroup(id);
      else if (act.dataset.gact === 'rename') promptRenameGroup(id);
      else openDeleteGroup(id);
      return;
    }
    const b = e.target.closest('[data-group]');
    if (!b) return;
    state.scope = 'group';
    state.trash = false;
    state.groupId = Number(b.dataset.group);
    renderSidebar();
    search();
  });
  el('tags').addEventListener('click', (e) => {
    const b = e.target.closest('[data-tag]');
    if (!b) return;
    const id = Number(b.dataset.tag);
    const at = state.tagIds.indexOf(id);
    if (at >= 0) state.tagIds.splice(at, 1);
    else state.tagIds.push(id);
    renderSidebar();
    search();
  });
  el('btn-newgroup').addEventListener('click', () => promptNewGroup(null));
}
