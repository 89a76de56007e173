// Importing other tools' files (snippet files, cheat sheets, shell
// histories): the server reads the file and previews each command; the user
// ticks the ones to bring in. The file goes as the body of every request and
// the server reads it the same way each time, so ticked commands are sent by
// their index in the preview.

const PLAN_FORMAT_NAMES = {
  toml: 'a TOML snippet file', cheat: 'a cheat sheet', markdown: 'a Markdown cheat sheet',
  bash: 'a bash history', zsh: 'a zsh history', fish: 'a fish history',
};
const PLAN_HISTORY_TOP = 200;
// Only the first bytes decide the format.
const PLAN_DETECT_BYTES = 65536;

function isHistoryFormat(f) {
  return f === 'bash' || f === 'zsh' || f === 'fish';
}

// The format the server finds in the file's first bytes, or null when it
// cannot say (the portable import then goes on as before).
async function detectImportFormat(file, name) {
  let d;
  try {
    d = await api('/api/import/detect', {method: 'POST', body: file.slice(0, PLAN_DETECT_BYTES)});
  } catch (err) {
    return null;
  }
  if (!d || !d.format || d.format === 'quillbox') return null;
  // Plain text is a bash history only when nothing else claims it; a file
  // named as JSON is then a broken portable file, and says so.
  if (!d.sure && /\.json$/i.test(name)) return null;
  return d.format;
}

function planQuery(format, m, withPick) {
  const parts = ['from=' + encodeURIComponent(format)];
  const top = m.box.querySelector('#p-top');
  if (top && top.value) parts.push('top=' + encodeURIComponent(top.value));
  const group = m.box.querySelector('#p-group');
  if (group && group.value.trim()) parts.push('group=' + encodeURIComponent(group.value.trim()));
  if (withPick) parts.push('pick=' + checked(m.box, '.pc').join(','));
  return parts.join('&');
}

function planRow(c) {
  const isNew = c.status === 'new';
  const badge = isNew ? '' : `<span class="num">${esc(c.status === 'duplicate' ? 'already in your vault' : 'empty')}</span>`;
  const uses = c.useCount ? `<span class="num">${esc('used ' + c.useCount + '×')}</span>` : '';
  const title = c.title && c.title !== c.commandText ? `<span class="plan-title">${esc(c.title)}</span><br>` : '';
  const masked = (Array.isArray(c.masked) ? c.masked : []).map((s) =>
    `<br><span class="plan-masked">${esc('secret masked as {' + s.name + ':secret}: ' + s.rule)}</span>`).join('');
  return `<label class="ck plan-row"><input type="checkbox" class="pc" value="${esc(c.index)}"` +
    `${isNew ? ' checked' : ' disabled'}><span class="nm">${title}<code>${esc(c.commandText)}</code>${masked}</span>` +
    `${uses}${badge}</label>`;
}

function planSummary(p) {
  const bits = [p.new + ' new', p.duplicates + ' already in your vault'];
  if (p.skippedTotal) bits.push(p.skippedTotal + ' skipped');
  if (p.masked) bits.push(p.masked + ' with secrets masked');
  return bits.join(', ') + '.';
}

function planBody(p) {
  const rows = (Array.isArray(p.commands) ? p.commands : []).map(planRow);
  const skipped = Array.isArray(p.skipped) ? p.skipped : [];
  const more = (p.skippedTotal || 0) - skipped.length;
  const skippedList = skipped.length
    ? `<details class="plan-skipped"><summary>${esc('Skipped (' + p.skippedTotal + ')')}</summary><ul>` +
      skipped.map((s) => `<li>${esc((s.source ? s.source + ' ' : '') + (s.line ? 'line ' + s.line + ': ' : '') +
        (s.text ? s.text + ': ' : '') + s.reason)}</li>`).join('') +
      (more > 0 ? `<li>${esc('… and ' + more + ' more')}</li>` : '') + '</ul></details>'
    : '';
  const warnings = Array.isArray(p.warnings) ? p.warnings : [];
  return `<p class="note" id="p-summary">${esc(planSummary(p))}</p>` +
    (warnings.length ? `<p class="note warn">${warnings.map(esc).join('<br>')}</p>` : '') +
    checkList('Commands in file', rows, 'No commands in this file.') + skippedList;
}

async function openPlanImport(file, name, format) {
  let preview;
  try {
    preview = await api('/api/import/preview?from=' + encodeURIComponent(format) +
      (isHistoryFormat(format) ? '&top=' + PLAN_HISTORY_TOP : ''), {method: 'POST', body: file});
  } catch (err) {
    toast(err.message);
    return;
  }
  showPlanDialog(file, name, format, preview);
}

function showPlanDialog(file, name, format, preview) {
  const title = 'Import ' + name;
  const history = isHistoryFormat(format);
  const m = makeModal(720, `<h2>${esc(title)}</h2>` +
    `<div class="notice">${esc(clause('ui:import-dialog'))}</div>` +
    `<p class="note">${esc('Read as ' + (PLAN_FORMAT_NAMES[format] || format) + '. ')}` +
    '<strong>Nothing already in your vault is changed or replaced.</strong> ' +
    'Secrets found in commands are replaced by secret placeholders; nothing is ever run.</p>' +
    '<div class="plan-options">' +
    (history ? `<label>Keep the <input type="number" id="p-top" min="1" value="${PLAN_HISTORY_TOP}" ` +
      'aria-label="Number of most used commands to keep"> most used commands</label> ' : '') +
    '<label>Project <input type="text" id="p-group" placeholder="none" aria-label="Project to file the commands in"></label>' +
    '</div><div id="p-body"></div>' +
    '<p id="i-err" class="err" role="alert"></p>' +
    '<div class="buttons"><button type="button" class="tool" data-b="cancel">Cancel</button>' +
    '<button type="button" class="tool accent" data-b="import">Import</button></div>', title);
  const body = m.box.querySelector('#p-body');
  const draw = (p) => {
    body.innerHTML = planBody(p);
  };
  draw(preview);
  // A new preview when the choice of what to read changes (not when a field
  // only loses the focus: that would undo the user's ticks); a slower reply
  // to an older choice does not overwrite a newer one.
  let shown = planQuery(format, m, false);
  const again = async () => {
    const q = planQuery(format, m, false);
    if (q === shown) return;
    let p;
    try {
      p = await api('/api/import/preview?' + q, {method: 'POST', body: file});
    } catch (err) {
      el('i-err').textContent = err.message;
      return;
    }
    if (!document.contains(m) || planQuery(format, m, false) !== q) return;
    el('i-err').textContent = '';
    shown = q;
    draw(p);
  };
  for (const id of ['p-top', 'p-group']) {
    const input = m.box.querySelector('#' + id);
    if (input) input.addEventListener('change', again);
  }
  m.box.querySelector('[data-b="cancel"]').addEventListener('click', () => m.close());
  m.box.querySelector('[data-b="import"]').addEventListener('click', async () => {
    let r;
    try {
      r = await api('/api/import/plan?' + planQuery(format, m, true), {method: 'POST', body: file});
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
