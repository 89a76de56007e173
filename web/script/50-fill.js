// The placeholder form of the detail pane, its live preview, and copying the
// raw or the filled command. The server substitutes and quotes each value for
// the command's shell; the page only shows its text, and copies exactly that.

const FILL_DEBOUNCE_MS = 80;
// A filled command holding a secret leaves the clipboard after this long,
// unless something else has been copied since.
const SECRET_CLEAR_S = 30;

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
      fillInput(p, i, p.type === 'secret' ? [] : rememberedValues(c, p.name)) + marker + rawMark(p) + '</div>';
  });
  html += `<pre class="resolved" id="resolved" aria-live="polite">${esc(c.commandText)}</pre>`;
  html += '<p class="err" id="fill-err" role="alert"></p>';
  html += '<div class="actions"><button type="button" class="tool accent" data-act="fill">Copy filled</button></div>';
  return html + '</section>';
}

// {name:raw} values are shell text: they go in as typed, and the form says so.
function rawMark(p) {
  return p.raw ? '<span class="rawmark" title="inserted exactly as typed, without quoting">not quoted</span>' : '';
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
    let refused = '';
    try {
      reply = await api('/api/commands/' + id + '/fill', {body: {values: fillValues()}});
    } catch (err) {
      // A lost request leaves the preview as it was; a value the server
      // refuses to write into the command is shown, and nothing is copied.
      if (err instanceof TypeError) return;
      refused = err.message;
    }
    // A preview always belongs to the command on show.
    if (!state.detail || !state.detail.command || state.detail.command.id !== id) return;
    const box = el('resolved');
    const line = el('fill-err');
    if (line) line.textContent = refused;
    if (!box) return;
    box.classList.toggle('refused', refused !== '');
    if (!refused) showResolved(box, typeof reply.resolved === 'string' ? reply.resolved : '');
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

async function copyAndRecord(text, id, usage, done, secret) {
  // The words searched before this use: the server learns them for the command.
  const q = state.trash ? '' : el('q').value.trim();
  if (q) usage.query = q;
  try {
    await copyText(text);
    toast(done);
    if (secret) clearSecretLater(text);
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
  const refused = el('fill-err');
  if (refused && refused.textContent) {
    toast(refused.textContent);
    return;
  }
  const text = box ? box.textContent : String(d.command.commandText || '');
  // Secret values stay in the page: the server would drop them anyway.
  const secretNames = new Set(d.parsed.filter((p) => p.type === 'secret').map((p) => p.name));
  const values = fillValues();
  const remembered = {};
  let secret = false;
  for (const [name, value] of Object.entries(values)) {
    if (secretNames.has(name)) secret = true;
    else remembered[name] = value;
  }
  return copyAndRecord(text, id, {type: 'fill', resolved: text, values: remembered}, 'copied filled', secret);
}

// After SECRET_CLEAR_S seconds the clipboard is emptied if it still holds
// text, with the seconds left shown in the toast meanwhile. The browser lets
// a page touch the clipboard only while it has the focus, so when the time is
// up while the user is elsewhere (pasting in a terminal, most likely) the
// clearing waits for the page to get the focus back. Where reading the
// clipboard is refused the page cannot tell whether the text is still there,
// and clears it anyway: a secret left behind is the worse mistake.
let secretClear = null;
function clearSecretLater(text) {
  if (secretClear) secretClear.cancel();
  // The note is drawn after the toast's own text (see .toast[data-note]), so
  // the toast still reads exactly what it says for every copy.
  const t = document.querySelector('.toast');
  let left = SECRET_CLEAR_S;
  if (t) clearTimeout(toastTimer);
  const show = () => { if (t) t.dataset.note = ` \u00b7 clipboard clears in ${left} s`; };
  show();
  const job = {};
  const tick = setInterval(() => {
    left -= 1;
    if (left > 0) return show();
    clearInterval(tick);
    if (t) t.remove();
    clearWhenFocused(text, job);
  }, 1000);
  job.cancel = () => {
    clearInterval(tick);
    job.cancelled = true;
    window.removeEventListener('focus', job.retry);
  };
  secretClear = job;
}

async function clearWhenFocused(text, job) {
  if (job.cancelled) return;
  if (!document.hasFocus()) {
    job.retry = () => clearWhenFocused(text, job);
    window.addEventListener('focus', job.retry, {once: true});
    return;
  }
  if (secretClear === job) secretClear = null;
  if (!navigator.clipboard || !window.isSecureContext) return;
  let still = true;
  try {
    still = (await navigator.clipboard.readText()) === text;
  } catch (err) {
    still = true;
  }
  if (!still) return;
  try {
    await navigator.clipboard.writeText('');
    toast('clipboard cleared');
  } catch (err) {
    // The focus went again between the check and the write: try once more
    // when it is back.
    job.retry = () => clearWhenFocused(text, job);
    window.addEventListener('focus', job.retry, {once: true});
  }
}
