// The command editor and the placeholder form of the detail pane: hints,
// saving and its errors, the live preview, copying, and keeping secrets out of
// every place the page or the server remembers things.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import {apiJSON, createCommand, launch, rmrf, startServer} from './lib.mjs';
import {clearToasts, openWatched, recordUsage, selectRow, waitForVault, waitToast} from './lib-dialogs.mjs';

let server;
let browser;
const ids = {};

before(async () => {
  server = await startServer();
  browser = await launch();
  const g = await apiJSON(server, 'POST', '/api/groups', {name: 'ops', parentId: null});
  ids.group = g.body.id;
  ids.fill = (await createCommand(server, {
    title: 'fill me',
    commandText: 'ssh -p {port:number=22} {host} {host} {host} --mode {mode:choice=fast|slow} --k {k:choice}',
  })).id;
  ids.secret = (await createCommand(server, {
    title: 'secret me',
    commandText: 'curl -u {user}:{pw:secret} -H "X-Key: {key:secret}" {url:url}',
  })).id;
  ids.edit = (await createCommand(server, {
    title: 'edit me', commandText: 'ls -la', tags: ['one', 'two'], groupId: ids.group,
  })).id;
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (server) rmrf(server.home);
});

function freshPage(contextOpts, initScript) {
  return openWatched(browser, server.url, contextOpts, initScript);
}

function fillRequests(page) {
  const sent = [];
  page.on('request', (r) => {
    if (/\/api\/commands\/\d+\/fill$/.test(new URL(r.url()).pathname)) sent.push(JSON.parse(r.postData()));
  });
  return sent;
}

