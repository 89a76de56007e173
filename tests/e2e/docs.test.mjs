// The documents, the About panel and quitting from the page.
import {after, afterEach, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {apiJSON, launch, openPage, ready, rmrf, startServer} from './lib.mjs';

const BEGIN = '--- begin licence text ---';
const END = '--- end licence text ---';
const squash = (s) => s.replace(/\s+/g, ' ').trim();

// What renderDoc made of a document: one [tag, class, text] per block.
const blocks = (page) => page.$$eval('.backdrop .doc > *', (els) =>
  els.map((e) => [e.tagName.toLowerCase(), e.className, e.textContent]));

describe('documents', () => {
  let server;
  let browser;
  let page;
  let summary;

  before(async () => {
    server = await startServer();
    browser = await launch();
    page = await openPage(browser, server.url);
    await ready(page);
    summary = (await apiJSON(server, 'GET', '/api/legal')).body;
  });

  // A failed step must not leave a dialog over the next test's buttons.
  afterEach(() => page.evaluate(() => {
    for (const b of document.querySelectorAll('.backdrop')) b.close();
  }));

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmrf(server.home);
  });

  test('the legal summary fills the publisher line', async () => {
    assert.ok(summary.publisher);
    assert.equal(await page.textContent('#pub'), summary.publisher);
    assert.equal(await page.title(), 'quillbox');
  });

  test('each footer document opens with its text, meta line and plain-text link', async () => {
    const ids = await page.$$eval('#footer [data-doc]', (bs) => bs.map((b) => b.dataset.doc));
    assert.deepEqual(ids, ['about', 'safety', 'privacy', 'eula', 'licenses', 'imprint']);
    for (const id of ids) {
      const doc = (await apiJSON(server, 'GET', '/api/legal/' + id)).body;
      await page.click(`#footer [data-doc="${id}"]`);
      await page.waitForSelector('.backdrop .doc');
      const shown = squash(await page.textContent('.backdrop .doc'));
      for (const raw of doc.markdown.split('\n')) {
        const line = raw.trim();
        if (line === BEGIN || line === END || line === '') continue;
        // Bold markers are drawn as bold, not shown.
        const text = squash(line.replace(/^(## |# |- )/, '').replace(/\*\*/g, ''));
        assert.ok(shown.includes(text), `${id}: ${JSON.stringify(text)} is not shown`);
      }
      assert.equal(await page.textContent('.backdrop .meta'),
        `Version ${doc.version}, effective ${doc.effective} \u00b7 fingerprint ${doc.fingerprint} \u00b7 plain text`);
      const plain = await page.$eval('.backdrop .meta a[download]', async (a) => (await fetch(a.href)).text());
      assert.equal(plain, `${doc.title}\nVersion ${doc.version}, effective ${doc.effective}\n` +
        `Fingerprint ${doc.fingerprint}\n\n${doc.markdown}\n`);

      const got = await blocks(page);
      if (id === 'eula') {
        const caps = got.filter(([tag, cls]) => tag === 'p' && cls === 'caps');
        assert.ok(caps.some(([, , t]) => t.includes('WITHOUT WARRANTY OF ANY KIND')), 'the disclaimer is drawn as capitals');
        for (const [, , t] of caps) assert.equal(t, t.toUpperCase());
      }
      if (id === 'licenses') {
        // Each licence text comes out exactly as written, between its markers.
        const texts = doc.markdown.split(BEGIN + '\n').slice(1).map((s) => s.slice(0, s.indexOf('\n' + END)));
        assert.ok(texts.length >= 1);
        const pre = got.filter(([tag]) => tag === 'pre').map(([, , t]) => t);
        assert.deepEqual(pre, texts);
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector('.backdrop', {state: 'detached'});
    }
    assert.deepEqual(page.errors, []);
  });

  test('the Markdown subset: headings, items, capitals, literal markup and verbatim blocks', async () => {
    const markdown = [
      '# A <b>title</b>',
      'Intro line one',
      '   continues *here* [x](http://e)',
      '',
      '## LOUD HEADING',
      'THE AUTHORS GIVE NO WARRANTY,',
      'OF ANY KIND.',
      '',
      'ABC DEF GHI JK',
      '- an item with <i>markup</i>',
      '* a starred line',
      '1. a numbered line',
      BEGIN,
      '',
      '# not a heading',
      '    indented <b>as is</b>',
      '',
      '- not an item',
      END,
      'after',
    ].join('\n');
    await page.route('**/api/legal/about', (route) => route.fulfill({
      json: {id: 'about', title: 'T', version: '9', effective: '2026-01-02', fingerprint: 'abcdef012345', markdown},
    }));
    await page.route('**/api/legal/imprint', (route) => route.fulfill({status: 404, json: {error: 'no such document'}}));
    try {
      await page.click('#footer [data-doc="about"]');
      await page.waitForSelector('.backdrop .doc');
      assert.deepEqual(await blocks(page), [
        ['h2', '', 'A <b>title</b>'],
        ['p', '', 'Intro line one continues *here* [x](http://e)'],
        ['h3', '', 'LOUD HEADING'],
        ['p', 'caps', 'THE AUTHORS GIVE NO WARRANTY, OF ANY KIND.'],
        ['p', '', 'ABC DEF GHI JK'],
        ['div', 'li', 'an item with <i>markup</i>'],
        ['p', '', '* a starred line 1. a numbered line'],
        ['pre', 'verbatim', '\n# not a heading\n    indented <b>as is</b>\n\n- not an item'],
        ['p', '', 'after'],
      ]);
      assert.equal(await page.$$eval('.backdrop .doc b, .backdrop .doc i, .backdrop .doc a', (e) => e.length), 0);
      await page.click('.backdrop [data-b="close"]');
      await page.waitForSelector('.backdrop', {state: 'detached'});

      await page.click('#footer [data-doc="imprint"]');
      await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'no such document');
      assert.equal(await page.$('.backdrop'), null);
    } finally {
      await page.unrouteAll();
    }
  });

  test('About lists the documents in order with versions and opens the one chosen', async () => {
    await page.click('#btn-about');
    await page.waitForSelector('.backdrop .doclist');
    const text = await page.textContent('.backdrop .dialog');
    assert.ok(text.includes('Quillbox'));
    assert.ok(text.includes('Version ' + summary.appVersion));
    assert.ok(text.includes('Vault file: ' + summary.vaultPath));
    assert.equal(summary.vaultPath, server.vault);
    const listed = await page.$$eval('.backdrop .doclist button', (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(listed, summary.docs.map((d) => `${d.title} v${d.version}`));
    await page.click('.backdrop .doclist button:nth-child(3)');
    await page.waitForSelector('.backdrop .doc');
    assert.equal(await page.$$eval('.backdrop', (b) => b.length), 1);
    assert.ok((await page.textContent('.backdrop .meta')).startsWith(`Version ${summary.docs[2].version},`));
    await page.keyboard.press('Escape');
  });
});

test('Quit saves the last change, shows the overlay, stops pinging and ends the process', async () => {
  const server = await startServer();
  const browser = await launch();
  try {
    const page = await openPage(browser, server.url);
    await ready(page);
    const asked = [];
    let answer = 'dismiss';
    page.on('dialog', (d) => {
      asked.push(d.message());
      d[answer]();
    });
    await page.click('#btn-quit');
    assert.deepEqual(asked, ['Save the vault and stop the server?']);
    assert.equal((await apiJSON(server, 'GET', '/api/ping')).status, 200);
    assert.equal(await page.$('.backdrop'), null);

    const title = 'written just before quitting';
    assert.equal((await apiJSON(server, 'POST', '/api/commands', {title, commandText: 'true'})).status, 200);
    answer = 'accept';
    await page.click('#btn-quit');
    await page.waitForSelector('.backdrop.stopped');
    assert.equal(await page.textContent('.backdrop.stopped h2'), 'Vault saved');
    assert.deepEqual(await page.$$eval('.backdrop.stopped p', (ps) => ps.map((p) => p.textContent)),
      ['Everything is written to disk.', 'You can close this tab. Run quillbox again to reopen.']);
    assert.equal(await server.exited, 0);
    assert.ok(fs.readFileSync(server.vault, 'utf8').includes(title));

    const pings = [];
    page.on('request', (r) => { if (r.url().includes('/api/')) pings.push(r.url()); });
    await page.evaluate(() => {
      window.dispatchEvent(new Event('focus'));
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.keyboard.press('Escape');
    await page.keyboard.press('n');
    await page.waitForTimeout(300);
    assert.deepEqual(pings, []);
    assert.equal(await page.$$eval('.backdrop', (b) => b.length), 1);
    assert.deepEqual(page.errors, []);
  } finally {
    await browser.close();
    await server.stop();
    rmrf(server.home);
  }
});
