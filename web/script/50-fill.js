// The placeholder form of the detail pane, its live preview, and copying the
// raw or the filled command. The server substitutes; the page only shows.

const FILL_DEBOUNCE_MS = 80;

function fillInput(p, i, remembered) {
  const name = String(p.name || '');
  const id = 'ph-' + i;
  const common = `id="${id}" data-name="${esc(name)}"`;
  const choices = Array.isArray(p.choices) ? p.choices : [];
  if (p.type === 'choice' && choices.length > 0) {
    const opts = choices.map((c) => `<option value="${esc(c)}">${esc(c)}</option>`).join('');
    return `<select ${common}>${opts}</select>`;
  }
  const kind = p.type === 'secret' ? 'password' : 'text';
  const mode = p.type === 'number' ? ' inputmode="numeric"' : '';
  const list = remembered.length > 0 ? ` list="dl-${esc(name)}"` : '';
  const auto = p.type === 'secret' ? 'new-password' : 'off';
  let html = `<input type="${kind}" ${common}${mode}${list} value="${esc(p.default || '')}" placeholder="${esc(p.type || '')}" autocomplete="${auto}" spellcheck="false">`;
  if (remembered.length > 0) {
    html += `<datalist id="dl-${esc(name)}">` + remembered.map((v) => `<option value="${esc(v)}"></option>`).join('') + '</datalist>';
  }
  return html;
}

function rememberedValues(command, name) {
  const meta = Array.isArray(command.placeholders) ? command.placeholders : [];
  const m = meta.find((x) => x && x.name === name);
  return m && Array.isArray(m.recentValues) ? m.recentValues : [];
}

function fillFormMarkup(d) {
  const c = d.command || {};
  let html = '<section class="fill" aria-label="Fill placeholders"><h3>Fill placeholders</h3>';
  if (d.parsed.some((p) => p.type === 'secret')) html += `<div class="notice">${esc(clause('ui:secret-field'))}</div>`;
  d.parsed.forEach((p, i) => {
    const count = Array.isArray(p.spans) ? p.spans.length : 0;
    const marker = count > 1 ? `<span class="occ" title="occurs ${count} times">x${count}</span>` : '';
    html += `<div class="fillrow"><label for="ph-${i}" title="${esc(p.name)}">${esc(p.name)}</label>` +
      fillInput(p, i, p.type === 'secret' ? [] : rememberedValues(c, p.name)) + marker + '</div>';
  });
  html += `<pre class="resolved" id="resolved" aria-live="polite">${esc(c.commandText)}</pre>`;
  html += '<div class="actions"><button type="button" class="tool accent" data-act="fill">Copy filled</button></div>';
  return html + '</section>';
}

function fillValues() {
  const values = {};
  for (const i of el('detail').querySelectorAll('.fill [data-name]')) {
    if (i.value !== '') values[i.dataset.name] = i.value;
  }
  return values;
}

let fillTimer = 0;
function updateResolved() {
  clearTimeout(fillTimer);
  fillTimer = setTimeout(async () => {
    const d = state.detail;
    if (!d || !d.command) return;
    const id = d.command.id;
    let reply;
    try {
      reply = await api('/api/commands/' + id + '/fill', {body: {values: fillValues()}});
    } catch (err) {
      return;
    }
    // A preview always belongs to the command on show.
    if (!state.detail || !state.detail.command || state.detail.command.id !== id) return;
    const box = el('resolved');
    if (box) box.textContent = typeof reply.resolved === 'string' ? reply.resolved : '';
  }, FILL_DEBOUNCE_MS);
}

function wireFillForm() {
  for (const i of el('detail').querySelectorAll('.fill [data-name]')) {
    i.addEventListener('input', updateResolved);
    i.addEventListener('change', updateResolved);
  }
  updateResolved();
}

async function copyAndRecord(text, id, usage, done) {
  // The words searched before this use: the server learns them for the command.
  const q = state.trash ? '' : el('q').value.trim();
  if (q) usage.query = q;
  try {
    await copyText(text);
    toast(done);
    await api('/api/commands/' + id + '/usage', {body: usage});
    await refreshAfterWrite();
  } catch (err) {
    toast('copy blocked');
  }
}

function copyCommand(text, id) {
  return copyAndRecord(text, id, {type: 'copy'}, 'copied');
}

function copyFilled(d) {
  const box = el('resolved');
  const text = box ? box.textContent : String(d.command.commandText || '');
  return copyAndRecord(text, d.command.id, {type: 'fill', resolved: text, values: fillValues()}, 'copied filled');
}
