// The search bar, running searches, the result rows and the trash view.

const SEARCH_DEBOUNCE_MS = 90;
const SEARCH_LIMIT = 100;
// Rows per set; the style sheet's estimate of a set's height assumes ten.
const ROWSET = 10;

let searchTimer = 0;
// The search started by typing, while its reply is awaited.
let searchRun = null;

function trackSearch(p) {
  searchRun = p;
  p.finally(() => {
    if (searchRun === p) searchRun = null;
  });
  return p;
}

function scheduleSearch() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    searchTimer = 0;
    trackSearch(search());
  }, SEARCH_DEBOUNCE_MS);
}

// Settles once the list shows what the search box holds now: Enter pressed
// right after typing acts on the new list, not on the one still on show.
async function settleSearch() {
  if (searchTimer) {
    clearTimeout(searchTimer);
    searchTimer = 0;
    await trackSearch(search());
  } else if (searchRun) {
    await searchRun;
  }
}

function buildFilter() {
  const groupScope = state.scope === 'ungrouped' ? 'ungrouped' : state.scope === 'group' ? 'inGroup' : 'all';
  return {
    query: el('q').value,
    tagIds: state.tagIds.slice(),
    tagMode: 'or',
    groupScope,
    groupId: groupScope === 'inGroup' ? state.groupId : 0,
    includeSubgroups: true,
    shells: state.shell ? [state.shell] : [],
    favoritesOnly: state.favoritesOnly,
    danger: state.dangerOnly ? 'dangerousOnly' : 'any',
    sort: state.sort,
    limit: SEARCH_LIMIT,
  };
}

async function search() {
  clearTimeout(searchTimer);
  el('trashbar').hidden = true;
  if (state.trash) {
    // Replies to searches sent before the switch must not cover the trash.
    state.seq += 1;
    await loadTrash();
    return;
  }
  const filter = buildFilter();
  state.seq += 1;
  const seq = state.seq;
  let reply;
  try {
    reply = await api('/api/search?seq=' + seq, {body: filter});
  } catch (err) {
    toast(err.message);
    return;
  }
  // Only the reply to the newest request is ever drawn.
  if (!reply || reply.seq !== state.seq || seq !== state.seq) return;
  state.hits = Array.isArray(reply.hits) ? reply.hits : [];
  state.filter = filter;
  renderResults(reply);
}

// The next page of the list on show: the same filter from where the list
// ends. A newer search drops the reply, as it drops an older search's.
let loadingMore = false;
async function loadMore() {
  if (loadingMore || state.trash || !state.filter || state.hits.length >= state.total) return;
  loadingMore = true;
  const filter = Object.assign({}, state.filter, {offset: state.hits.length});
  state.seq += 1;
  const seq = state.seq;
  const focusNext = document.activeElement === el('btn-more');
  let reply;
  try {
    reply = await api('/api/search?seq=' + seq, {body: filter});
  } catch (err) {
    toast(err.message);
    return;
  } finally {
    loadingMore = false;
  }
  if (!reply || reply.seq !== state.seq || seq !== state.seq) return;
  const from = state.hits.length;
  state.hits = state.hits.concat(Array.isArray(reply.hits) ? reply.hits : []);
  renderResults(reply);
  // A keyboard user goes on in the list: the next arrow reaches the first
  // row that came in.
  if (focusNext && el('results').querySelectorAll('.row')[from]) focusList();
}

// "100 of 1,449": how much of the whole list is on show, when not all of it.
function countText(n, total) {
  if (!(total > n)) return n + (n === 1 ? ' result' : ' results');
  return n.toLocaleString('en-US') + ' of ' + total.toLocaleString('en-US');
}

// At the end of a list that goes on: a button for the next hundred, which
// also loads by itself when it scrolls into view.
let moreSeen = null;
function paintMore(box) {
  if (moreSeen) moreSeen.disconnect();
  const left = state.total - state.hits.length;
  if (state.trash || !(left > 0)) return;
  const b = document.createElement('button');
  b.type = 'button';
  b.id = 'btn-more';
  b.className = 'more';
  b.textContent = 'Show ' + Math.min(left, SEARCH_LIMIT) + ' more';
  b.addEventListener('click', loadMore);
  box.append(b);
  if (window.IntersectionObserver) {
    moreSeen = new IntersectionObserver((entries) => {
      // Not while the button has the focus: Tab brings it into view, and
      // loading then would pull the focus back into the list, so Tab could
      // never leave it. Enter or a click on it loads.
      if (document.activeElement !== b && entries.some((x) => x.isIntersecting)) loadMore();
    }, {root: box, rootMargin: '0px 0px 200px 0px'});
    moreSeen.observe(b);
  }
}

