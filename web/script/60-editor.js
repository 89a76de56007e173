// The command editor dialog: every field of a draft, the growing command
// field, the live placeholder hint and saving.

const PLATFORMS = ['any', 'linux', 'macos', 'windows', 'wsl', 'docker', 'android', 'ios'];
const EDITOR_TEXT_MAX = 0.46;

const NEW_COMMAND = {
  title: '', commandText: '', description: '', exampleUsage: '', prerequisites: '', notes: '',
  shell: 'any', platform: 'any', languageHint: 'bash', isDangerous: false, dangerNote: '', groupId: null,
};

// Mirrors what the server will count as placeholders, for the hint only:
// {name}, {name:type}, {name=default}, {name:type=default}; not ${x}, {{x}}
// or a name followed by two closing braces.
const HINT_RE = /\{([A-Za-z_][A-Za-z0-9_-]*)(?::([a-z]+))?(?:=[^}]*)?\}/g;

function placeholderHint(text) {
  const seen = new Map();
  HINT_RE.lastIndex = 0;
  let m;
  while ((m = HINT_RE.exec(text)) !== null) {
    const start = m.index;
    const end = start + m[0].length;
    if (start > 0 && (text[start - 1] === '$' || text[start - 1] === '{')) continue;
    if (text[end] === '}') continue;
    if (!seen.has(m[1])) seen.set(m[1], m[2] ? m[1] + ':' + m[2] : m[1]);
  }
  if (seen.size === 0) return '';
  const names = Array.from(seen.values());
  return names.length + (names.length === 1 ? ' placeholder' : ' placeholders') + ': ' + names.join('  ');
}

// Unsaved editor text, one draft per command (by id) and one for a new
// command ("new"): kept in memory and in the tab's session storage, so that
// neither closing the editor nor reloading the page loses it, until it is
// saved or discarded.
const DRAFTS_KEY = 'quillbox.drafts';
const DRAFT_FIELDS = ['e-title', 'e-text', 'e-desc', 'e-ex', 'e-pre', 'e-group', 'e-tags', 'e-shell', 'e-plat',
  'e-notes', 'e-danger', 'e-dangernote'];
let drafts = null;

function draftStore() {
  if (!drafts) {
    drafts = new Map();
    try {
      const saved = JSON.parse(sessionStorage.getItem(DRAFTS_KEY) || '{}');
      if (saved && typeof saved === 'object') {
        for (const [k, v] of Object.entries(saved)) if (v && typeof v === 'object') drafts.set(k, v);
      }
    } catch (e) {
      // Storage off or unreadable: drafts live in memory only.
    }
  }
  return drafts;
}

function persistDrafts() {
  try {
    if (drafts.size === 0) sessionStorage.removeItem(DRAFTS_KEY);
    else sessionStorage.setItem(DRAFTS_KEY, JSON.stringify(Object.fromEntries(drafts)));
  } catch (e) {
    // Storage off or full: the draft stays in memory.
  }
}

// The editor's fields as they stand, by id.
function editorFields() {
  const f = {};
  for (const id of DRAFT_FIELDS) {
    const e = el(id);
    f[id] = e.type === 'checkbox' ? e.checked : e.value;
  }
  return f;
}

function applyFields(f) {
  for (const id of DRAFT_FIELDS) {
    const e = el(id);
    if (!(id in f)) continue;
    if (e.type === 'checkbox') e.checked = f[id] === true;
    else if (e.tagName !== 'SELECT' || Array.from(e.options).some((o) => o.value === String(f[id]))) e.value = String(f[id]);
  }
  el('e-dangerwrap').hidden = !el('e-danger').checked;
}

function sameFields(a, b) {
  return DRAFT_FIELDS.every((id) => a[id] === b[id]);
}

// Asks before throwing a draft away; true to discard.
function confirmDiscard() {
  return askTwoWays('Discard changes?', 'Discard changes?', 'Keep editing', 'Discard', false);
}

function options(list, current) {
  return list.map((o) => {
    const sel = String(o.value) === String(current) ? ' selected' : '';
    return `<option value="${esc(o.value)}"${sel}>${esc(o.caption)}</option>`;
  }).join('');
}

function field(id, label, control) {
  return `<div class="field"><label for="${id}">${esc(label)}</label>${control}</div>`;
}