describe('placeholder form', () => {
  test('inputs by type, occurrence marker, and a preview that follows typing without a request per keystroke', async () => {
    const page = await freshPage();
    const fills = fillRequests(page);
    await selectRow(page, ids.fill);
    await page.waitForFunction(() => document.getElementById('resolved').textContent.includes('-p 22 '));

    const form = await page.$$eval('#detail .fill [data-name]', (els) => els.map((e) => ({
      name: e.dataset.name, tag: e.tagName, type: e.type, mode: e.getAttribute('inputmode'),
      hint: e.getAttribute('placeholder'), value: e.value,
      options: e.tagName === 'SELECT' ? Array.from(e.options).map((o) => [o.value, o.textContent]) : null,
    })));
    assert.deepEqual(form, [
      {name: 'port', tag: 'INPUT', type: 'text', mode: 'numeric', hint: 'number', value: '22', options: null},
      {name: 'host', tag: 'INPUT', type: 'text', mode: null, hint: 'text', value: '', options: null},
      {name: 'mode', tag: 'SELECT', type: 'select-one', mode: null, hint: null, value: 'fast',
        options: [['fast', 'fast'], ['slow', 'slow']]},
      {name: 'k', tag: 'INPUT', type: 'text', mode: null, hint: 'choice', value: '', options: null},
    ]);
    const markers = await page.$$eval('#detail .fillrow', (rows) => rows.map((r) => r.querySelector('.occ')?.textContent ?? ''));
    assert.deepEqual(markers, ['', 'x3', '', '']);
    assert.equal(await page.$$eval('#detail .fill .notice', (n) => n.length), 0);

    // Eleven keystrokes a few milliseconds apart, as fast typing delivers them.
    const before = fills.length;
    await page.evaluate(async () => {
      const input = document.querySelector('#detail [data-name="host"]');
      for (const ch of 'example.org') {
        input.value += ch;
        input.dispatchEvent(new Event('input', {bubbles: true}));
        await new Promise((r) => setTimeout(r, 5));
      }
    });
    await page.selectOption('#detail [data-name="mode"]', 'slow');
    await page.waitForFunction(() => document.getElementById('resolved').textContent.includes('--mode slow'));
    await page.waitForTimeout(300);
    const burst = fills.slice(before);
    assert.ok(burst.length >= 1 && burst.length <= 3, `fill requests for 12 changes: ${burst.length}`);
    assert.deepEqual(burst.at(-1), {values: {port: '22', host: 'example.org', mode: 'slow'}});

    // The preview is the server's substitution, not the page's own.
    const direct = await apiJSON(server, 'POST', `/api/commands/${ids.fill}/fill`, burst.at(-1));
    assert.equal(await page.textContent('#resolved'), direct.body.resolved);
    assert.match(direct.body.resolved, /^ssh -p 22 example\.org example\.org example\.org --mode slow --k /);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('copy blocked: without a clipboard both buttons report it and send no usage event', async () => {
    const page = await freshPage(undefined, () => {
      Object.defineProperty(Navigator.prototype, 'clipboard', {get: () => undefined, configurable: true});
      Document.prototype.execCommand = () => false;
    });
    const usage = recordUsage(page);
    await selectRow(page, ids.fill);
    // Every placeholder given, so that Copy filled does not ask first.
    await page.fill('#detail [data-name="host"]', 'h');
    await page.fill('#detail [data-name="k"]', 'v');
    for (const act of ['copy', 'fill']) {
      await clearToasts(page);
      await page.click(`#detail [data-act="${act}"]`);
      await waitToast(page, 'copy blocked');
    }
    await page.waitForTimeout(200);
    assert.deepEqual(usage.map((u) => u.type), ['view']);
    assert.equal(await page.$$eval('textarea', (t) => t.length), 0, 'the copy helper element is removed');
    await page.context().close();
  });

  test('secret values stay out of storage, the console, remembered values and the vault', async () => {
    const secrets = {pw: 'hunter2-PW-q7', key: 'KEY-9f8e7d-zz'};
    const page = await freshPage({permissions: ['clipboard-read', 'clipboard-write']});
    const consoleText = [];
    page.on('console', (m) => consoleText.push(m.text()));
    const usage = recordUsage(page);
    await selectRow(page, ids.secret);

    const notices = await page.$$eval('#detail .fill .notice', (n) => n.map((x) => x.textContent));
    const inline = (await apiJSON(server, 'GET', '/api/legal')).body.inline;
    assert.deepEqual(notices, [inline['ui:secret-field']], 'one notice for two secrets');
    const types = await page.$$eval('#detail .fill [data-name]', (els) => els.map((e) => [e.dataset.name, e.type]));
    assert.deepEqual(types, [['user', 'text'], ['pw', 'password'], ['key', 'password'], ['url', 'text']]);

    await page.fill('#detail [data-name="user"]', 'alice');
    await page.fill('#detail [data-name="pw"]', secrets.pw);
    await page.fill('#detail [data-name="key"]', secrets.key);
    await page.fill('#detail [data-name="url"]', 'https://example.org/');
    await page.waitForFunction((k) => document.getElementById('resolved').textContent.includes(k), secrets.key);
    await page.click('#detail [data-act="fill"]');
    await waitToast(page, 'copied filled');

    const filled = `curl -u alice:${secrets.pw} -H "X-Key: ${secrets.key}" https://example.org/`;
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), filled);
    const fill = usage.find((u) => u.type === 'fill');
    assert.deepEqual(fill, {type: 'fill', resolved: filled,
      values: {user: 'alice', pw: secrets.pw, key: secrets.key, url: 'https://example.org/'}});

    // The save is debounced; wait until the fill event is on disk.
    const vault = await waitForVault(server.vault, (t) => t.includes('"fill"') && t.includes('alice'));
    for (const s of Object.values(secrets)) {
      assert.ok(!vault.includes(s), 'secret in the vault file');
      const stored = await page.evaluate(() => JSON.stringify(localStorage) + JSON.stringify(sessionStorage));
      assert.ok(!stored.includes(s), 'secret in browser storage');
      assert.ok(!consoleText.some((t) => t.includes(s)), 'secret on the console');
    }

    // Drawn again, the plain value comes back as a suggestion; no secret does.
    await page.click('#scopes [data-scope="favorites"]');
    await page.click('#scopes [data-scope="all"]');
    await selectRow(page, ids.secret);
    const lists = await page.$$eval('#detail datalist', (ls) => ls.map((l) => [l.id, Array.from(l.options).map((o) => o.value)]));
    assert.deepEqual(lists, [['dl-user', ['alice']], ['dl-url', ['https://example.org/']]]);
    assert.equal(await page.getAttribute('#detail [data-name="user"]', 'list'), 'dl-user');
    await page.context().close();
  });
});

