// Emptying the trash, after saying how many commands go for good.

function deletedText(at) {
  const d = at ? new Date(at) : null;
  return d && !isNaN(d) ? 'deleted ' + d.toLocaleDateString() : '';
}

function openEmptyTrash() {
  const n = state.trash ? state.hits.length : Number(state.counts.trash) || 0;
  if (n === 0) return;
  const what = n === 1 ? '1 command' : n.toLocaleString('en-US') + ' commands';
  const m = makeModal(460, '<h2>Empty trash</h2>' +
    `<p class="note">${esc(what)} will be deleted for good. They cannot be restored.</p>` +
    '<div class="buttons"><button type="button" class="tool" data-b="cancel">Cancel</button>' +
    `<button type="button" class="tool danger" data-b="empty">Delete ${esc(what)}</button></div>`, 'Empty trash');
  m.box.querySelector('[data-b="cancel"]').addEventListener('click', () => m.close());
  m.box.querySelector('[data-b="empty"]').addEventListener('click', async () => {
    let r;
    try {
      r = await api('/api/trash', {method: 'DELETE'});
    } catch (err) {
      toast(err.message);
      return;
    }
    m.close();
    toast((r.purged === 1 ? '1 command' : (r.purged || 0) + ' commands') + ' deleted for good');
    const d = state.detail;
    if (d && d.command && d.command.deletedAt) {
      state.selected = null;
      state.detail = null;
      el('detail').innerHTML = EMPTY_DETAIL;
    }
    await refreshAfterWrite().catch((e) => toast(e.message));
  });
  m.box.querySelector('[data-b="cancel"]').focus();
}

function wireTrash() {
  el('btn-emptytrash').addEventListener('click', openEmptyTrash);
}
