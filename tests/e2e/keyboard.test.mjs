// The page by keyboard alone: the result list as one listbox, Enter acting on
// the highlighted row, the placeholder form's keys and its question about
// empty fields, editor drafts that survive closing and reloading, Undo after
// Delete, and the keyboard help.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import path from 'node:path';
import {createRequire} from 'node:module';
import {apiJSON, createCommand, fixtures, launch, rmrf, startServer} from './lib.mjs';
import {clearToasts, openWatched, recordUsage, selectRow, waitToast} from './lib-dialogs.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');

let server;
let browser;
const ids = {};

before(async () => {
  server = await startServer({seed: path.join(fixtures, 'small-corpus.json')});
  browser = await launch();
  ids.walk = (await createCommand(server, {title: 'Qbwalk deploy a release', commandText: 'deploy --host {host} --port {port:number}'})).id;
  ids.arrows = [];
  for (const n of ['one', 'two', 'three', 'four']) {
    ids.arrows.push((await createCommand(server, {title: `Qbarrow ${n}`, commandText: `echo ${n} {word}`})).id);
  }
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (server) rmrf(server.home);
});

const CLIP = {permissions: ['clipboard-read', 'clipboard-write']};

function freshPage(contextOpts = CLIP) {
  return openWatched(browser, server.url, contextOpts);
}

const active = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'BODY';
  if (a.dataset && a.dataset.name !== undefined) return 'ph:' + a.dataset.name;
  return a.id || (a.dataset && a.dataset.act) || a.tagName;
});

const selected = (page) => page.evaluate(() => {
  const r = document.querySelector('#results .row[aria-current="true"]');
  return r ? Number(r.dataset.id) : null;
});

const detailTitle = (page) => page.evaluate(() => document.querySelector('#detail h2')?.textContent ?? null);

// Types a query and waits until the list shows the command's row.
// Waits for the list of this query: the row with id present and every row's
// title holding the query (the list before it, of no query, may hold the row
// as well).
async function searchFor(page, q, id) {
  await page.fill('#q', q);
  await page.waitForFunction(
    ([want, wantID]) => {
      const rows = [...document.querySelectorAll('#results .row')];
      return (
        rows.some((r) => r.dataset.id === String(wantID)) &&
        rows.every((r) => (r.querySelector('.t')?.textContent ?? '').toLowerCase().includes(want))
      );
    },
    [q.toLowerCase(), id],
  );
}

async function axe(page) {
  await page.addScriptTag({path: AXE});
  const r = await page.evaluate(async () => window.axe.run(document, {resultTypes: ['violations']}));
  return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
}

