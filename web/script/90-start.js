// Start-up: the sharing status decides between the PIN gate and the
// application; then the legal summary, the bootstrap data and a first search.

const APP_REGIONS = ['skip', 'header', 'main', 'footer'];

function showGate() {
  for (const id of APP_REGIONS) el(id).hidden = true;
  el('gate').hidden = false;
  if (shareState.locked === true) setGateLocked(true);
  else el('pin-input').focus();
}

// Settles once the browser has painted what the document holds now, so that
// work queued behind it does not hold that picture back. A hidden page paints
// nothing, so it does not wait long for that.
const PAINT_WAIT_MS = 100;
function afterPaint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS);
    requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(timer);
      resolve();
    }, 0));
  });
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
  await afterPaint();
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
  wireNarrow();
  wireWelcome();
  wireTrash();
  el('btn-new').addEventListener('click', () => openEditor(null));
  el('btn-share').addEventListener('click', openShare);
  let status = null;
  try {
    status = await decodeReply(await send('/api/share'));
  } catch (err) {
    status = null;
  }
  if (status) shareState = status;
  paintShareButton();
  if (status && status.authed !== true) {
    showGate();
    return;
  }
  await showApp();
}

start();
