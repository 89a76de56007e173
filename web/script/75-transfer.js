// The export dialog and the two steps of importing a portable file.

const CHECKLIST_DEPTH_CAP = 3;
const CHECKLIST_INDENT = 16;

function checkRow(cls, value, name, count, depth) {
  const pad = Math.min(Math.max(Number(depth) || 0, 0), CHECKLIST_DEPTH_CAP) * CHECKLIST_INDENT;
  const num = count === null || count === undefined ? '' : `<span class="num">${esc(count)}</span>`;
  return `<label class="ck" style="padding-left:${pad + 6}px"><input type="checkbox" class="${cls}" value="${esc(value)}">` +
    `<span class="nm" dir="auto">${esc(name)}</span>${num}</label>`;
}

// Lists longer than this get a filter box above them.
const CHECKLIST_FILTER_MIN = 9;

function checkList(label, rows, empty) {
  const filter = rows.length >= CHECKLIST_FILTER_MIN ?
    `<input type="search" class="ckfilter" placeholder="Filter ${esc(label.toLowerCase())}" aria-label="Filter ${esc(label.toLowerCase())}" spellcheck="false" autocomplete="off">` : '';
  return `<div class="cl"><div class="label">${esc(label)}</div>${filter}<div class="cklist">${rows.length ? rows.join('') : `<p class="hint">${esc(empty)}</p>`}</div></div>`;
}

// Typing in a list's filter box shows the rows whose name holds the text;
// ticked rows stay in view whatever is typed.
function wireCheckFilters(box) {
  box.addEventListener('input', (e) => {
    const f = e.target.closest('.ckfilter');
    if (!f) return;
    const want = f.value.trim().toLocaleLowerCase();
    for (const row of f.nextElementSibling.querySelectorAll('.ck')) {
      const name = row.querySelector('.nm').textContent.toLocaleLowerCase();
      row.hidden = want !== '' && !name.includes(want) && !row.querySelector('input').checked;
    }
  });
}

function checkBox(id, caption, on) {
  return `<div class="check"><input type="checkbox" id="${id}"${on ? ' checked' : ''}><label for="${id}">${esc(caption)}</label></div>`;
}

function exportQuery(m) {
  const parts = [];
  const groups = checked(m.box, '.xg');
  const tags = checked(m.box, '.xt');
  if (groups.length) parts.push('groups=' + groups.join(','));
  if (tags.length) parts.push('tags=' + tags.join(','));
  parts.push('subgroups=' + (el('x-sub').checked ? '1' : '0'));
  parts.push('tagMode=' + (el('x-and').checked ? 'and' : 'or'));
  parts.push('favorites=' + (el('x-fav').checked ? '1' : '0'));
  parts.push('stats=' + (el('x-stats').checked ? '1' : '0'));
  return parts.join('&');
}

function openExport() {
  const groups = state.groups.map((g) => checkRow('xg', g.id, g.name, null, g.depth));
  const tags = state.tags.map((t) => checkRow('xt', t.id, t.name, t.usageCount, 0));
  const note = 'Select nothing to export the whole vault. ' +
    'Projects that a selected command belongs to are always included, along with their parents, ' +
    'so nesting survives the round trip.';
  const m = makeModal(620, '<h2>Export</h2>' +
    `<div class="notice stern">${esc(clause('ui:export-dialog'))}</div>` +
    `<p class="note">${esc(note)}</p>` +
    '<div class="two">' + checkList('Projects', groups, 'No projects.') + checkList('Tags', tags, 'No tags.') + '</div>' +
    checkBox('x-sub', 'Include sub-projects', true) +
    checkBox('x-and', 'Require ALL selected tags (default: any)', false) +
    checkBox('x-fav', 'Favorites only', false) +
    checkBox('x-stats', 'Include usage statistics', true) +
    '<div class="buttons"><span id="x-count" class="count-line" role="status"></span><span class="spacer"></span>' +
    '<button type="button" class="tool" data-b="cancel">Cancel</button>' +
    '<button type="button" class="tool accent" data-b="download">Download</button></div>', 'Export');
  const preview = async () => {
    const q = exportQuery(m);
    let r;
    try {
      r = await api('/api/export/preview?' + q);
    } catch (err) {
      return;
    }
    // A slower reply to an older choice must not overwrite a newer count.
    if (!document.contains(m) || exportQuery(m) !== q) return;
    el('x-count').textContent = r.selected + ' of ' + r.total + ' commands';
  };
  wireCheckFilters(m.box);
  m.box.addEventListener('change', preview);
  m.box.querySelector('[data-b="cancel"]').addEventListener('click', () => m.close());
  m.box.querySelector('[data-b="download"]').addEventListener('click', () => {
    const q = exportQuery(m);
    m.close();
    window.location.href = '/api/export?' + q;
  });
  preview();
  const first = m.box.querySelector('input');
  if (first) first.focus();
}