async function loadTrash() {
  let list;
  try {
    list = await api('/api/trash');
  } catch (err) {
    return;
  }
  // A search sent meanwhile, or a switch back out of the trash, wins.
  if (!state.trash) return;
  // Each row tells when its command was deleted.
  state.hits = (Array.isArray(list) ? list : []).map((c) => ({command: c, groupName: deletedText(c.deletedAt)}));
  state.total = state.hits.length;
  renderResults(null);
  el('stat').textContent = state.hits.length + ' in trash';
  el('trashbar').hidden = state.hits.length === 0;
  const none = el('results').querySelector(':scope > .none');
  if (state.hits.length === 0 && none) none.textContent = 'Trash is empty';
}

// A redraw rewrites the rows already in the list rather than replacing them:
// sets that stay in place keep their laid-out state, so the frame that shows
// a new list lays out and paints only the changed rows in view, and no new
// markup is parsed. Data texts only ever enter text nodes.
let rowProto = null;
let markProto = null;

function textSpan(cls) {
  const s = document.createElement('span');
  s.className = cls;
  s.dir = 'auto';
  s.append(document.createTextNode(''));
  return s;
}

// The rows are the options of one listbox, which is a single stop for the
// Tab key: the keys move a highlight through it (`aria-activedescendant`)
// instead of the focus through a hundred buttons. The "Nothing matched."
// line lives beside it, since a listbox holds options only.
let hitBox = null;
function hitList() {
  if (!hitBox) {
    hitBox = document.createElement('div');
    hitBox.id = 'hits';
    hitBox.className = 'hits';
    hitBox.setAttribute('role', 'listbox');
    hitBox.setAttribute('aria-label', 'Commands found');
    hitBox.tabIndex = 0;
  }
  if (hitBox.parentNode !== el('results')) el('results').prepend(hitBox);
  return hitBox;
}

// The row of a command in the list, or null.
function rowOf(id) {
  if (id === null || id === undefined || !hitBox) return null;
  return hitBox.querySelector(`.row[data-id="${CSS.escape(String(id))}"]`);
}

// Points the list at the selected command's row. Only that row carries an
// element id: giving every row one would cost each redraw a hundred id
// changes.
function markCurrent() {
  const box = hitList();
  const row = rowOf(state.selected);
  const old = box.querySelector('.row[id]');
  if (old && old !== row) old.removeAttribute('id');
  if (row) {
    row.id = 'hit-' + state.selected;
    box.setAttribute('aria-activedescendant', row.id);
  } else {
    box.removeAttribute('aria-activedescendant');
  }
  return row;
}

// A row's three lines are one block broken by <br>, so the row has one
// clipping box rather than one per line: each line box still gets its own
// ellipsis, and painting and compositing have a third of the clips to do.
function protoRow() {
  if (!rowProto) {
    rowProto = document.createElement('div');
    rowProto.className = 'row';
    rowProto.setAttribute('role', 'option');
    const lines = document.createElement('span');
    lines.className = 'lines';
    lines.append(textSpan('t'), document.createElement('br'), textSpan('c'));
    rowProto.append(lines);
    markProto = {};
    for (const [cls, label, sign] of [['fav', 'favorite', '*'], ['dng', 'dangerous', '!']]) {
      const s = document.createElement('span');
      s.className = cls;
      s.setAttribute('aria-label', label);
      s.textContent = sign;
      markProto[cls] = s;
    }
  }
  return rowProto;
}

function setText(node, text) {
  if (node.data !== text) node.data = text;
}

function rowMeta(h) {
  const group = h.groupName || '';
  const tags = Array.isArray(h.tagNames) ? h.tagNames.join(' ') : '';
  return group && tags ? group + '  \u00b7  ' + tags : group || tags;
}

function firstLine(text) {
  const t = String(text || '');
  const end = t.indexOf('\n');
  return end < 0 ? t : t.slice(0, end);
}

// The nodes a redraw writes, found once per row.
function rowParts(row) {
  const lines = row.firstChild;
  const t = lines.firstChild;
  const c = t.nextSibling.nextSibling;
  return {id: null, marks: '', lines, t, title: t.firstChild, cmd: c.firstChild, m: null};
}

