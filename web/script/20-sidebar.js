// The sidebar (scopes, projects, tags), the bootstrap data behind it and the
// shell selector it fills.

const GROUP_INDENT_BASE = 14;
const GROUP_INDENT_STEP = 14;
const GROUP_DEPTH_CAP = 4;
// A tree this small opens whole; a larger one shows its top level (and the
// way to the current project) until the user opens a branch or filters.
const GROUP_OPEN_ALL = 40;
// Tags shown before "All tags": the most used ones come first from the
// server, and the filter finds any other.
const TAG_FIRST = 60;
// Matches shown for a filter; more means the filter is still too short.
const FILTER_MATCHES = 200;

const SCOPES = [
  {key: 'all', caption: 'All commands', count: 'commands'},
  {key: 'favorites', caption: 'Favorites', count: 'favorites'},
  {key: 'ungrouped', caption: 'Ungrouped', count: null},
  {key: 'trash', caption: 'Trash', count: 'trash'},
];

// What the user has done to the sidebar's lists; kept across redraws.
const side = {
  filter: '',
  open: new Set(),
  allTags: false,
  groupCounts: {},
};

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
  loadGroupCounts();
  if (typeof onVaultCounts === 'function') onVaultCounts();
}

// Counts per project come after the tree is drawn; a failure leaves the
// rows without them.
async function loadGroupCounts() {
  if (state.groups.length === 0) return;
  try {
    side.groupCounts = await api('/api/groupcounts');
  } catch (err) {
    return;
  }
  for (const s of el('groups').querySelectorAll('.gcount')) {
    const n = side.groupCounts[s.dataset.for];
    s.textContent = n ? String(n) : '';
  }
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
  for (const k of ['scope', 'group', 'gact', 'tag', 'twist']) {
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
    rove(b.closest('[data-rove]'), b);
    b.focus({preventScroll: true});
    pendingFocus = null;
  }
}

// Each list of the sidebar is one stop for the Tab key; the arrow keys move
// within it (roving tab index). `current` becomes the list's stop.
function rove(box, current) {
  if (!box) return;
  const items = box.querySelectorAll(box.dataset.rove);
  let stop = current && box.contains(current) ? current : null;
  if (!stop) stop = box.querySelector('[aria-current="true"], [aria-pressed="true"]');
  if (!stop || !stop.matches(box.dataset.rove)) stop = items[0] || null;
  for (const it of items) it.tabIndex = it === stop ? 0 : -1;
}

function folded(s) {
  return String(s || '').toLocaleLowerCase();
}

// A large vault has thousands of tags. Past the first screenful they are
// drawn in slices when the browser is idle, so a long list does not hold
// up the page. Each slice is a box of its own that the browser skips while
// it is out of view, so adding one does not lay out again all the pills
// before it.
const TAG_SLICE = 200;
let tagGeneration = 0;

function tagMarkup(t) {
  const on = state.tagIds.includes(t.id) ? 'true' : 'false';
  const n = Number(t.usageCount) > 0 ? `<span class="n">${esc(t.usageCount)}</span>` : '';
  return `<button type="button" class="tagpill" data-tag="${esc(t.id)}" aria-pressed="${on}" tabindex="-1"><span dir="auto">${esc(t.name)}</span>${n}</button>`;
}

function tagSlice(tags, from) {
  return '<div class="tagset">' + tags.slice(from, from + TAG_SLICE).map(tagMarkup).join('') + '</div>';
}

// The tags on show: the filter's matches, or the first ones (and every
// pressed one) until the user asks for all.
function tagsOnShow() {
  const f = folded(side.filter.trim());
  if (f) {
    const hits = state.tags.filter((t) => folded(t.name).includes(f));
    return {list: hits.slice(0, FILTER_MATCHES), more: Math.max(0, hits.length - FILTER_MATCHES), matched: hits.length};
  }
  if (side.allTags || state.tags.length <= TAG_FIRST) return {list: state.tags, more: 0, matched: state.tags.length};
  const first = state.tags.slice(0, TAG_FIRST);
  const shown = new Set(first.map((t) => t.id));
  const pressed = state.tags.filter((t) => state.tagIds.includes(t.id) && !shown.has(t.id));
  return {list: pressed.concat(first), more: state.tags.length - TAG_FIRST - pressed.length, matched: state.tags.length};
}

function drawTags() {
  const box = el('tags');
  const gen = ++tagGeneration;
  if (state.tags.length === 0) {
    box.innerHTML = '<p class="hint">none</p>';
    return;
  }
  const {list, more} = tagsOnShow();
  const filtering = side.filter.trim() !== '';
  let tail = '';
  if (more > 0 && !filtering) tail = `<button type="button" class="link moretags" id="btn-alltags">All ${esc(state.tags.length.toLocaleString('en-US'))} tags</button>`;
  else if (more > 0) tail = `<p class="hint">${esc(more.toLocaleString('en-US'))} more: type more of the name.</p>`;
  if (list.length === 0) {
    box.innerHTML = '<p class="hint">No tag matches.</p>';
    return;
  }
  box.innerHTML = `<div class="tagsets" data-rove=".tagpill" aria-label="Tags" role="group">${tagSlice(list, 0)}</div>` + tail;
  const sets = box.firstElementChild;
  rove(sets);
  if (list.length <= TAG_SLICE) return;
  const later = window.requestIdleCallback ? (f) => requestIdleCallback(f, {timeout: 300}) : (f) => setTimeout(f, 16);
  const moreSlices = (from) => {
    if (gen !== tagGeneration || from >= list.length) return;
    sets.insertAdjacentHTML('beforeend', tagSlice(list, from));
    rove(sets, sets.querySelector('.tagpill[tabindex="0"]'));
    refocusSidebar();
    later(() => moreSlices(from + TAG_SLICE));
  };
  later(() => moreSlices(TAG_SLICE));
}