describe('the result list and Enter', () => {
  test('from "/" to a copied filled command in four key presses, the focus never on the body', async () => {
    const page = await freshPage();
    const usage = recordUsage(page);
    let presses = 0;
    const press = async (key) => {
      presses++;
      await page.keyboard.press(key);
      assert.notEqual(await active(page), 'BODY', `focus lost after ${key}`);
    };
    await press('/');
    assert.equal(await active(page), 'q');
    // Enter right behind the typing acts on the list for this query, not on
    // the one the debounce has not replaced yet.
    await page.keyboard.type('qbwalk');
    await press('Enter');
    await page.waitForFunction(() => document.activeElement?.dataset?.name === 'host');
    assert.equal(await detailTitle(page), 'Qbwalk deploy a release');
    await page.keyboard.type('example.org');
    await press('Enter');
    assert.equal(await active(page), 'ph:port');
    await page.keyboard.type('2222');
    await press('Enter');
    await waitToast(page, 'copied filled');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'deploy --host example.org --port 2222');
    assert.ok(presses <= 6, `${presses} key presses`);
    assert.equal(presses, 4);
    for (let i = 0; i < 50 && !usage.some((u) => u.type === 'fill'); i++) await page.waitForTimeout(50);
    assert.deepEqual(usage.filter((u) => u.type === 'fill').map((u) => u.values), [{host: 'example.org', port: '2222'}]);
    assert.equal(await page.evaluate(() => document.querySelector('.backdrop')), null, 'nothing was asked');
    await page.context().close();
  });

  test('one Tab stop for the list; arrows, j/k, Home/End and PageDown move the highlight; Enter opens it', async () => {
    const page = await freshPage();
    await searchFor(page, 'qbarrow', ids.arrows[0]);
    const rows = await page.$$eval('#results .row', (rs) => rs.map((r) => Number(r.dataset.id)));
    assert.deepEqual(rows.slice(0, 4).sort((a, b) => a - b), ids.arrows);
    const title = (i) => page.$eval(`#results .row[data-id="${rows[i]}"] .t`, (t) => t.textContent);
    assert.equal(await page.$$eval('#results [tabindex="0"], #results button', (x) => x.length), 1, 'only the list itself');
    assert.equal(await page.getAttribute('#hits', 'role'), 'listbox');

    await page.focus('#q');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selected(page), rows[1]);
    assert.equal(await active(page), 'q', 'the caret stays in the search box');
    await page.waitForFunction((t) => document.querySelector('#detail h2')?.textContent === t, await title(1));
    // Tab: the list in one step, the detail's first control in two.
    await page.keyboard.press('Tab');
    assert.equal(await active(page), 'hits');
    assert.equal(await page.getAttribute('#hits', 'aria-activedescendant'), `hit-${rows[1]}`);
    await page.keyboard.press('Tab');
    assert.equal(await active(page), 'copy');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await active(page), 'hits');

    for (const [key, want] of [['j', 2], ['k', 1], ['End', rows.length - 1], ['Home', 0], ['ArrowDown', 1], ['PageDown', null]]) {
      await page.keyboard.press(key);
      const now = await selected(page);
      if (want === null) assert.ok(rows.indexOf(now) > 1, `${key} moves further than one row`);
      else assert.equal(now, rows[want], key);
      assert.equal(await active(page), 'hits', `${key} keeps the focus on the list`);
      assert.equal(await page.getAttribute('#hits', 'aria-activedescendant'), `hit-${now}`);
    }
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.dataset?.name === 'word');
    assert.equal(await detailTitle(page), await title(2), 'Enter opens the highlighted row, not the first');

    // Escape leaves the form for the list; back in the search box, Enter
    // acts on the same highlighted row.
    await page.keyboard.press('Escape');
    assert.equal(await active(page), 'hits');
    await page.focus('#q');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await page.waitForFunction((t) => document.querySelector('#detail h2')?.textContent === t &&
      document.activeElement?.dataset?.name === 'word', await title(1));
    await page.context().close();
  });

  test('arrows in a placeholder field serve the field; typed values wait while other commands are looked at', async () => {
    const page = await freshPage();
    await searchFor(page, 'qbarrow', ids.arrows[0]);
    await selectRow(page, ids.arrows[0]);
    await page.focus('#detail [data-name="word"]');
    await page.keyboard.type('kept');
    for (const k of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'j', 'k']) await page.keyboard.press(k);
    assert.equal(await selected(page), ids.arrows[0], 'the selection did not move');
    // ArrowUp took the caret to the start of the field.
    assert.equal(await page.inputValue('#detail [data-name="word"]'), 'jkkept');
    assert.equal(await active(page), 'ph:word');

    await selectRow(page, ids.arrows[1]);
    assert.equal(await page.inputValue('#detail [data-name="word"]'), '', 'another command has its own values');
    await selectRow(page, ids.arrows[0]);
    assert.equal(await page.inputValue('#detail [data-name="word"]'), 'jkkept');
    await page.waitForFunction(() => document.getElementById('resolved').textContent === 'echo one jkkept');
    await page.context().close();
  });

  test('"c" copies the selected command, filled once its form is complete', async () => {
    const page = await freshPage();
    await searchFor(page, 'qbwalk', ids.walk);
    await selectRow(page, ids.walk);
    await page.locator('#hits').focus();
    await page.keyboard.press('c');
    await waitToast(page, 'copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'deploy --host {host} --port {port:number}');
    await page.fill('#detail [data-name="host"]', 'h1');
    await page.fill('#detail [data-name="port"]', '7');
    await page.locator('#hits').focus();
    await page.keyboard.press('y');
    await waitToast(page, 'copied filled');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'deploy --host h1 --port 7');
    await page.context().close();
  });
});

