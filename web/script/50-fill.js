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
  // Without a default the placeholder needs a value, or its markup is copied.
  const need = p.default ? '' : ' aria-required="true"';
  let html = `<input type="${kind}" ${common}${mode}${list}${need} value="${esc(p.default || '')}" placeholder="${esc(p.type || '')}" autocomplete="${auto}" spellcheck="false">`;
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

// The text inputs left empty: their placeholders would be copied as markup.
function emptyFields() {
  return Array.from(el('detail').querySelectorAll('.fill input[data-name]')).filter((i) => i.value === '');
}

let fillTimer = 0;
// The preview request on its way, if any.
let fillRun = null;
function updateResolved() {
  clearTimeout(fillTimer);
  fillTimer = setTimeout(runResolved, FILL_DEBOUNCE_MS);
}

function runResolved() {
  fillTimer = 0;
  const p = (async () => {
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
    if (box) showResolved(box, typeof reply.resolved === 'string' ? reply.resolved : '');
  })();
  fillRun = p;
  p.finally(() => {
    if (fillRun === p) fillRun = null;
  });
  return p;
}

// Settles once the preview shows the form's values as they stand, so that
// a copy right after a keystroke copies what was typed.
async function settleResolved() {
  if (fillTimer) {
    clearTimeout(fillTimer);
    await runResolved();
  } else if (fillRun) {
    await fillRun;
  }
}

// The markup of each placeholder as the command text writes it, by name:
// what an empty field leaves in the filled text.
let formMarkup = new Map();

function markupByName(d) {
  const map = new Map();
  const bytes = new TextEncoder().encode(String(d.command.commandText || ''));
  const dec = new TextDecoder();
  for (const p of d.parsed || []) {
    const set = new Set();
    for (const sp of p.spans || []) set.add(dec.decode(bytes.subarray(sp.start, Math.min(sp.end, bytes.length))));
    map.set(String(p.name), Array.from(set).filter((x) => x !== ''));
  }
  return map;
}

// The filled text, with the markup of the placeholders still empty marked.
function showResolved(box, text) {
  const needles = [];
  for (const f of emptyFields()) needles.push(...(formMarkup.get(f.dataset.name) || []));
  box.textContent = '';
  let pos = 0;
  while (needles.length > 0) {
    let at = -1;
    let hit = '';
    for (const n of needles) {
      const i = text.indexOf(n, pos);
      if (i >= 0 && (at < 0 || i < at || (i === at && n.length > hit.length))) {
        at = i;
        hit = n;
      }
    }
    if (at < 0) break;
    const m = document.createElement('mark');
    m.className = 'unfilled';
    m.textContent = hit;
    box.append(text.slice(pos, at), m);
    pos = at + hit.length;
  }
  box.append(text.slice(pos));
}

// Values typed into a command's form, by command id, kept while other
// commands are looked at (in this page's memory only, and never a secret).
const typedValues = new Map();

function keepTyped(id, input) {
  if (input.type === 'password') return;
  let m = typedValues.get(id);
  if (!m) {
    m = new Map();
    typedValues.set(id, m);
  }
  m.set(input.dataset.name, input.value);
}

function restoreTyped(id, inputs) {
  const m = typedValues.get(id);
  if (!m) return;
  for (const i of inputs) {
    if (i.type === 'password' || !m.has(i.dataset.name)) continue;
    const v = m.get(i.dataset.name);
    // A choice keeps its value only while the command still offers it.
    if (i.tagName === 'SELECT' && !Array.from(i.options).some((o) => o.value === v)) continue;
    i.value = v;
  }
}

function markEmpty(input) {
  const row = input.closest('.fillrow');
  if (row && input.tagName === 'INPUT') row.classList.toggle('unfilled', input.value === '');
}

// Enter goes on to the next field; in the last one it copies.
function fillKey(e) {
  if (e.key !== 'Enter' || e.shiftKey || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
  const t = e.target;
  if (!t.dataset || t.dataset.name === undefined) return;
  e.preventDefault();
  const fields = Array.from(el('detail').querySelectorAll('.fill [data-name]'));
  const next = fields[fields.indexOf(t) + 1];
  if (next) {
    next.focus();
    if (next.tagName === 'INPUT') next.select();
  } else if (state.detail) {
    copyFilled(state.detail);
  }
}

function wireFillForm(d) {
  const id = d.command.id;
  const inputs = el('detail').querySelectorAll('.fill [data-name]');
  formMarkup = markupByName(d);
  restoreTyped(id, inputs);
  for (const i of inputs) {
    markEmpty(i);
    i.addEventListener('input', () => {
      keepTyped(id, i);
      markEmpty(i);
      updateResolved();
    });
    i.addEventListener('change', () => {
      keepTyped(id, i);
      updateResolved();
    });
  }
  el('detail').querySelector('.fill').addEventListener('keydown', fillKey);
  updateResolved();
}

async function copyAndRecord(text, id, usage, done) {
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

// Asks once before copying placeholders that were left empty; true to copy.
function confirmEmpty(n) {
  const question = n + (n === 1 ? ' placeholder is empty' : ' placeholders are empty') + ': copy anyway?';
  return askTwoWays(question, 'Empty placeholders', 'Keep filling', 'Copy anyway', true);
}

async function copyFilled(d) {
  const id = d.command.id;
  const empty = emptyFields();
  if (empty.length > 0) {
    const first = empty[0];
    if (!(await confirmEmpty(empty.length))) {
      if (first.isConnected) first.focus();
      return;
    }
    // The pane may have moved on to another command while it asked.
    if (!state.detail || !state.detail.command || state.detail.command.id !== id) return;
  }
  // Only waited for when a preview is due: browsers that want the copy to
  // follow the key press closely then still see it do so.
  if (fillTimer || fillRun) await settleResolved();
  const box = el('resolved');
  const text = box ? box.textContent : String(d.command.commandText || '');
  return copyAndRecord(text, id, {type: 'fill', resolved: text, values: fillValues()}, 'copied filled');
}