function chooseImportFile() {
  el('file-input').click();
}

function wireTransfer() {
  el('btn-export').addEventListener('click', openExport);
  el('btn-import').addEventListener('click', chooseImportFile);
  el('file-input').addEventListener('change', () => {
    const input = el('file-input');
    const file = input.files && input.files[0];
    // Reset at once so that choosing the same file again imports again.
    input.value = '';
    if (!file) return;
    openImport(file, file.name);
  });
}

// The chosen file itself is the body of both requests, not its text: the
// browser then streams it from disk, where a text body of a large vault
// (16.7 MB) held the page still for one and a half seconds while it was
// encoded, and took nine times as long to upload.
async function openImport(file, name) {
  // Other tools' files have an import of their own (76-import-plan.js).
  const format = await detectImportFormat(file, name);
  if (format) return openPlanImport(file, name, format);
  let summary;
  try {
    summary = await api('/api/import/summary', {method: 'POST', body: file});
  } catch (err) {
    toast(err.message);
    return;
  }
  showImportDialog(file, name, summary);
}

function importQuery(m) {
  const parts = [];
  const groups = checked(m.box, '.ig').map(encodeURIComponent);
  const tags = checked(m.box, '.it').map(encodeURIComponent);
  if (groups.length) parts.push('groups=' + groups.join(','));
  if (tags.length) parts.push('tags=' + tags.join(','));
  parts.push('subgroups=' + (el('i-sub').checked ? '1' : '0'));
  parts.push('tagMode=' + (el('i-and').checked ? 'and' : 'or'));
  parts.push('stats=' + (el('i-stats').checked ? '1' : '0'));
  return parts.join('&');
}

function importReportText(r) {
  let s = 'added ' + (r.commandsCreated || 0);
  if (r.commandsSkipped) s += ', ' + r.commandsSkipped + ' already present';
  if (r.commandsFiltered) s += ', ' + r.commandsFiltered + ' filtered out';
  return s;
}

function showImportDialog(file, name, summary) {
  const s = summary || {};
  const groups = (Array.isArray(s.groups) ? s.groups : []).map((g) => checkRow('ig', g.uuid, g.name, g.count, g.depth));
  const tags = (Array.isArray(s.tags) ? s.tags : []).map((t) => checkRow('it', t.name, t.name, t.count, 0));
  const warnings = Array.isArray(s.warnings) ? s.warnings : [];
  const title = 'Import ' + name;
  const m = makeModal(620, `<h2>${esc(title)}</h2>` +
    `<div class="notice">${esc(clause('ui:import-dialog'))}</div>` +
    `<p class="note">${esc((s.commands || 0) + ' command(s) in this file. ')}<strong>Nothing already in your vault is changed or replaced.</strong> ` +
    'Entries whose id or command text already exist are skipped. Select nothing below to consider the whole file.</p>' +
    (warnings.length ? `<p class="note warn">${warnings.map(esc).join('<br>')}</p>` : '') +
    '<div class="two">' + checkList('Projects in file', groups, 'No projects in this file.') +
    checkList('Tags in file', tags, 'No tags in this file.') + '</div>' +
    checkBox('i-sub', 'Include sub-projects', true) +
    checkBox('i-and', 'Require ALL selected tags (default: any)', false) +
    checkBox('i-stats', 'Bring usage statistics across', true) +
    '<p id="i-err" class="err" role="alert"></p>' +
    '<div class="buttons"><button type="button" class="tool" data-b="cancel">Cancel</button>' +
    '<button type="button" class="tool accent" data-b="import">Import</button></div>', title);
  wireCheckFilters(m.box);
  m.box.querySelector('[data-b="cancel"]').addEventListener('click', () => m.close());
  m.box.querySelector('[data-b="import"]').addEventListener('click', async () => {
    let r;
    try {
      r = await api('/api/import?' + importQuery(m), {method: 'POST', body: file});
    } catch (err) {
      el('i-err').textContent = err.message;
      return;
    }
    m.close();
    toast(importReportText(r));
    for (const w of Array.isArray(r.warnings) ? r.warnings : []) console.warn(w);
    await refreshAfterWrite().catch((e) => toast(e.message));
  });
  m.box.querySelector('[data-b="import"]').focus();
}