function fillRow(row, h) {
  const c = h.command || {};
  const p = row.parts;
  const id = c.id === null || c.id === undefined ? '' : String(c.id);
  if (p.id !== id) {
    row.setAttribute('data-id', id);
    p.id = id;
  }
  // `select` marks the current row itself, so the attribute is read back.
  if (c.id === state.selected) {
    row.setAttribute('aria-current', 'true');
    row.setAttribute('aria-selected', 'true');
  } else if (row.hasAttribute('aria-current')) {
    row.removeAttribute('aria-current');
    row.removeAttribute('aria-selected');
  }
  setText(p.title, c.title === null || c.title === undefined ? '' : String(c.title));
  // The marks after the title: a favourite star, then the danger sign.
  const marks = (c.isFavorite ? 'f' : '') + (c.isDangerous ? 'd' : '');
  if (p.marks !== marks) {
    while (p.t.lastChild !== p.title) p.t.lastChild.remove();
    if (c.isFavorite) p.t.append(markProto.fav.cloneNode(true));
    if (c.isDangerous) p.t.append(markProto.dng.cloneNode(true));
    p.marks = marks;
  }
  setText(p.cmd, firstLine(c.commandText));
  const meta = rowMeta(h);
  if (meta === '') {
    if (p.m) {
      p.m.previousSibling.remove();
      p.m.remove();
      p.m = null;
    }
  } else {
    if (!p.m) {
      p.m = textSpan('m');
      p.lines.append(document.createElement('br'), p.m);
    }
    setText(p.m.firstChild, meta);
  }
}

function newRow(h) {
  const row = protoRow().cloneNode(true);
  row.parts = rowParts(row);
  fillRow(row, h);
  return row;
}

// Removes node and every element after it.
function removeFrom(node) {
  while (node) {
    const next = node.nextElementSibling;
    node.remove();
    node = next;
  }
}

// The line shown instead of an empty list, made or removed.
function noneLine(show) {
  let p = el('results').querySelector(':scope > .none');
  if (show && !p) {
    p = document.createElement('p');
    p.className = 'none';
    p.textContent = 'Nothing matched.';
    el('results').append(p);
  } else if (!show && p) {
    p.remove();
  }
}

function renderResults(reply) {
  const box = hitList();
  const oldMore = el('btn-more');
  if (oldMore) oldMore.remove();
  showWelcome(false);
  const hits = state.hits;
  const n = hits.length;
  if (moreSeen) moreSeen.disconnect();
  if (n === 0) {
    // The list leaves the Tab order while it is empty; a focus inside it
    // goes to the search box rather than to the page's body.
    if (document.activeElement === box) el('q').focus({preventScroll: true});
    box.textContent = '';
    box.hidden = true;
    box.removeAttribute('aria-activedescendant');
    // An empty vault greets instead.
    noneLine(!firstRun());
    showWelcome(firstRun());
    el('stat').textContent = '0 results';
    return;
  }
  noneLine(false);
  box.hidden = false;
  let set = box.firstElementChild;
  for (let i = 0; i < n; i += ROWSET) {
    const end = Math.min(n, i + ROWSET);
    if (!set) {
      // A new set is filled before it goes in, so it enters whole.
      const fresh = document.createElement('div');
      fresh.className = 'rowset';
      for (let j = i; j < end; j++) fresh.append(newRow(hits[j]));
      box.append(fresh);
      continue;
    }
    let row = set.firstElementChild;
    for (let j = i; j < end; j++) {
      if (row) {
        fillRow(row, hits[j]);
        row = row.nextElementSibling;
      } else {
        set.append(newRow(hits[j]));
      }
    }
    removeFrom(row);
    set = set.nextElementSibling;
  }
  removeFrom(set);
  markCurrent();
  if (reply) state.total = typeof reply.totalHits === 'number' ? reply.totalHits : n;
  paintMore(el('results'));
  let stat = countText(n, reply ? state.total : n);
  if (reply && typeof reply.elapsedMicros === 'number') stat += '  ' + (reply.elapsedMicros / 1000).toFixed(1) + 'ms';
  if (reply && reply.usedFallback === true) stat += '  (fuzzy)';
  el('stat').textContent = stat;
}

function wireSearch() {
  el('q').addEventListener('input', scheduleSearch);
  el('sort').addEventListener('change', () => {
    state.sort = el('sort').value;
    search();
  });
  el('shell').addEventListener('change', () => {
    state.shell = el('shell').value;
    search();
  });
  el('chip-fav').addEventListener('click', () => {
    setFavoritesOnly(!state.favoritesOnly);
    search();
  });
  el('chip-danger').addEventListener('click', () => {
    state.dangerOnly = !state.dangerOnly;
    el('chip-danger').setAttribute('aria-pressed', state.dangerOnly ? 'true' : 'false');
    search();
  });
  el('results').addEventListener('click', (e) => {
    const row = e.target.closest('.row');
    if (row) select(Number(row.dataset.id), false);
  });
  hitList();
}
