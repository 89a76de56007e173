// Project actions: new, rename and delete with its three modes.

const DELETE_MODES = [
  ['moveCommandsToUngrouped', 'Move commands to Ungrouped',
    'Deletes this project and any sub-projects. Every command inside survives, unfiled.'],
  ['reparentChildrenToParent', 'Promote sub-projects',
    'Deletes only this project. Sub-projects move up to its parent; its own commands become unfiled.'],
  ['cascadeSoftDelete', 'Delete the whole subtree',
    'Sends this project, its sub-projects, and all their commands to the trash. Recoverable from there.'],
];

function groupById(id) {
  return state.groups.find((g) => g.id === id) || null;
}

async function promptNewGroup(parentId) {
  const parent = parentId ? groupById(parentId) : null;
  const answer = window.prompt(parent ? 'New sub-project under ' + parent.name : 'New project', '');
  if (answer === null) return;
  const name = answer.trim();
  if (name === '') return;
  try {
    await api('/api/groups', {body: {name, parentId: parent ? parent.id : null}});
  } catch (err) {
    toast(err.message);
    return;
  }
  toast('project created');
  await refreshAfterWrite().catch((err) => toast(err.message));
}

async function promptRenameGroup(id) {
  const g = groupById(id);
  if (!g) return;
  const answer = window.prompt('Rename project', g.name);
  if (answer === null) return;
  const name = answer.trim();
  if (name === '' || name === g.name) return;
  try {
    await api('/api/groups/' + id, {method: 'PUT', body: {name}});
  } catch (err) {
    toast(err.message);
    return;
  }
  toast('renamed');
  await refreshAfterWrite().catch((e) => toast(e.message));
}

function descendantCount(g) {
  const prefix = g.pathNames + ' / ';
  return state.groups.filter((x) => String(x.pathNames).startsWith(prefix)).length;
}

function openDeleteGroup(id) {
  const g = groupById(id);
  if (!g) return;
  const n = descendantCount(g);
  const note = (n > 0 ? n + ' sub-project(s) sit under this. ' : '') +
    'Commands are never deleted by any of these options unless you pick the third.';
  const modes = DELETE_MODES.map(([value, caption, why], i) =>
    `<label class="mode"><input type="radio" name="gdel" value="${value}"${i === 0 ? ' checked' : ''}>` +
    `<span><span class="cap">${esc(caption)}</span><span class="why">${esc(why)}</span></span></label>`).join('');
  const title = 'Delete ' + g.name;
  const m = makeModal(520, `<h2>${esc(title)}</h2><p class="note">${esc(note)}</p>` +
    `<div class="modes" role="radiogroup" aria-label="Deletion mode">${modes}</div>` +
    '<div class="buttons"><button type="button" class="tool" data-b="cancel">Cancel</button>' +
    '<button type="button" class="tool accent" data-b="delete">Delete</button></div>', title);
  m.box.querySelector('[data-b="cancel"]').addEventListener('click', () => m.close());
  m.box.querySelector('[data-b="delete"]').addEventListener('click', async () => {
    const mode = checked(m.box, 'input[name="gdel"]')[0] || DELETE_MODES[0][0];
    try {
      await api('/api/groups/' + id + '?mode=' + encodeURIComponent(mode), {method: 'DELETE'});
    } catch (err) {
      toast(err.message);
      return;
    }
    m.close();
    toast('project deleted');
    if (state.scope === 'group' && state.groupId === id) {
      state.scope = 'all';
      state.groupId = 0;
    }
    await refreshAfterWrite().catch((e) => toast(e.message));
  });
  m.box.querySelector('input[name="gdel"]').focus();
}
