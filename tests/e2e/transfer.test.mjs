// Project actions, the export dialog and the two-step import, driven through
// the page as a user would: browser prompts, the delete dialog, the download
// and the file chooser.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {apiJSON, fixtures, launch, rmrf, shared, startServer, tempDir} from './lib.mjs';
import {clearToasts, openWatched, waitToast} from './lib-dialogs.mjs';

const FILE = path.join(fixtures, 'transfer.json');
const CORPUS = path.join(shared, 'corpus', 'tldr-portable.json');

let browser;
const servers = [];

before(async () => { browser = await launch(); });
after(async () => {
  await browser?.close();
  for (const s of servers) {
    await s.stop();
    rmrf(s.home);
  }
});

async function server() {
  const s = await startServer();
  servers.push(s);
  return s;
}

function pageOn(s) {
  return openWatched(browser, s.url);
}

async function groups(s) {
  return (await apiJSON(s, 'GET', '/api/bootstrap')).body.groups;
}

async function newGroup(s, name, parentId = null) {
  const r = await apiJSON(s, 'POST', '/api/groups', {name, parentId});
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.id;
}

async function newCommand(s, title, groupId) {
  const r = await apiJSON(s, 'POST', '/api/commands', {title, commandText: 'echo ' + title, groupId});
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.command.id;
}

// Answers the page's prompts in turn, recording what each one asked.
function answerPrompts(page, answers) {
  const asked = [];
  page.on('dialog', async (d) => {
    asked.push([d.message(), d.defaultValue()]);
    const a = answers.shift();
    if (a === null || a === undefined) await d.dismiss();
    else await d.accept(a);
  });
  return asked;
}

function groupRequests(page) {
  const sent = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/groups')) sent.push(r.method() + ' ' + (r.postData() || ''));
  });
  return sent;
}

async function groupAct(page, name, act) {
  // The toast of a change comes before the sidebar is drawn again.
  const sel = `#groups [data-group]:has(span:text-is("${name}"))`;
  await page.waitForSelector(sel);
  const id = await page.$eval(sel, (b) => b.dataset.group);
  // The tool buttons show while the pointer is over the row.
  await page.hover(`#groups [data-group="${id}"]`);
  await page.click(`#groups [data-gact="${act}"][data-id="${id}"]`);
}

async function chooseFile(page, file) {
  await page.setInputFiles('#file-input', file);
}

async function importDialog(page, name) {
  await page.waitForFunction((t) => document.querySelector('.dialog h2')?.textContent === t, 'Import ' + name,
    {timeout: 120000});
}

