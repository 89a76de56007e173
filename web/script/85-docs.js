// The documents, the About panel, and stopping the server.

const CAPS_RUN = /[A-Z]{6}/;

async function loadLegal() {
  try {
    legal = await api('/api/legal');
  } catch (err) {
    return;
  }
  el('pub').textContent = legal.publisher || '';
  document.title = 'quillbox';
}

// Lines between these markers reproduce third-party licence texts verbatim;
// they may start with "#" or hold characters the subset would read as
// markup, so they are shown exactly as written.
const VERBATIM_BEGIN = '--- begin licence text ---';
const VERBATIM_END = '--- end licence text ---';

// Bold is the one emphasis the documents use; every other marker stays text.
function inline(text) {
  return esc(text).replace(/\*\*([^*]+?)\*\*/g, '<b>$1</b>');
}

// A document with this many sections opens with a list of them.
const TOC_MIN = 6;

function renderDoc(md) {
  const out = [];
  const sections = [];
  let para = [];
  let verbatim = null;
  const endPara = () => {
    if (para.length === 0) return;
    const text = para.join(' ');
    const caps = text === text.toUpperCase() && CAPS_RUN.test(text);
    out.push(`<p${caps ? ' class="caps"' : ''}>${inline(text)}</p>`);
    para = [];
  };
  // The parser drops one line break right after <pre>, which would eat a
  // licence text's leading blank line; this one is there to be dropped.
  const pre = (lines) => `<pre class="verbatim">\n${esc(lines.join('\n'))}</pre>`;
  for (const raw of String(md || '').split('\n')) {
    if (verbatim !== null) {
      if (raw.trim() === VERBATIM_END) {
        out.push(pre(verbatim));
        verbatim = null;
      } else {
        verbatim.push(raw.replace(/\r$/, ''));
      }
      continue;
    }
    const line = raw.trim();
    if (line === VERBATIM_BEGIN) {
      endPara();
      verbatim = [];
    } else if (line === '') {
      endPara();
    } else if (line.startsWith('## ')) {
      endPara();
      sections.push(line.slice(3));
      out.push(`<h3 id="doc-s${sections.length}" tabindex="-1">${inline(line.slice(3))}</h3>`);
    } else if (line.startsWith('# ')) {
      endPara();
      out.push(`<h2 tabindex="-1">${inline(line.slice(2))}</h2>`);
    } else if (line.startsWith('- ')) {
      endPara();
      out.push(`<div class="li">${inline(line.slice(2))}</div>`);
    } else {
      para.push(line);
    }
  }
  if (verbatim !== null) out.push(pre(verbatim));
  endPara();
  if (sections.length >= TOC_MIN) {
    const toc = '<nav class="toc" aria-label="Sections">' +
      sections.map((t, i) => `<button type="button" class="link" data-sec="doc-s${i + 1}">${esc(t.replace(/\*\*/g, ''))}</button>`).join('') +
      '</nav>';
    // After the title, when there is one.
    const at = out.length && out[0].startsWith('<h2') ? 1 : 0;
    out.splice(at, 0, toc);
  }
  return out.join('');
}

async function openDoc(id) {
  let d;
  try {
    d = await api('/api/legal/' + encodeURIComponent(id));
  } catch (err) {
    toast(err.message);
    return;
  }
  const meta = 'Version ' + d.version + ', effective ' + d.effective + ' \u00b7 fingerprint ' + d.fingerprint + ' \u00b7 ';
  const m = makeModal(640, `<div class="doc">${renderDoc(d.markdown)}</div>` +
    `<p class="meta">${esc(meta)}<a href="/api/legal/${encodeURIComponent(id)}.txt" download>plain text</a></p>` +
    '<div class="buttons"><button type="button" class="tool" data-b="close">Close</button></div>', d.title || 'Document');
  const close = m.box.querySelector('[data-b="close"]');
  close.addEventListener('click', () => m.close());
  m.box.addEventListener('click', (e) => {
    const b = e.target.closest('[data-sec]');
    if (!b) return;
    const h = m.box.querySelector('#' + CSS.escape(b.dataset.sec));
    if (h) {
      h.scrollIntoView({block: 'start'});
      h.focus({preventScroll: true});
    }
  });
  // A document opens at its top, read from its heading.
  const head = m.box.querySelector('.doc h2, .doc h3');
  m.scrollTop = 0;
  if (head) head.focus({preventScroll: true});
  else close.focus({preventScroll: true});
}

function openAbout() {
  const docs = (Array.isArray(legal.docs) ? legal.docs : []).map((d) =>
    `<button type="button" class="link docbtn" data-doc-id="${esc(d.id)}">${esc(d.title)} <span class="v">v${esc(d.version)}</span></button>`).join('');
  const m = makeModal(520,
    '<div class="abouthead"><span class="badge" aria-hidden="true">qb</span><h2>Quillbox</h2></div>' +
    `<p>${esc('Version ' + (legal.appVersion || ''))}</p>` +
    `<p class="wrap">${esc('Vault file: ' + (legal.vaultPath || ''))}</p>` +
    `<div class="label">Documents</div><div class="doclist">${docs}</div>` +
    `<p class="meta">${esc(legal.publisher || '')}</p>` +
    '<div class="buttons"><button type="button" class="tool" data-b="close">Close</button></div>', 'About quillbox');
  m.box.addEventListener('click', (e) => {
    const b = e.target.closest('[data-doc-id]');
    if (!b) return;
    m.close();
    openDoc(b.dataset.docId);
  });
  const close = m.box.querySelector('[data-b="close"]');
  close.addEventListener('click', () => m.close());
  close.focus();
}

async function quit() {
  if (!window.confirm('Save the vault and stop the server?')) return;
  try {
    await api('/api/shutdown', {body: {}});
  } catch (err) {
    // A dropped connection means the server went first; a refusal is shown.
    if (err instanceof TypeError) {
      showStopped('Everything is written to disk.');
    } else {
      toast(err.message);
    }
    return;
  }
  showStopped('Everything is written to disk.');
}

function showStopped(message) {
  stopped = true;
  for (const b of document.querySelectorAll('.backdrop')) b.remove();
  const backdrop = document.createElement('div');
  backdrop.className = 'backdrop stopped';
  backdrop.innerHTML = '<div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="stopped-h" style="max-width:420px;text-align:center">' +
    `<h2 id="stopped-h" class="brandtext">Vault saved</h2><p>${esc(message)}</p>` +
    '<p class="note">You can close this tab. Run quillbox again to reopen.</p></div>';
  document.body.appendChild(backdrop);
}

function wireDocs() {
  el('footer').addEventListener('click', (e) => {
    const b = e.target.closest('[data-doc]');
    if (b) openDoc(b.dataset.doc);
  });
  el('btn-about').addEventListener('click', openAbout);
  el('btn-quit').addEventListener('click', quit);
}