function groupDepth(g) {
  return Math.min(Math.max(Number(g.depth) || 0, 0), GROUP_DEPTH_CAP);
}

// Which projects are on show: with a filter, the matches and the way to
// them; otherwise every project whose ancestors are all open.
function groupsOnShow() {
  const byId = new Map(state.groups.map((g) => [g.id, g]));
  const kids = new Set();
  for (const g of state.groups) if (g.parentId !== null && g.parentId !== undefined) kids.add(g.parentId);
  const f = folded(side.filter.trim());
  if (f) {
    const keep = new Set();
    for (const g of state.groups) {
      if (!folded(g.name).includes(f)) continue;
      for (let p = g, i = 0; p && i < 64; p = byId.get(p.parentId), i++) keep.add(p.id);
    }
    return {list: state.groups.filter((g) => keep.has(g.id)), kids, open: (g) => kids.has(g.id)};
  }
  const openAll = state.groups.length <= GROUP_OPEN_ALL;
  const isOpen = (g) => openAll ? !side.open.has(-g.id) : side.open.has(g.id);
  // The current project's ancestors stay open so it can be seen.
  if (state.scope === 'group') {
    for (let p = byId.get(byId.get(state.groupId)?.parentId), i = 0; p && i < 64; p = byId.get(p.parentId), i++) {
      if (openAll) side.open.delete(-p.id);
      else side.open.add(p.id);
    }
  }
  const visible = (g) => {
    for (let p = byId.get(g.parentId), i = 0; p && i < 64; p = byId.get(p.parentId), i++) if (!isOpen(p)) return false;
    return true;
  };
  return {list: state.groups.filter(visible), kids, open: isOpen};
}

function setGroupOpen(id, open) {
  const openAll = state.groups.length <= GROUP_OPEN_ALL;
  if (openAll) {
    if (open) side.open.delete(-id);
    else side.open.add(-id);
  } else if (open) {
    side.open.add(id);
  } else {
    side.open.delete(id);
  }
}

function groupRow(g, hasKids, isOpen) {
  const pad = GROUP_INDENT_BASE + GROUP_INDENT_STEP * groupDepth(g);
  const cur = state.scope === 'group' && state.groupId === g.id ? ' aria-current="true"' : '';
  const id = esc(g.id);
  const n = side.groupCounts[String(g.id)];
  const twist = hasKids ?
    `<button type="button" class="twist" data-twist="${id}" tabindex="-1" aria-expanded="${isOpen}" aria-label="${isOpen ? 'Close' : 'Open'} ${esc(g.name)}" style="left:${pad - 14}px">${isOpen ? '\u25be' : '\u25b8'}</button>` : '';
  return `<div class="grouprow">${twist}` +
    `<button type="button" class="item" data-group="${id}" tabindex="-1" style="padding-left:${pad}px" title="${esc(g.pathNames)}"${hasKids ? ` aria-expanded="${isOpen}"` : ''}${cur}><span dir="auto">${esc(g.name)}</span></button>` +
    `<span class="gcount" data-for="${id}">${n ? esc(n) : ''}</span>` +
    `<span class="acts">` +
    `<button type="button" class="mini" data-gact="add" data-id="${id}" tabindex="-1" title="Add sub-project" aria-label="Add sub-project to ${esc(g.name)}">+</button>` +
    `<button type="button" class="mini" data-gact="rename" data-id="${id}" tabindex="-1" title="Rename" aria-label="Rename ${esc(g.name)}">R</button>` +
    `<button type="button" class="mini" data-gact="delete" data-id="${id}" tabindex="-1" title="Delete" aria-label="Delete ${esc(g.name)}">x</button>` +
    `</span></div>`;
}

function drawGroups() {
  const box = el('groups');
  if (state.groups.length === 0) {
    box.innerHTML = '<p class="hint">No projects yet. Use + above.</p>';
    return;
  }
  const {list, kids, open} = groupsOnShow();
  if (list.length === 0) {
    box.innerHTML = '<p class="hint">No project matches.</p>';
    return;
  }
  box.innerHTML = `<div class="tree" data-rove="[data-group]" role="group" aria-label="Projects">${list.map((g) => groupRow(g, kids.has(g.id), open(g))).join('')}</div>`;
  rove(box.firstElementChild);
}