describe('projects', () => {
  test('new and rename by prompt; the delete dialog counts descendants only', async () => {
    const s = await server();
    const page = await pageOn(s);
    const sent = groupRequests(page);
    const asked = answerPrompts(page, ['web', 'api', 'docs', ' webapp ', '   ', null, ' webapp ', 'site']);
    const step = async (click, toastText) => {
      await clearToasts(page);
      await click();
      if (toastText) await waitToast(page, toastText);
    };
    await step(() => page.click('#btn-newgroup'), 'project created');
    await step(() => groupAct(page, 'web', 'add'), 'project created');
    await step(() => groupAct(page, 'api', 'add'), 'project created');
    await step(() => page.click('#btn-newgroup'), 'project created');
    await step(() => page.click('#btn-newgroup'));
    await step(() => groupAct(page, 'webapp', 'rename'));
    await step(() => groupAct(page, 'webapp', 'rename'));
    await step(() => groupAct(page, 'webapp', 'rename'), 'renamed');
    assert.deepEqual(asked, [
      ['New project', ''], ['New sub-project under web', ''], ['New sub-project under api', ''], ['New project', ''],
      ['New project', ''], ['Rename project', 'webapp'], ['Rename project', 'webapp'], ['Rename project', 'webapp'],
    ]);
    // Blank, cancelled and unchanged names send nothing.
    assert.equal(sent.filter((r) => r.startsWith('POST')).length, 4);
    assert.deepEqual(sent.filter((r) => r.startsWith('PUT')), ['PUT {"name":"site"}']);
    assert.deepEqual((await groups(s)).map((g) => g.pathNames).sort(), ['site', 'web', 'web / api', 'web / api / docs']);

    const note = async (name) => {
      await groupAct(page, name, 'delete');
      await page.waitForSelector('.dialog .note');
      const text = [await page.textContent('.dialog h2'), await page.textContent('.dialog .note')];
      await page.click('.dialog [data-b="cancel"]');
      assert.equal(await page.$('.backdrop'), null);
      return text;
    };
    const never = 'Commands are never deleted by any of these options unless you pick the third.';
    assert.deepEqual(await note('web'), ['Delete web', '2 sub-project(s) sit under this. ' + never]);
    assert.deepEqual(await note('api'), ['Delete api', '1 sub-project(s) sit under this. ' + never]);
    assert.deepEqual(await note('site'), ['Delete site', never]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  const modes = [
    ['moveCommandsToUngrouped', (g, c) => {
      assert.deepEqual(g, []);
      assert.deepEqual(c.map((d) => [d.groupName ?? '', !!d.command.deletedAt]), [['', false], ['', false]]);
    }],
    ['reparentChildrenToParent', (g, c) => {
      assert.deepEqual(g.map((x) => x.pathNames), ['api', 'api / docs']);
      assert.deepEqual(c.map((d) => [d.groupName ?? '', !!d.command.deletedAt]), [['', false], ['api', false]]);
    }],
    ['cascadeSoftDelete', (g, c) => {
      assert.deepEqual(g, []);
      assert.deepEqual(c.map((d) => !!d.command.deletedAt), [true, true]);
    }],
  ];
  for (const [mode, check] of modes) {
    test(`deleting the shown project with ${mode}`, async () => {
      const s = await server();
      const web = await newGroup(s, 'web');
      const api = await newGroup(s, 'api', web);
      await newGroup(s, 'docs', api);
      const cmds = [await newCommand(s, 'in web', web), await newCommand(s, 'in api', api)];
      const page = await pageOn(s);
      await page.click(`#groups [data-group="${web}"]`);
      await page.waitForSelector(`#groups [data-group="${web}"][aria-current="true"]`);
      await groupAct(page, 'web', 'delete');
      const options = await page.$$eval('.dialog input[name="gdel"]', (r) => r.map((i) => [i.value, i.checked,
        i.closest('label').querySelector('.cap').textContent, i.closest('label').querySelector('.why').textContent]));
      assert.deepEqual(options, [
        ['moveCommandsToUngrouped', true, 'Move commands to Ungrouped',
          'Deletes this project and any sub-projects. Every command inside survives, unfiled.'],
        ['reparentChildrenToParent', false, 'Promote sub-projects',
          'Deletes only this project. Sub-projects move up to its parent; its own commands become unfiled.'],
        ['cascadeSoftDelete', false, 'Delete the whole subtree',
          'Sends this project, its sub-projects, and all their commands to the trash. Recoverable from there.'],
      ]);
      await page.check(`.dialog input[value="${mode}"]`);
      const del = page.waitForRequest((r) => r.method() === 'DELETE');
      await page.click('.dialog [data-b="delete"]');
      assert.equal(new URL((await del).url()).search, '?mode=' + mode);
      await waitToast(page, 'project deleted');
      await page.waitForSelector('#scopes [data-scope="all"][aria-current="true"]');
      assert.equal(await page.$('.backdrop'), null);
      assert.equal(await page.$(`#groups [data-group="${web}"]`), null);
      const details = [];
      for (const id of cmds) details.push((await apiJSON(s, 'GET', `/api/commands/${id}`)).body);
      check(await groups(s), details);
      await page.context().close();
    });
  }

  test('a refused delete keeps the dialog open and shows the message', async () => {
    const s = await server();
    await newGroup(s, 'keep');
    const page = await pageOn(s);
    await page.route('**/api/groups/*', (r) => r.fulfill({status: 500, contentType: 'application/json',
      body: '{"error":"vault is locked"}'}));
    await groupAct(page, 'keep', 'delete');
    await page.click('.dialog [data-b="delete"]');
    await waitToast(page, 'vault is locked');
    assert.notEqual(await page.$('.dialog [data-b="delete"]'), null);
    await page.context().close();
  });
});

describe('export and import', () => {
  test('import: summary dialog, a tag with a comma and an ampersand, the same file twice', async () => {
    const s = await server();
    const page = await pageOn(s);
    const imports = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/import') imports.push(new URL(r.url()).search); });

    await chooseFile(page, FILE);
    await importDialog(page, 'transfer.json');
    assert.match(await page.textContent('.dialog .note'), /^3 command\(s\) in this file. Nothing already in your vault is changed or replaced\. Entries whose id or command text already exist are skipped\. Select nothing below to consider the whole file\.$/);
    assert.equal(await page.textContent('.dialog .note strong'), 'Nothing already in your vault is changed or replaced.');
    assert.equal(await page.textContent('.dialog .note.warn'), '1 command(s) in this file have no project');
    const inline = (await apiJSON(s, 'GET', '/api/legal')).body.inline;
    assert.equal(await page.textContent('.dialog .notice'), inline['ui:import-dialog']);
    const rows = (cls) => page.$$eval(`.dialog .${cls}`, (boxes) => boxes.map((b) => {
      const l = b.closest('label');
      return [b.value, l.querySelector('.nm').textContent, l.querySelector('.num').textContent, l.style.paddingLeft];
    }));
    assert.deepEqual(await rows('ig'), [['G-web', 'web', '1', '6px'], ['G-api', 'api', '1', '22px']]);
    assert.deepEqual((await rows('it')).map((r) => r.slice(0, 3)).sort((a, b) => (a[0] < b[0] ? -1 : 1)),
      [['http', 'http', '1'], ['ops', 'ops', '1'], ['r&d', 'r&d', '1'], ['r&d,ops', 'r&d,ops', '1']]);

    await page.check('.dialog .it[value="r&d,ops"]');
    await page.click('.dialog [data-b="import"]');
    assert.equal(await waitToast(page, 'added 1, 2 filtered out'), 'added 1, 2 filtered out');
    assert.equal(imports[0], '?tags=r%26d%2Cops&subgroups=1&tagMode=or&stats=1');

    // The chooser was reset, so the same file imports again.
    for (const report of ['added 2, 1 already present', 'added 0, 3 already present']) {
      await chooseFile(page, FILE);
      await importDialog(page, 'transfer.json');
      await page.click('.dialog [data-b="import"]');
      await waitToast(page, report);
    }
    assert.deepEqual(imports.slice(1), ['?subgroups=1&tagMode=or&stats=1', '?subgroups=1&tagMode=or&stats=1']);
    const b = (await apiJSON(s, 'GET', '/api/bootstrap')).body;
    assert.equal(b.counts.commands, 3);
    assert.deepEqual(b.groups.map((g) => g.pathNames), ['web', 'web / api']);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('bad files show the server message and import nothing', async () => {
    const s = await server();
    const page = await pageOn(s);
    for (const name of ['not-json.json', 'other-format.json', 'future-version.json']) {
      const file = path.join(fixtures, name);
      const direct = await fetch(s.url + 'api/import/summary', {method: 'POST', body: fs.readFileSync(file)});
      const message = (await direct.json()).error;
      assert.match(message, /^(not valid JSON: |unexpected format "someone\.else", wanted "quillbox\.export"|export version 99 is newer)/);
      await clearToasts(page);
      await chooseFile(page, file);
      await waitToast(page, message);
      assert.equal(await page.$('.backdrop'), null, name);
    }
    // The dialog's own error line, for a file that turns bad between the steps.
    await chooseFile(page, FILE);
    await importDialog(page, 'transfer.json');
    await page.route('**/api/import?*', (r) => r.fulfill({status: 400, contentType: 'application/json',
      body: '{"error":"not valid JSON: unexpected end"}'}));
    await page.click('.dialog [data-b="import"]');
    await page.waitForFunction(() => document.getElementById('i-err')?.textContent === 'not valid JSON: unexpected end');
    assert.equal((await apiJSON(s, 'GET', '/api/bootstrap')).body.counts.commands, 0);
    // A file changed on disk after it was chosen: the browser refuses to
    // send it again, the dialog says so, and nothing is imported.
    await page.unroute('**/api/import?*');
    await page.keyboard.press('Escape');
    const dir = tempDir();
    const changing = path.join(dir, 'changing.json');
    fs.copyFileSync(FILE, changing);
    await chooseFile(page, changing);
    await importDialog(page, 'changing.json');
    await new Promise((resolve) => setTimeout(resolve, 1100));
    fs.appendFileSync(changing, '\n');
    await page.click('.dialog [data-b="import"]');
    await page.waitForFunction(() => (document.getElementById('i-err')?.textContent || '') !== '');
    assert.equal((await apiJSON(s, 'GET', '/api/bootstrap')).body.counts.commands, 0);
    rmrf(dir);
    await page.context().close();
  });

  test('export: the flag-only query, a live count, and a download that imports back whole', async () => {
    const s = await server();
    const page = await pageOn(s);
    await chooseFile(page, FILE);
    await importDialog(page, 'transfer.json');
    await page.click('.dialog [data-b="import"]');
    await waitToast(page, 'added 3');

    const previews = [];
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.pathname === '/api/export/preview') previews.push(u.search.slice(1));
    });
    await page.click('#btn-export');
    await page.waitForFunction(() => document.getElementById('x-count')?.textContent === '3 of 3 commands');
    assert.deepEqual(previews, ['subgroups=1&tagMode=or&favorites=0&stats=1']);
    const inline = (await apiJSON(s, 'GET', '/api/legal')).body.inline;
    assert.equal(await page.textContent('.dialog .notice.stern'), inline['ui:export-dialog']);
    assert.equal(await page.textContent('.dialog .note'), 'Select nothing to export the whole vault. ' +
      'Projects that a selected command belongs to are always included, along with their parents, ' +
      'so nesting survives the round trip.');
    assert.deepEqual(await page.$$eval('.dialog .xg', (b) => b.map((x) => x.closest('label').querySelector('.num'))),
      [null, null], 'projects show no number');

    const opsId = await page.$$eval('.dialog .xt', (bs) =>
      bs.find((b) => b.closest('label').querySelector('.nm').textContent === 'ops').value);
    await page.check(`.dialog .xt[value="${opsId}"]`);
    await page.waitForFunction(() => document.getElementById('x-count').textContent === '1 of 3 commands');
    assert.equal(previews.at(-1), `tags=${opsId}&subgroups=1&tagMode=or&favorites=0&stats=1`);
    await page.uncheck(`.dialog .xt[value="${opsId}"]`);
    await page.waitForFunction(() => document.getElementById('x-count').textContent === '3 of 3 commands');

    const download = page.waitForEvent('download');
    await page.click('.dialog [data-b="download"]');
    const d = await download;
    assert.match(d.suggestedFilename(), /^quillbox-\d{4}-\d{2}-\d{2}\.json$/);
    assert.equal(new URL(d.url()).search, '?subgroups=1&tagMode=or&favorites=0&stats=1');
    assert.equal(await page.$('.backdrop'), null);
    const dir = tempDir();
    const saved = path.join(dir, d.suggestedFilename());
    await d.saveAs(saved);
    await page.context().close();

    // Into an empty vault through the page: the same commands come out again.
    const t = await server();
    const page2 = await pageOn(t);
    await chooseFile(page2, saved);
    await importDialog(page2, d.suggestedFilename());
    await page2.click('.dialog [data-b="import"]');
    await waitToast(page2, 'added 3');
    await page2.context().close();
    const shape = async (srv) => {
      const doc = JSON.parse(await (await fetch(srv.url + 'api/export')).text());
      return {
        groups: doc.groups.map((g) => [g.uuid, g.name, g.parent_uuid ?? null]),
        commands: doc.commands.map((c) => [c.uuid, c.title, c.command_text, c.group_uuid ?? null, c.tags]),
      };
    };
    const [from, to] = [await shape(s), await shape(t)];
    assert.equal(from.commands.length, 3);
    assert.deepEqual(to, from);
    rmrf(dir);
  });

  test('the full corpus through the file chooser', async (t) => {
    if (!fs.existsSync(CORPUS)) {
      t.skip(`corpus not found at ${CORPUS} (set QB_SHARED to the shared folder to run this)`);
      return;
    }
    const s = await server();
    const page = await pageOn(s);
    // The report is read where the page reads it: the inspector does not
    // keep a reply that follows a 16.7 MB upload.
    await page.evaluate(() => {
      const real = window.fetch;
      window.fetch = async (url, init) => {
        const res = await real(url, init);
        if (new URL(url, location.href).pathname === '/api/import') res.clone().text().then((t) => { window.__report = t; });
        return res;
      };
    });
    const warnings = [];
    page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
    await chooseFile(page, CORPUS);
    await importDialog(page, 'tldr-portable.json');
    const summaryCount = Number((await page.textContent('.dialog .note')).split(' ')[0]);
    assert.ok(summaryCount > 30000, `commands in the corpus: ${summaryCount}`);
    await page.click('.dialog [data-b="import"]');
    const report = JSON.parse(await (await page.waitForFunction(() => window.__report, null,
      {timeout: 300000, polling: 50})).jsonValue());
    const text = await waitToast(page, /^added \d+/, 60000);
    let expected = 'added ' + report.commandsCreated;
    if (report.commandsSkipped) expected += ', ' + report.commandsSkipped + ' already present';
    assert.equal(text, expected);
    assert.equal(report.commandsCreated + report.commandsSkipped, summaryCount);
    assert.deepEqual(warnings, report.warnings);
    assert.equal((await apiJSON(s, 'GET', '/api/bootstrap')).body.counts.commands, report.commandsCreated);
    await page.context().close();
  });
});
