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

let fillTimer = 0;
function updateResolved() {
  clearTimeout(fillTimer);
  fillTimer = setTimeout(async () => {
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
    if (!refused) box.textContent = typeof reply.resolved === 'string' ? reply.resolved : '';
  }, FILL_DEBOUNCE_MS);
}

function wireFillForm() {
  for (const i of el('detail').querySelectorAll('.fill [data-name]')) {
    i.addEventListener('input', updateResolved);
    i.addEventListener('change', updateResolved);
  }
  updateResolved();
}

async function copyAndRecord(text, id, usage, done, secret) {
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

function copyFilled(d) {
  const box = el('resolved');
  const refused = el('fill-err');
  if (refused && refused.textContent) {
    toast(refused.textContent);
    return Promise.resolve();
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
  return copyAndRecord(text, d.command.id, {type: 'fill', resolved: text, values: remembered}, 'copied filled', secret);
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