describe('empty placeholders', () => {
  test('Copy filled asks once before copying markup, and the preview marks what is empty', async () => {
    const page = await freshPage();
    const usage = recordUsage(page);
    await searchFor(page, 'qbwalk', ids.walk);
    await selectRow(page, ids.walk);
    assert.deepEqual(await page.$$eval('#detail .fill input', (is) => is.map((i) => i.getAttribute('aria-required'))), ['true', 'true']);
    await page.fill('#detail [data-name="host"]', 'db1');
    await page.waitForFunction(() => document.getElementById('resolved').textContent === 'deploy --host db1 --port {port:number}');
    assert.deepEqual(await page.$$eval('#resolved mark', (ms) => ms.map((m) => m.textContent)), ['{port:number}']);
    assert.deepEqual(await page.$$eval('#detail .fillrow.unfilled [data-name]', (is) => is.map((i) => i.dataset.name)), ['port']);

    await page.click('#detail [data-act="fill"]');
    await page.waitForSelector('.backdrop .ask');
    assert.equal(await page.textContent('.backdrop .ask'), '1 placeholder is empty: copy anyway?');
    assert.equal(await active(page), 'ask-yes');
    await page.keyboard.press('Escape');
    assert.equal(await active(page), 'ph:port', 'back to the empty field');
    await page.fill('#detail [data-name="host"]', '');
    await page.focus('#detail [data-name="port"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.backdrop .ask');
    assert.equal(await page.textContent('.backdrop .ask'), '2 placeholders are empty: copy anyway?');
    await page.click('#ask-no');
    await page.waitForTimeout(200);
    assert.deepEqual(usage.filter((u) => u.type === 'fill'), [], 'nothing was copied');

    await page.click('#detail [data-act="fill"]');
    await page.click('#ask-yes');
    await waitToast(page, 'copied filled');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'deploy --host {host} --port {port:number}');
    await page.context().close();
  });
});

describe('editor drafts', () => {
  test('a new command\'s draft survives Escape and a reload; Cancel asks, and Discard discards', async () => {
    const page = await freshPage();
    await page.locator('#detail').click();
    await page.keyboard.press('n');
    await page.waitForSelector('#e-title');
    assert.equal(await page.isVisible('#e-draft'), false);
    await page.keyboard.type('half written');
    await page.fill('#e-text', 'make {target}');
    await page.check('#e-danger');
    await page.keyboard.press('Escape');
    await waitToast(page, 'draft kept');
    assert.equal(await page.$('.backdrop'), null);

    await page.reload();
    await page.waitForSelector('#results .row');
    await page.locator('#detail').click();
    await page.keyboard.press('n');
    await page.waitForSelector('#e-title');
    assert.deepEqual([await page.inputValue('#e-title'), await page.inputValue('#e-text'), await page.isChecked('#e-danger')],
      ['half written', 'make {target}', true]);
    assert.equal(await page.isVisible('#e-draft'), true);
    assert.equal(await page.isVisible('#e-dangernote'), true);

    await page.click('#e-cancel');
    await page.waitForSelector('#ask-no');
    assert.equal(await page.textContent('.backdrop .ask'), 'Discard changes?');
    await page.click('#ask-no');
    assert.equal(await page.locator('.backdrop').count(), 1, 'still editing');
    assert.equal(await page.inputValue('#e-title'), 'half written');
    await page.click('#e-cancel');
    await page.click('#ask-yes');
    assert.equal(await page.locator('.backdrop').count(), 0);
    await page.keyboard.press('n');
    await page.waitForSelector('#e-title');
    assert.deepEqual([await page.inputValue('#e-title'), await page.inputValue('#e-text')], ['', '']);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('quillbox.drafts')), null);
    // Nothing changed: Cancel closes without asking.
    await page.click('#e-cancel');
    assert.equal(await page.locator('.backdrop').count(), 0);
    await page.context().close();
  });

  test('an edit\'s draft belongs to its command and Ctrl+Enter saves it', async () => {
    const c = await createCommand(server, {title: 'Qbdraft target', commandText: 'ls'});
    const page = await freshPage();
    await searchFor(page, 'qbdraft', c.id);
    await selectRow(page, c.id);
    await page.click('#detail [data-act="edit"]');
    await page.waitForSelector('#e-title');
    await page.fill('#e-title', 'Qbdraft target renamed');
    await page.click('.backdrop', {position: {x: 5, y: 5}});
    assert.equal(await page.locator('.backdrop').count(), 0);
    await page.keyboard.press('n');
    await page.waitForSelector('#e-title');
    assert.equal(await page.inputValue('#e-title'), '', 'the new command has no draft');
    await page.keyboard.press('Escape');

    await page.click('#detail [data-act="edit"]');
    await page.waitForSelector('#e-title');
    assert.equal(await page.inputValue('#e-title'), 'Qbdraft target renamed');
    await page.focus('#e-notes');
    await page.keyboard.press('Control+Enter');
    await waitToast(page, 'saved');
    assert.equal((await apiJSON(server, 'GET', `/api/commands/${c.id}`)).body.command.title, 'Qbdraft target renamed');
    await page.waitForFunction(() => document.querySelector('#detail h2')?.textContent === 'Qbdraft target renamed');
    await page.click('#detail [data-act="edit"]');
    await page.waitForSelector('#e-title');
    assert.equal(await page.isVisible('#e-draft'), false, 'saving ends the draft');
    await page.context().close();
  });
});