function drawSidebar() {
  el('scopes').innerHTML = SCOPES.map((s) => {
    const cur = state.scope === s.key ? ' aria-current="true"' : '';
    const n = s.count !== null ? state.counts[s.count] : undefined;
    const count = n !== undefined && n !== null ? `<span class="count">${esc(n)}</span>` : '';
    return `<button type="button" class="item" data-scope="${esc(s.key)}" tabindex="-1"${cur}><span>${esc(s.caption)}</span>${count}</button>`;
  }).join('');
  rove(el('scopes'));
  drawGroups();
  drawTags();
  paintBrowse();
}

function setFavoritesOnly(on) {
  state.favoritesOnly = on;
  el('chip-fav').setAttribute('aria-pressed', on ? 'true' : 'false');
}

// The items the arrow keys move through: those of the list that are shown.
function roveItems(box) {
  return Array.from(box.querySelectorAll(box.dataset.rove)).filter((x) => !x.closest('[hidden]'));
}

function moveInList(box, from, delta) {
  const items = roveItems(box);
  if (items.length === 0) return;
  let i = items.indexOf(from);
  if (delta === -Infinity) i = 0;
  else if (delta === Infinity) i = items.length - 1;
  else i = Math.max(0, Math.min(items.length - 1, i + delta));
  rove(box, items[i]);
  items[i].focus();
}

function onListKey(e) {
  const box = e.target.closest('[data-rove]');
  if (!box || e.ctrlKey || e.metaKey || e.altKey) return;
  const inTree = box.classList.contains('tree');
  const flat = !inTree && box.id !== 'scopes';
  const k = e.key;
  if (inTree && (k === 'ArrowRight' || k === 'ArrowLeft')) {
    treeSideways(e, k === 'ArrowRight');
    return;
  }
  const moves = {ArrowDown: 1, ArrowUp: -1, Home: -Infinity, End: Infinity};
  if (flat) Object.assign(moves, {ArrowRight: 1, ArrowLeft: -1});
  if (!(k in moves)) return;
  const from = e.target.closest(box.dataset.rove) || e.target.closest('.grouprow')?.querySelector('[data-group]');
  e.preventDefault();
  e.stopPropagation();
  moveInList(box, from, moves[k]);
}

// In the tree, Right opens a closed branch and otherwise steps to the row's
// actions; Left steps back, closes an open branch or goes to the parent.
function treeSideways(e, right) {
  const row = e.target.closest('.grouprow');
  if (!row) return;
  e.preventDefault();
  e.stopPropagation();
  const name = row.querySelector('[data-group]');
  const id = Number(name.dataset.group);
  const controls = [name, ...row.querySelectorAll('[data-gact]')];
  const at = controls.indexOf(e.target);
  const expanded = name.getAttribute('aria-expanded');
  if (right) {
    if (at === 0 && expanded === 'false' && !side.filter.trim()) {
      setGroupOpen(id, true);
      renderSidebar();
      return;
    }
    if (at < controls.length - 1) controls[at + 1].focus();
    return;
  }
  if (at > 0) {
    controls[at - 1].focus();
    return;
  }
  if (expanded === 'true' && !side.filter.trim()) {
    setGroupOpen(id, false);
    renderSidebar();
    return;
  }
  const g = state.groups.find((x) => x.id === id);
  const parent = g && g.parentId ? el('groups').querySelector(`[data-group="${CSS.escape(String(g.parentId))}"]`) : null;
  if (parent) {
    rove(parent.closest('[data-rove]'), parent);
    parent.focus();
  }
}

function wireSidebar() {
  el('sidebar').addEventListener('keydown', onListKey);
  el('sidebar').addEventListener('focusin', (e) => {
    const box = e.target.closest('[data-rove]');
    const item = box && e.target.closest(box.dataset.rove);
    if (item) rove(box, item);
  });
  // Down from the filter goes on into what it found.
  el('side-filter').addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowDown') return;
    const first = el('sidebar').querySelector('#groups [data-group], #tags .tagpill');
    if (!first) return;
    e.preventDefault();
    e.stopPropagation();
    rove(first.closest('[data-rove]'), first);
    first.focus();
  });
  el('side-filter').addEventListener('input', () => {
    side.filter = el('side-filter').value;
    drawGroups();
    drawTags();
  });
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
    if (typeof closeDrawer === 'function') closeDrawer();
  });
  el('groups').addEventListener('click', (e) => {
    const tw = e.target.closest('[data-twist]');
    if (tw) {
      const id = Number(tw.dataset.twist);
      setGroupOpen(id, tw.getAttribute('aria-expanded') !== 'true');
      pendingFocus = `[data-group="${CSS.escape(tw.dataset.twist)}"]`;
      drawSidebar();
      refocusSidebar();
      return;
    }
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
    if (typeof closeDrawer === 'function') closeDrawer();
  });
  el('tags').addEventListener('click', (e) => {
    if (e.target.closest('#btn-alltags')) {
      side.allTags = true;
      pendingFocus = '.tagpill';
      drawTags();
      const first = el('tags').querySelector('.tagpill[tabindex="0"]');
      if (first) first.focus();
      return;
    }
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
