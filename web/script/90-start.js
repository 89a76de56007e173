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
  // The legal summary, the bootstrap data and the first search need nothing
  // from each other, so all three go out at once, in that order. The results
  // are drawn first: the bootstrap reply of a large vault is by far the
  // biggest to read, and the sidebar it fills takes a while to lay out.
  const legalLoaded = loadLegal();
  const boot = send('/api/bootstrap');
  boot.catch(() => {});
  await search();
  try {
    await loadBootstrapData(boot);
    drawBootstrap();
  } catch (err) {
    toast(err.message);
  }
  await legalLoaded;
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
