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
    field('e-text', 'Command', `<textarea id="e-text" class="grow" spellcheck="false"></textarea><div id="e-ph" class="phhint"></div>` +
      '<div id="e-braces" class="bracewarn" hidden><span id="e-braces-list" aria-live="polite"></span> ' +
      '<button type="button" class="tool" id="e-braces-escape" title="Double these braces so the filled command keeps them as typed">Escape braces</button></div>') +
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
  const text = el('e-text');
  const grow = () => {
    text.style.height = 'auto';
    text.style.height = Math.min(text.scrollHeight + 2, window.innerHeight * EDITOR_TEXT_MAX) + 'px';
  };
  const hint = () => { el('e-ph').textContent = placeholderHint(text.value); };
  text.addEventListener('input', () => { grow(); hint(); });
  grow();
  hint();
  wireBraceWarning(text);
  el('e-danger').addEventListener('change', () => { el('e-dangerwrap').hidden = !el('e-danger').checked; });
  el('e-cancel').addEventListener('click', () => m.close());
  el('e-save').addEventListener('click', () => saveEditor(m, c, isNew));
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

async function saveEditor(m, c, isNew) {
  const draft = readDraft(c);
  let saved;
  try {
    saved = isNew
      ? await api('/api/commands', {body: draft})
      : await api('/api/commands/' + c.id, {method: 'PUT', body: draft});
  } catch (err) {
    el('e-err').textContent = err.message;
    return;
  }
  m.close();
  toast(isNew ? 'created' : 'saved');
  try {
    await refreshAfterWrite();
  } catch (err) {
    toast(err.message);
  }
  if (saved && saved.command) await select(saved.command.id, false);
}
