// The search bar, running searches, the result rows and the trash view.

const SEARCH_DEBOUNCE_MS = 90;
const SEARCH_LIMIT = 100;
// Rows per set; the style sheet's estimate of a set's height assumes ten.
const ROWSET = 10;

let searchTimer = 0;

function scheduleSearch() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(search, SEARCH_DEBOUNCE_MS);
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
  renderResults(reply);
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
  state.hits = (Array.isArray(list) ? list : []).map((c) => ({command: c}));
  renderResults(null);
  el('stat').textContent = state.hits.length + ' in trash';
}

function rowMarkup(h) {
  const c = h.command || {};
  const cur = c.id === state.selected ? ' aria-current="true"' : '';
  const first = String(c.commandText || '').split('\n')[0];
  const fav = c.isFavorite ? '<span class="fav" aria-label="favorite">*</span>' : '';
  const dng = c.isDangerous ? '<span class="dng" aria-label="dangerous">!</span>' : '';
  const tags = Array.isArray(h.tagNames) ? h.tagNames.join(' ') : '';
  const meta = [h.groupName || '', tags].filter((s) => s !== '').join('  \u00b7  ');
  return `<button type="button" class="row" data-id="${esc(c.id)}"${cur}>` +
    `<span class="t">${esc(c.title)}${fav}${dng}</span>` +
    `<span class="c">${esc(first)}</span>` +
    (meta ? `<span class="m">${esc(meta)}</span>` : '') +
    `</button>`;
}

function renderResults(reply) {
  const box = el('results');
  if (state.hits.length === 0) {
    box.innerHTML = '<p class="none">Nothing matched.</p>';
    el('stat').textContent = '0 results';
    return;
  }
  const parts = [];
  for (let i = 0; i < state.hits.length; i += ROWSET) {
    parts.push('<div class="rowset">' + state.hits.slice(i, i + ROWSET).map(rowMarkup).join('') + '</div>');
  }
  box.innerHTML = parts.join('');
  const n = state.hits.length;
  let stat = n + (n === 1 ? ' result' : ' results');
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
}
