// Importing another tool's file through the page: the file is recognised by
// its content, each command is previewed with a box to tick (the new ones
// ticked, secrets shown masked), and only the ticked ones are imported.
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {apiJSON, launch, repo, rmrf, startServer, tempDir} from './lib.mjs';
import {openWatched, waitToast} from './lib-dialogs.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');
const IMPORTS = path.join(repo, 'tests', 'fixtures', 'import');

let browser;
let server;
const dirs = [];

before(async () => {
  browser = await launch();
  server = await startServer();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  rmrf(server?.home);
  for (const d of dirs) rmrf(d);
});

async function openPlan(page, file, name) {
  await page.setInputFiles('#file-input', file);
  await page.waitForFunction((t) => document.querySelector('.dialog h2')?.textContent === t, 'Import ' + name,
    {timeout: 60000});
  await page.waitForSelector('.dialog .plan-row');
}

describe('import of other formats', () => {
  test('a history: preview per command, masked secrets, only the ticked ones imported', async () => {
    const page = await openWatched(browser, server.url);
    // A name that says nothing: the content decides.
    const dir = tempDir();
    dirs.push(dir);
    const file = path.join(dir, 'my-history');
    fs.copyFileSync(path.join(IMPORTS, 'bash_history'), file);
    await openPlan(page, file, 'my-history');
    const rows = await page.$$eval('.dialog .plan-row', (ls) => ls.map((l) => ({
      text: l.querySelector('code').textContent,
      checked: l.querySelector('input').checked,
      masked: l.querySelector('.plan-masked')?.textContent || '',
    })));
    assert.deepEqual(rows.map((r) => r.text), ['git status', 'docker ps -a', 'mysql -u root -p{password:secret} shop',
      'export GITHUB_TOKEN={github_token:secret}']);
    assert.ok(rows.every((r) => r.checked));
    assert.equal(rows[2].masked, 'secret masked as {password:secret}: -p<password> of a MySQL-like client');
    assert.match(await page.textContent('#p-summary'), /^4 new, 0 already in your vault, 2 skipped, 2 with secrets masked\.$/);
    assert.ok(!(await page.content()).includes('hunter2'));

    // axe on the open dialog.
    await page.addScriptTag({path: AXE});
    const found = await page.evaluate(async () => (await window.axe.run(document.querySelector('.dialog'),
      {resultTypes: ['violations']})).violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id));
    assert.deepEqual(found, []);

    // Untick docker; keep the top 3 only, which previews again.
    await page.fill('#p-top', '3');
    await page.dispatchEvent('#p-top', 'change');
    await page.waitForFunction(() => document.querySelectorAll('.dialog .plan-row').length === 3);
    await page.uncheck('.dialog .plan-row:nth-child(2) input');
    const sent = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/import/plan') sent.push(new URL(r.url()).search); });
    await page.click('.dialog [data-b="import"]');
    await waitToast(page, 'added 2', 60000);
    assert.deepEqual(sent, ['?from=bash&top=3&pick=0,2']);
    const boot = (await apiJSON(server, 'GET', '/api/bootstrap')).body;
    assert.equal(boot.counts.commands, 2);

    // The same file again: what is in the vault shows as such, unticked.
    await openPlan(page, file, 'my-history');
    const again = await page.$$eval('.dialog .plan-row input', (ls) => ls.map((i) => i.checked));
    assert.deepEqual(again, [false, true, false, true]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a TOML snippet file with a syntax error names the line and imports nothing', async () => {
    const page = await openWatched(browser, server.url);
    const before = (await apiJSON(server, 'GET', '/api/bootstrap')).body.counts.commands;
    await page.setInputFiles('#file-input', path.join(IMPORTS, 'bad.toml'));
    await page.waitForFunction(() => /^line 6, column \d+: /.test(document.querySelector('.toast')?.textContent || ''));
    assert.equal(await page.$('.backdrop'), null);
    await page.setInputFiles('#file-input', path.join(IMPORTS, 'snippets.toml'));
    await page.waitForSelector('.dialog .plan-row');
    const texts = await page.$$eval('.dialog .plan-row code', (ls) => ls.map((c) => c.textContent));
    assert.deepEqual(texts, ['journalctl -u {service} -f -n {lines=100}', 'make deploy ENV={env:choice=staging|production}',
      'mysql -u {user=root} -p{password:secret} {db}']);
    await page.fill('#p-group', 'Snippets');
    await page.dispatchEvent('#p-group', 'change');
    await page.click('.dialog [data-b="import"]');
    await waitToast(page, 'added 3', 60000);
    const boot = (await apiJSON(server, 'GET', '/api/bootstrap')).body;
    assert.equal(boot.counts.commands, before + 3);
    assert.ok(boot.groups.some((g) => g.name === 'Snippets'));
    await page.context().close();
  });
});