describe('editor', () => {
  test('the live hint mirrors the placeholder syntax', async () => {
    const page = await freshPage();
    await page.click('#btn-new');
    await page.waitForSelector('#e-text');
    const cases = [
      ['scp {file:path} {user}', '2 placeholders: file:path  user'],
      ['echo ${HOME} {{x}} {y}}', ''],
      ['{port:number=22} and {port}', '1 placeholder: port:number'],
      ['{port} then {port:number}', '1 placeholder: port'],
      ['{a}{b} {name:} {name:Url} {9lives} {a=x{c}', '2 placeholders: a  b'],
      ['', ''],
    ];
    for (const [text, hint] of cases) {
      await page.fill('#e-text', text);
      assert.equal(await page.textContent('#e-ph'), hint, text);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.backdrop'), null);
    await page.context().close();
  });

  test('"n" with a project shown starts Ungrouped; tags split on spaces and commas; an unticked danger note is kept', async () => {
    const page = await freshPage();
    await page.click(`#groups [data-group="${ids.group}"]`);
    await page.waitForFunction(() => document.querySelector('#groups [aria-current="true"]') !== null);
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('n');
    await page.waitForSelector('#e-title');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'e-title');
    assert.equal(await page.textContent('.dialog h2'), 'New command');
    assert.equal(await page.inputValue('#e-group'), '');
    assert.deepEqual([await page.inputValue('#e-shell'), await page.inputValue('#e-plat')], ['any', 'any']);

    await page.fill('#e-title', 'made in the editor');
    await page.fill('#e-text', 'rm -rf {dir:path}');
    await page.fill('#e-tags', 'a, b  c,,');
    assert.equal(await page.isVisible('#e-dangerwrap'), false);
    await page.check('#e-danger');
    await page.fill('#e-dangernote', 'wipes the directory');
    await page.uncheck('#e-danger');
    assert.equal(await page.isVisible('#e-dangerwrap'), false);
    const created = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/commands');
    await page.click('#e-save');
    const id = (await (await created).json()).command.id;
    await waitToast(page, 'created');
    await page.waitForFunction(() => document.querySelector('#detail h2')?.textContent === 'made in the editor');
    assert.equal(await page.$('.backdrop'), null);

    const d = (await apiJSON(server, 'GET', `/api/commands/${id}`)).body;
    assert.deepEqual(d.tagNames, ['a', 'b', 'c']);
    assert.equal(d.command.dangerNote, 'wipes the directory');
    assert.equal(d.command.isDangerous ?? false, false);
    assert.equal(d.command.groupId ?? null, null);
    assert.equal(d.command.languageHint, 'bash');
    await page.context().close();
  });

  test('a refused save keeps the dialog open with the server message and everything typed', async () => {
    const page = await freshPage();
    await selectRow(page, ids.edit);
    await page.click('#detail [data-act="edit"]');
    await page.waitForSelector('#e-title');
    assert.equal(await page.textContent('.dialog h2'), 'Edit command');
    assert.equal(await page.inputValue('#e-tags'), 'one two');
    assert.equal(await page.inputValue('#e-group'), String(ids.group));

    const typed = {'#e-title': 'renamed title', '#e-text': '   ', '#e-desc': 'what\nit does', '#e-notes': 'a note', '#e-tags': 'one three'};
    for (const [sel, v] of Object.entries(typed)) await page.fill(sel, v);
    await page.click('#e-save');
    await page.waitForFunction(() => document.getElementById('e-err').textContent !== '');
    assert.equal(await page.textContent('#e-err'), 'command text is required');
    for (const [sel, v] of Object.entries(typed)) assert.equal(await page.inputValue(sel), v, sel);

    // A failure of the server itself is shown the same way.
    await page.route('**/api/commands/*', (r) => r.request().method() === 'PUT'
      ? r.fulfill({status: 500, contentType: 'application/json', body: '{"error":"disk is full"}'})
      : r.continue());
    await page.fill('#e-text', 'ls -la --color');
    await page.click('#e-save');
    await page.waitForFunction(() => document.getElementById('e-err').textContent === 'disk is full');
    assert.equal(await page.inputValue('#e-desc'), typed['#e-desc']);
    await page.unroute('**/api/commands/*');

    await page.click('#e-save');
    await waitToast(page, 'saved');
    const d = (await apiJSON(server, 'GET', `/api/commands/${ids.edit}`)).body;
    assert.equal(d.command.title, 'renamed title');
    assert.equal(d.command.description, 'what\nit does');
    assert.deepEqual(d.tagNames, ['one', 'three']);
    await page.context().close();
  });
});
