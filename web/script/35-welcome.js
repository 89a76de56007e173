// The welcome an empty vault shows in the list area: three ways to start,
// and the two keys worth knowing. Nothing happens until one is chosen.

const IMPORT_ALL = 'subgroups=1&tagMode=or&stats=1';

// A vault without commands (the trash aside) seen whole: the list not
// narrowed by anything the user chose.
function firstRun() {
  const c = state.counts;
  if (!c || c.commands !== 0) return false;
  return state.scope === 'all' && !state.trash && state.tagIds.length === 0 && !state.shell &&
    !state.favoritesOnly && !state.dangerOnly && el('q').value.trim() === '';
}

function welcomeMarkup() {
  return '<div class="welcome" id="welcome">' +
    '<h2>Welcome to quillbox</h2>' +
    '<p>Keep the shell commands you look up again and again: find them as you type, fill in their blanks and copy them. ' +
    'Your vault is empty; start in one of three ways.</p>' +
    '<ul>' +
    '<li><button type="button" class="tool accent" id="w-examples">Load the example set</button>' +
    '<span>A few hundred real commands to try searching on, in four projects. You can delete them later.</span></li>' +
    '<li><button type="button" class="tool" id="w-import">Import a file</button>' +
    '<span>A quillbox export from another machine.</span></li>' +
    '<li><button type="button" class="tool" id="w-new">Write your first command</button>' +
    '<span>Placeholders in braces, such as {host}, are asked for when you copy.</span></li>' +
    '</ul>' +
    '<p><kbd>/</kbd> search &nbsp; <kbd>n</kbd> new command</p>' +
    '<p class="credit">The example set: command examples \u00a9 the tldr-pages team and contributors, CC BY 4.0.</p>' +
    '</div>';
}

// The counts come after the first (empty) list was drawn; the welcome then
// takes the place of "Nothing matched.". It leaves with the search that
// follows every change.
function onVaultCounts() {
  if (firstRun() && state.hits.length === 0 && el('welcome') === null) {
    noneLine(false);
    showWelcome(true);
  }
}

// The welcome sits in the list area beside the (then empty) list.
function showWelcome(on) {
  const w = el('welcome');
  if (on && !w) el('results').insertAdjacentHTML('beforeend', welcomeMarkup());
  else if (!on && w) w.remove();
}

async function loadExamples(button) {
  button.disabled = true;
  let r;
  try {
    const text = await fetch('/api/examples', {credentials: 'same-origin'}).then((res) => {
      if (!res.ok) throw new Error('HTTP ' + res.status);
      return res.text();
    });
    r = await api('/api/import?' + IMPORT_ALL, {method: 'POST', body: text});
  } catch (err) {
    button.disabled = false;
    toast(err.message);
    return;
  }
  toast(importReportText(r));
  await refreshAfterWrite().catch((e) => toast(e.message));
}

function wireWelcome() {
  el('results').addEventListener('click', (e) => {
    const b = e.target.closest('#w-examples, #w-import, #w-new');
    if (!b) return;
    if (b.id === 'w-examples') loadExamples(b);
    else if (b.id === 'w-import') chooseImportFile();
    else openEditor(null);
  });
}
