// Start-up: the sharing status decides between the PIN gate and the
// application; then the legal summary, the bootstrap data and a first search.

const APP_REGIONS = ['header', 'main', 'footer'];

function showGate() {
  for (const id of APP_REGIONS) el(id).hidden = true;
  el('gate').hidden = false;
  el('pin-input').focus();
}

async function showApp() {
  el('gate').hidden = true;
  for (const id of APP_REGIONS) el(id).hidden = false;
  refreshShare();
  await loadLegal();
  let loaded = false;
  try {
    await loadBootstrapData();
    loaded = true;
  } catch (err) {
    toast(err.message);
  }
  // The first search goes out before the sidebar is drawn: a large vault's
  // sidebar takes a while to lay out, and the search needs nothing from it.
  const first = search();
  if (loaded) drawBootstrap();
  await first;
}

async function start() {
  restoreSide();
  startPresence();
  wireGutter();
  wireShortcuts();
  wireSidebar();
  wireSearch();
  wireDetail();
  wireTransfer();
  wireGate();
  wireDocs();
  el('btn-new').addEventListener('click', () => openEditor(null));
  el('btn-share').addEventListener('click', openShare);
  let status = null;
  try {
    status = await api('/api/share');
  } catch (err) {
    status = null;
  }
  if (status) shareState = status;
  if (status && status.authed !== true) {
    showGate();
    return;
  }
  await showApp();
}

start();
