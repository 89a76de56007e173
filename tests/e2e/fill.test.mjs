// Safe filling as the page shows it: the preview is the server's quoted text
// and is what gets copied, a refused value is said and never copied, raw
// values are marked, a copied secret leaves the clipboard after 30 seconds
// (on a fake clock), and the editor names shell braces and escapes them in
// one click.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {apiJSON, createCommand, launch, ready, repo, rmrf, startServer} from './lib.mjs';
import {clearToasts, openWatched, recordUsage, selectRow, waitToast} from './lib-dialogs.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');
const BRACE_CASES = JSON.parse(fs.readFileSync(path.join(repo, 'tests', 'fixtures', 'shell-braces.json'), 'utf8'));

let server;
let browser;
const ids = {};

before(async () => {
  server = await startServer();
  browser = await launch();
  ids.cp = (await createCommand(server, {title: 'copy a file', commandText: 'cp {src} "{dst}" {args:raw}', shell: 'bash'})).id;
  ids.cmd = (await createCommand(server, {title: 'type a file', commandText: 'type {file}', shell: 'cmd'})).id;
  ids.secret = (await createCommand(server, {
    title: 'call the api', commandText: 'curl -H "Authorization: Bearer {token:secret}" {url}', shell: 'bash',
  })).id;
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (server) rmrf(server.home);
});

const CLIPBOARD = {permissions: ['clipboard-read', 'clipboard-write']};

async function typeValue(page, name, value) {
  await page.fill(`#detail [data-name="${name}"]`, value);
}

describe('fill preview', () => {
  test('shows the quoted text the server returns, marks raw values, and copies exactly the preview', async () => {
    const page = await openWatched(browser, server.url, CLIPBOARD);
    const usage = recordUsage(page);
    await selectRow(page, ids.cp);
    const marks = await page.$$eval('#detail .fillrow', (rows) => rows.map((r) => [
      r.querySelector('[data-name]').dataset.name, r.querySelector('.rawmark')?.textContent ?? '']));
    assert.deepEqual(marks, [['src', ''], ['dst', ''], ['args', 'not quoted']]);

    await typeValue(page, 'src', 'My Documents/report.pdf');
    await typeValue(page, 'dst', 'backup "$(date)"');
    await typeValue(page, 'args', '-v && ls');
    const want = 'cp \'My Documents/report.pdf\' "backup \\"\\$(date)\\"" -v && ls';
    await page.waitForFunction((w) => document.getElementById('resolved').textContent === w, want);
    const direct = await apiJSON(server, 'POST', `/api/commands/${ids.cp}/fill`,
      {values: {src: 'My Documents/report.pdf', dst: 'backup "$(date)"', args: '-v && ls'}});
    assert.deepEqual(direct, {status: 200, body: {resolved: want}});

    await page.click('#detail [data-act="fill"]');
    await waitToast(page, 'copied filled');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want);
    assert.equal(await page.$$eval('.toast[data-note]', (n) => n.length), 0, 'no countdown without a secret');
    const fill = usage.find((u) => u.type === 'fill');
    assert.equal(fill.resolved, want);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a value the shell cannot take is refused with the server\'s message and never copied', async () => {
    const page = await openWatched(browser, server.url, CLIPBOARD);
    const usage = recordUsage(page);
    await selectRow(page, ids.cmd);
    await typeValue(page, 'file', 'notes.txt');
    await page.waitForFunction(() => document.getElementById('resolved').textContent === 'type notes.txt');
    await page.evaluate(() => navigator.clipboard.writeText('before'));

    await typeValue(page, 'file', '%USERPROFILE%\\x.txt');
    const message = 'value for "file" holds the character "%", which cmd cannot quote';
    await page.waitForFunction((m) => document.getElementById('fill-err').textContent === m, message);
    assert.equal(await page.getAttribute('#resolved', 'class'), 'resolved refused');
    await clearToasts(page);
    await page.click('#detail [data-act="fill"]');
    await waitToast(page, message);
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'before');
    assert.deepEqual(usage.map((u) => u.type), ['view']);

    // Mended, the preview and the copy come back.
    await typeValue(page, 'file', 'My Notes.txt');
    await page.waitForFunction(() => document.getElementById('resolved').textContent === 'type "My Notes.txt"');
    assert.equal(await page.textContent('#fill-err'), '');
    await page.click('#detail [data-act="fill"]');
    await waitToast(page, 'copied filled');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'type "My Notes.txt"');
    await page.context().close();
  });
});

describe('secret on the clipboard', () => {
  test('is cleared after 30 seconds with the seconds left in the toast, unless something else was copied', async () => {
    const page = await openWatched(browser, server.url, CLIPBOARD);
    // The fake clock runs on with real time until told to jump.
    await page.clock.install();
    await page.reload();
    await ready(page);
    const usage = recordUsage(page);
    await selectRow(page, ids.secret);
    await typeValue(page, 'token', 'tok-SECRET-123');
    await typeValue(page, 'url', 'https://api.example.org/v1');
    const filled = 'curl -H "Authorization: Bearer tok-SECRET-123" https://api.example.org/v1';
    await page.waitForFunction((f) => document.getElementById('resolved').textContent === f, filled);

    await page.click('#detail [data-act="fill"]');
    await waitToast(page, 'copied filled');
    // The toast still reads "copied filled"; the countdown is drawn after it.
    const note = () => page.evaluate(() => {
      const t = document.querySelector('.toast');
      return t ? [t.textContent, t.dataset.note] : null;
    });
    assert.deepEqual(await note(), ['copied filled', ' \u00b7 clipboard clears in 30 s']);
    await page.clock.runFor(10000);
    assert.deepEqual(await note(), ['copied filled', ' \u00b7 clipboard clears in 20 s']);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), filled);
    await page.clock.runFor(20000);
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) === '');
    await waitToast(page, 'clipboard cleared');

    // The secret went nowhere but the clipboard: not in the usage event.
    const fill = usage.find((u) => u.type === 'fill');
    assert.deepEqual(fill.values, {url: 'https://api.example.org/v1'});

    // Copied again, and then the user copies something else: left alone.
    await page.click('#detail [data-act="fill"]');
    await waitToast(page, 'copied filled');
    await page.evaluate(() => navigator.clipboard.writeText('something else'));
    await page.clock.runFor(31000);
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'something else');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('editor shell braces', () => {
  test('flags what filling would misread and escapes it in one click; the same cases as the server', async () => {
    const page = await openWatched(browser, server.url);
    await page.click('#btn-new');
    await page.waitForSelector('#e-text');
    for (const c of BRACE_CASES) {
      await page.fill('#e-text', c.text);
      const shown = await page.isVisible('#e-braces');
      assert.equal(shown, c.flagged.length > 0, c.text);
      if (!shown) continue;
      const warning = await page.textContent('#e-braces-list');
      for (const f of c.flagged) assert.ok(warning.includes(f.slice(0, 40)), `${warning} names ${f}`);
      await page.click('#e-braces-escape');
      assert.equal(await page.inputValue('#e-text'), c.escaped, c.text);
      assert.equal(await page.isVisible('#e-braces'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'e-text');
    }
    // Undo brings the typed text back.
    await page.fill('#e-text', BRACE_CASES[0].text);
    await page.click('#e-braces-escape');
    await page.keyboard.press('Control+z');
    assert.equal(await page.inputValue('#e-text'), BRACE_CASES[0].text);

    await page.addScriptTag({path: AXE});
    const r = await page.evaluate(async () => window.axe.run(document, {resultTypes: ['violations']}));
    assert.deepEqual(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id), []);
    await page.context().close();
  });
});