function openEditor(command) {
  const c = Object.assign({}, NEW_COMMAND, command || {});
  const isNew = !command;
  let tags = '';
  if (!isNew && state.detail && state.detail.command && state.detail.command.id === c.id) {
    tags = (state.detail.tagNames || []).join(' ');
  }
  const groups = [{value: '', caption: 'Ungrouped'}].concat(state.groups.map((g) => ({value: g.id, caption: g.pathNames})));
  const shells = state.shells.map((s) => ({value: s, caption: s}));
  const plats = PLATFORMS.map((p) => ({value: p, caption: p}));
  const title = isNew ? 'New command' : 'Edit command';
  const markup = `<h2>${title}</h2>` +
    field('e-title', 'Title', `<input id="e-title" type="text" value="${esc(c.title)}">`) +
    field('e-text', 'Command', `<textarea id="e-text" class="grow" spellcheck="false"></textarea><div id="e-ph" class="phhint"></div>`) +
    field('e-desc', 'What it does', `<textarea id="e-desc"></textarea>`) +
    '<div class="two">' +
    field('e-ex', 'Example usage', `<textarea id="e-ex"></textarea>`) +
    field('e-pre', 'Prerequisites', `<textarea id="e-pre"></textarea>`) +
    '</div><div class="two">' +
    field('e-group', 'Project', `<select id="e-group">${options(groups, c.groupId === null || c.groupId === undefined ? '' : c.groupId)}</select>`) +
    field('e-tags', 'Tags (space separated)', `<input id="e-tags" type="text" value="${esc(tags)}" spellcheck="false">`) +
    '</div><div class="two">' +
    field('e-shell', 'Shell', `<select id="e-shell">${options(shells, c.shell)}</select>`) +
    field('e-plat', 'Platform', `<select id="e-plat">${options(plats, c.platform)}</select>`) +
    '</div>' +
    field('e-notes', 'Notes', `<textarea id="e-notes"></textarea>`) +
    `<div class="check danger"><input id="e-danger" type="checkbox"${c.isDangerous ? ' checked' : ''}><label for="e-danger">Dangerous</label></div>` +
    `<div id="e-dangerwrap"${c.isDangerous ? '' : ' hidden'}>` +
    field('e-dangernote', 'Danger note', `<input id="e-dangernote" type="text" value="${esc(c.dangerNote)}">`) +
    '</div>' +
    '<p id="e-draft" class="draftnote" hidden>Unsaved changes restored.</p>' +
    '<p id="e-err" class="err" role="alert"></p>' +
    '<div class="buttons"><button type="button" class="tool" id="e-cancel">Cancel</button>' +
    '<button type="button" class="tool accent" id="e-save">Save</button></div>';
  const m = makeModal(660, markup, title);
  // Set as values, not markup: a text area's markup drops a leading line break.
  el('e-text').value = c.commandText || '';
  el('e-desc').value = c.description || '';
  el('e-ex').value = c.exampleUsage || '';
  el('e-pre').value = c.prerequisites || '';
  el('e-notes').value = c.notes || '';
  const key = isNew ? 'new' : String(c.id);
  const initial = editorFields();
  const store = draftStore();
  if (store.has(key)) {
    applyFields(store.get(key));
    el('e-draft').hidden = false;
  }
  const keepDraft = () => {
    const now = editorFields();
    if (sameFields(now, initial)) store.delete(key);
    else store.set(key, now);
    persistDrafts();
  };
  m.box.addEventListener('input', keepDraft);
  m.box.addEventListener('change', keepDraft);
  let lastField = null;
  m.box.addEventListener('focusin', (e) => {
    if (DRAFT_FIELDS.includes(e.target.id)) lastField = e.target;
  });
  // Escape and a click beside the dialog put the editor away with its draft.
  const close = m.close;
  m.close = () => {
    close();
    if (store.has(key)) toast('draft kept');
  };
  const text = el('e-text');
  const grow = () => {
    text.style.height = 'auto';
    text.style.height = Math.min(text.scrollHeight + 2, window.innerHeight * EDITOR_TEXT_MAX) + 'px';
  };
  const hint = () => { el('e-ph').textContent = placeholderHint(text.value); };
  text.addEventListener('input', () => { grow(); hint(); });
  grow();
  hint();
  el('e-danger').addEventListener('change', () => { el('e-dangerwrap').hidden = !el('e-danger').checked; });
  // Cancel means the changes are not wanted: asked first, then gone.
  el('e-cancel').addEventListener('click', async () => {
    if (!store.has(key)) {
      m.close();
      return;
    }
    if (!(await confirmDiscard())) {
      (lastField || el('e-title')).focus();
      return;
    }
    store.delete(key);
    persistDrafts();
    m.close();
  });
  el('e-save').addEventListener('click', () => saveEditor(m, c, isNew, key));
  m.box.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || m !== topBackdrop()) return;
    e.preventDefault();
    saveEditor(m, c, isNew, key);
  });
  el('e-title').focus();
  return m;
}

function readDraft(c) {
  const g = el('e-group').value;
  return {
    title: el('e-title').value,
    commandText: el('e-text').value,
    description: el('e-desc').value,
    exampleUsage: el('e-ex').value,
    prerequisites: el('e-pre').value,
    notes: el('e-notes').value,
    shell: el('e-shell').value,
    platform: el('e-plat').value,
    languageHint: c.languageHint || 'bash',
    isDangerous: el('e-danger').checked,
    dangerNote: el('e-dangernote').value,
    groupId: g === '' ? null : parseInt(g, 10),
    tags: el('e-tags').value.split(/[\s,]+/).filter((t) => t !== ''),
  };
}

async function saveEditor(m, c, isNew, key) {
  // A second Save (or Ctrl+Enter) while the first is on its way would make
  // a new command twice.
  if (m.saving) return;
  m.saving = true;
  const draft = readDraft(c);
  let saved;
  try {
    saved = isNew
      ? await api('/api/commands', {body: draft})
      : await api('/api/commands/' + c.id, {method: 'PUT', body: draft});
  } catch (err) {
    // The dialog may have been put away while the request was out.
    if (m.isConnected) el('e-err').textContent = err.message;
    return;
  } finally {
    m.saving = false;
  }
  draftStore().delete(key);
  persistDrafts();
  m.close();
  toast(isNew ? 'created' : 'saved');
  try {
    await refreshAfterWrite();
  } catch (err) {
    toast(err.message);
  }
  if (saved && saved.command) await select(saved.command.id, false);
}
