// The keyboard: one listener on the document for the page-wide keys, the
// result list's own keys, and the "Keyboard" help that lists them all.

// Rows a PageUp or PageDown moves when the list cannot tell its own height.
const PAGE_ROWS = 10;

function isTyping(e) {
  const t = e.target;
  if (!t || !t.tagName) return false;
  return t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable;
}

function hitIndex(id) {
  return state.hits.findIndex((h) => h.command && h.command.id === id);
}

// Moves the highlight by delta rows (to the first when nothing is
// highlighted); the list takes the focus when asked.
function moveSelection(delta, focus) {
  const i = hitIndex(state.selected);
  const to = i < 0 ? 0 : Math.max(0, Math.min(state.hits.length - 1, i + delta));
  select(state.hits[to].command.id, focus);
}

function moveTo(index) {
  select(state.hits[Math.max(0, Math.min(state.hits.length - 1, index))].command.id, true);
}

// As many rows as the list shows at once.
function pageRows() {
  const row = hitList().querySelector('.row');
  const h = row ? row.getBoundingClientRect().height : 0;
  return h > 0 ? Math.max(1, Math.floor(el('results').clientHeight / h) - 1) : PAGE_ROWS;
}

// The first control of the detail pane, if it shows a command.
function firstDetailControl() {
  return el('detail').querySelector(FOCUSABLE);
}

// "c" and "y": the selected command, filled when its form is complete.
function copySelected() {
  const d = state.detail;
  if (!d || !d.command || d.command.id !== state.selected) {
    toast('nothing selected');
    return;
  }
  const form = el('detail').querySelector('.fill [data-name]');
  if (form && emptyFields().length === 0) copyFilled(d);
  else copyCommand(d.command.commandText || '', d.command.id);
}

// Keys that belong to the result list itself.
function listKey(e) {
  const n = state.hits.length;
  switch (e.key) {
    case 'Home':
      moveTo(0);
      break;
    case 'End':
      moveTo(n - 1);
      break;
    case 'PageDown':
      moveTo(Math.max(0, hitIndex(state.selected)) + pageRows());
      break;
    case 'PageUp':
      moveTo(Math.max(0, hitIndex(state.selected)) - pageRows());
      break;
    case 'Tab': {
      // On to the command's own controls, past anything between the two.
      const next = e.shiftKey ? null : firstDetailControl();
      if (!next) return false;
      next.focus();
      break;
    }
    default:
      return false;
  }
  e.preventDefault();
  return true;
}

function wireShortcuts() {
  // The link works without script too (it scrolls to the box); with it the
  // box takes the focus, as with "/".
  el('skip').addEventListener('click', (e) => {
    e.preventDefault();
    el('q').focus();
  });
  hitList().addEventListener('keydown', (e) => {
    if (e.target === hitList() && state.hits.length > 0 && !e.ctrlKey && !e.metaKey && !e.altKey) listKey(e);
  });
  document.addEventListener('keydown', (e) => {
    if (anyDialogOpen() || stopped || e.defaultPrevented || e.isComposing) return;
    const typing = isTyping(e);
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'z' && !typing && undoable !== null) {
      e.preventDefault();
      undoDelete();
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const inQ = e.target === el('q');
    const inList = e.target === hitList();
    const hasHits = state.hits.length > 0;
    switch (e.key) {
      case '/':
        if (typing) return;
        e.preventDefault();
        el('q').focus();
        el('q').select();
        return;
      case 'n':
        if (typing) return;
        e.preventDefault();
        openEditor(null);
        return;
      case '?':
        if (typing) return;
        e.preventDefault();
        openKeyHelp();
        return;
      case 'c':
      case 'y':
        if (typing) return;
        e.preventDefault();
        copySelected();
        return;
      case 'u':
        if (typing || undoable === null) return;
        e.preventDefault();
        undoDelete();
        return;
      // In any other field the arrows keep their own use: the caret, a
      // select's options, a placeholder's remembered values.
      case 'ArrowDown':
      case 'ArrowUp':
        if (!hasHits || (typing && !inQ)) return;
        e.preventDefault();
        moveSelection(e.key === 'ArrowDown' ? 1 : -1, !inQ);
        return;
      case 'j':
      case 'k':
        if (!hasHits || typing) return;
        e.preventDefault();
        moveSelection(e.key === 'j' ? 1 : -1, true);
        return;
      case 'Enter':
        if (inQ) {
          e.preventDefault();
          settleSearch().then(openHighlighted);
        } else if (inList && hasHits) {
          e.preventDefault();
          openHighlighted();
        }
        return;
      case 'Tab':
        if (!inQ || e.shiftKey || !hasHits) return;
        e.preventDefault();
        focusList();
        return;
      // From the command's form or actions back to where it was chosen.
      case 'Escape':
        if (hasHits && el('detail').contains(e.target)) focusList();
        return;
      default:
    }
  });
}

const KEY_HELP = [
  ['/', 'Search: the search box takes the focus'],
  ['\u2193 \u2191', 'Move the highlight in the list, from the search box or the list; the detail follows'],
  ['j k', 'The same, outside text fields'],
  ['Home End PageUp PageDown', 'First, last, a page down or up in the list'],
  ['Enter', 'In the search box or the list: open the highlighted command in its first placeholder field (or on Copy)'],
  ['Enter', 'In a placeholder field: the next field; in the last one, copy the filled command'],
  ['Tab', 'From the search box to the list, from the list to the command\u2019s actions'],
  ['c  y', 'Copy the selected command, filled when every placeholder has a value'],
  ['n', 'New command'],
  ['u  Ctrl+Z', 'Undo a delete while its notice shows'],
  ['Ctrl+Enter  \u2318+Enter', 'In the editor: save'],
  ['Esc', 'Close a dialog (the editor keeps what you typed for next time); in the command\u2019s form, back to the list'],
  ['?', 'This help'],
];

function openKeyHelp() {
  const rows = KEY_HELP.map(([k, what]) => {
    const keys = k.split(/\s+/).map((x) => `<kbd>${esc(x)}</kbd>`).join(' ');
    return `<tr><th scope="row">${keys}</th><td>${esc(what)}</td></tr>`;
  }).join('');
  const m = makeModal(620, '<h2>Keyboard</h2><table class="keys"><tbody>' + rows + '</tbody></table>' +
    '<div class="buttons"><button type="button" class="tool accent" id="keys-close">Close</button></div>', 'Keyboard');
  el('keys-close').addEventListener('click', () => m.close());
  el('keys-close').focus();
  return m;
}

// A question with two answers in a small dialog (buttons `ask-no` and
// `ask-yes`); settles true for yes. Escape and a click beside it answer no.
// The focus starts on yes when it is the expected answer, else on no.
function askTwoWays(question, label, no, yes, focusYes) {
  return new Promise((resolve) => {
    const m = makeModal(460, `<p class="ask">${esc(question)}</p>` +
      `<div class="buttons"><button type="button" class="tool" id="ask-no">${esc(no)}</button>` +
      `<button type="button" class="tool${focusYes ? ' accent' : ''}" id="ask-yes">${esc(yes)}</button></div>`, label);
    let answer = false;
    const close = m.close;
    m.close = () => {
      close();
      resolve(answer);
    };
    el('ask-no').addEventListener('click', () => m.close());
    el('ask-yes').addEventListener('click', () => {
      answer = true;
      m.close();
    });
    el(focusYes ? 'ask-yes' : 'ask-no').focus();
  });
}