describe('delete and undo', () => {
  test('Undo restores the command under its id; the focus moves to the next row', async () => {
    const made = [];
    for (const n of ['a', 'b', 'c']) made.push((await createCommand(server, {title: `Qbundo ${n}`, commandText: `true ${n}`})).id);
    const page = await freshPage();
    await searchFor(page, 'qbundo', made[0]);
    await selectRow(page, made[1]);
    await page.focus('#detail [data-act="delete"]');
    await page.keyboard.press('Enter');
    await waitToast(page, /^moved to trash/);
    assert.equal(await page.textContent('.toast .undo'), 'Undo');
    await page.waitForFunction((id) => Number(document.querySelector('#results .row[aria-current="true"]')?.dataset.id) === id, made[2]);
    assert.equal(await active(page), 'hits');
    await page.waitForFunction(() => document.querySelector('#detail h2')?.textContent === 'Qbundo c');
    assert.ok((await apiJSON(server, 'GET', `/api/commands/${made[1]}`)).body.command.deletedAt);

    await page.keyboard.press('u');
    await waitToast(page, 'restored');
    const back = (await apiJSON(server, 'GET', `/api/commands/${made[1]}`)).body.command;
    assert.equal(back.id, made[1]);
    assert.equal(back.deletedAt ?? null, null);
    await page.waitForFunction((id) => Number(document.querySelector('#results .row[aria-current="true"]')?.dataset.id) === id, made[1]);
    assert.notEqual(await active(page), 'BODY');

    // The button works too, and the offer ends with its toast.
    await page.focus('#detail [data-act="delete"]');
    await page.keyboard.press('Enter');
    await waitToast(page, /^moved to trash/);
    await page.click('.toast .undo');
    await waitToast(page, 'restored');
    assert.equal((await apiJSON(server, 'GET', `/api/commands/${made[1]}`)).body.command.deletedAt ?? null, null);
    await clearToasts(page);
    await page.keyboard.press('u');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__qbToasts.length), 0, 'no second undo');
    await page.context().close();
  });
});

describe('keyboard help and accessibility', () => {
  test('"?" lists the keys; axe finds nothing serious on the list, help, editor and questions', async () => {
    const page = await freshPage();
    await searchFor(page, 'qbwalk', ids.walk);
    await page.focus('#q');
    await page.keyboard.press('Tab');
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('#cmdtext');
    assert.deepEqual(await axe(page), [], 'main screen');

    await page.keyboard.press('?');
    await page.waitForSelector('.dialog table.keys');
    assert.equal(await page.textContent('.dialog h2'), 'Keyboard');
    const keys = await page.$$eval('.keys th', (ths) => ths.map((t) => t.textContent));
    for (const k of ['/', 'Enter', 'cy', 'n', '?']) assert.ok(keys.some((x) => x.replace(/\s/g, '') === k), k);
    assert.deepEqual(await axe(page), [], 'help');
    await page.keyboard.press('Escape');
    assert.equal(await active(page), 'hits', 'the focus returns to the list');

    await page.keyboard.press('n');
    await page.fill('#e-title', 'x');
    assert.deepEqual(await axe(page), [], 'editor');
    await page.click('#e-cancel');
    await page.waitForSelector('#ask-no');
    assert.deepEqual(await axe(page), [], 'discard question');
    await page.click('#ask-yes');

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.dataset?.name === 'host');
    await page.click('#detail [data-act="fill"]');
    await page.waitForSelector('#ask-yes');
    assert.deepEqual(await axe(page), [], 'empty placeholder question');
    await page.context().close();
  });
});
