// The page at every size and every vault size: the narrow form with its
// drawer and sheet, whole lists page by page, the sidebar of a large vault,
// documents, the first run, the trash, the PIN gate and what a guest sees.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';
import {apiJSON, createCommand, launch, openPage, ready, startServer, tempDir} from './lib.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');

const SIZES = [[1440, 900], [800, 900], [390, 844]];
const PROJECTS = 60;
const TAGS = 900;
// Project 0 holds more than two pages of commands.
const IN_FIRST = 260;

let browser;
let big;
let bigFile;

// A vault the size of a real one, scaled down: 60 projects (40 of them
// nested under the first 20), 900 commands each with a tag of its own.
function bigVault() {
  const uuid = (kind, n) => `00000000-0000-4000-${kind}-${n.toString(16).padStart(12, '0')}`;
  const groups = Array.from({length: PROJECTS}, (_, i) => ({
    uuid: uuid('8000', i), parent_uuid: i < 20 ? null : uuid('8000', i % 20), name: `project ${i}`, sort_order: i,
  }));
  const commands = Array.from({length: TAGS}, (_, i) => ({
    uuid: uuid('9000', i), group_uuid: groups[i < IN_FIRST ? 0 : i % PROJECTS].uuid, title: `Command ${i}`,
    command_text: `tool${i} --insecure --run {target}`, description: '', shell: 'bash', platform: 'any', language_hint: 'bash',
    tags: [`tool${i}`],
  }));
  const file = path.join(tempDir(), 'big.json');
  fs.writeFileSync(file, JSON.stringify({format: 'quillbox.export', version: 1, exported_at: '2026-12-16T00:00:00Z', groups, tags: [], commands}));
  return file;
}

before(async () => {
  bigFile = bigVault();
  big = await startServer({seed: bigFile});
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await big?.stop();
});

async function openAt(server, [width, height], url = server.url) {
  const page = await openPage(browser, null, {viewport: {width, height}});
  await page.goto(url);
  await ready(page);
  return page;
}

// What scrolls: every element whose content is taller than its box and
// whose overflow lets it scroll, and the document itself.
function scrollers(page) {
  return page.evaluate(() => {
    const out = [];
    if (document.documentElement.scrollHeight > window.innerHeight + 1) out.push('document');
    for (const e of document.querySelectorAll('body *')) {
      const s = getComputedStyle(e);
      if (!/(auto|scroll)/.test(s.overflowY) || e.scrollHeight <= e.clientHeight + 1) continue;
      const r = e.getBoundingClientRect();
      if (r.width > 0 && r.height > 0 && s.visibility !== 'hidden') out.push(e.id || e.className);
    }
    return out;
  });
}

function rect(page, sel) {
  return page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height};
  }, sel);
}

async function searched(page, action) {
  const reply = page.waitForResponse((r) => r.url().includes('/api/search'));
  await action();
  return (await reply).json();
}

describe('narrow form', () => {
  for (const [width, height] of SIZES.slice(1)) {
    test(`at ${width} x ${height}: search first, one scrolling region, a detail sheet and a drawer`, async () => {
      const page = await openAt(big, [width, height]);
      const q = await rect(page, '#q');
      assert.ok(q.top >= 0 && q.bottom <= height, `the search box lies at ${q.top}..${q.bottom}`);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= width, 'nothing scrolls sideways');
      assert.deepEqual(await scrollers(page), ['results']);

      // A row opens its detail as a sheet over the whole window.
      const row = page.locator('#results .row').nth(3);
      const id = await row.getAttribute('data-id');
      await row.click();
      await page.waitForSelector('#detail h2');
      await page.waitForFunction(() => document.body.classList.contains('sheet-open') &&
        (document.getElementById('detail').contains(document.activeElement) || document.activeElement.id === 'btn-back'));
      const d = await rect(page, '#detail');
      assert.ok(d.top >= 0 && d.bottom <= height && d.left >= 0 && d.right <= width, `the sheet lies at ${JSON.stringify(d)}`);
      const h2 = await rect(page, '#detail h2');
      assert.ok(h2.top >= 0 && h2.bottom <= height, 'its title is in view');
      const s = await scrollers(page);
      assert.ok(s.length <= 1 && !s.includes('document') && !s.includes('results'), `scrolling: ${s}`);
      assert.equal(await page.evaluate(() => document.getElementById('listpane').inert), true, 'the list behind is inert');
      // The option stays whole: its dashes and first letter share a line.
      const opts = await page.$$eval('#cmdtext .opt', (es) => es.map((e) => e.getClientRects().length));
      assert.ok(opts.length >= 2 && opts.every((n) => n === 1), `option pieces: ${opts}`);

      await page.click('#btn-back');
      assert.equal(await page.isVisible('#detail'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'hits', 'Back returns to the list');
      assert.equal(await page.evaluate(() => document.getElementById('hits').getAttribute('aria-activedescendant')), 'hit-' + id,
        'with the highlight kept');
      assert.deepEqual(await scrollers(page), ['results']);

      // The drawer: its filter finds the last tag, and pressing it filters.
      assert.equal(await page.isVisible('#sidebar'), false);
      await page.click('#btn-browse');
      await page.waitForSelector('#side-filter:focus');
      await page.keyboard.type('tool899');
      const pill = page.locator('#tags .tagpill', {hasText: 'tool899'});
      assert.equal(await pill.count(), 1);
      const reply = await searched(page, () => pill.click());
      assert.equal(reply.hits.length, 1);
      assert.equal(reply.hits[0].command.title, 'Command 899');
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#sidebar'), false);
      assert.match(await page.textContent('#btn-browse'), /\+1 tag/);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});

describe('whole lists', () => {
  test('"100 of N", and the next hundred loads by keyboard until the list is whole', async () => {
    const page = await openAt(big, [1440, 900]);
    const boot = (await apiJSON(big, 'GET', '/api/bootstrap')).body;
    const first = boot.groups.find((g) => g.name === 'project 0');
    // The project and its sub-projects: its own commands and every 20th of
    // the rest land under it.
    const total = (await apiJSON(big, 'POST', '/api/search',
      {groupScope: 'inGroup', groupId: first.id, includeSubgroups: true, limit: 1})).body.totalHits;
    assert.ok(total > 200, `${total} in the project`);
    await searched(page, () => page.click(`#groups [data-group="${first.id}"]`));
    assert.match(await page.textContent('#stat'), new RegExp(`^100 of ${total.toLocaleString('en-US')}  `));
    assert.match(await page.textContent('#groups .gcount[data-for="' + first.id + '"]'), new RegExp(`^${total}$`));

    let loaded = 100;
    while (loaded < total) {
      await page.focus('#btn-more');
      await page.keyboard.press('Enter');
      const want = Math.min(total, loaded + 100);
      await page.waitForFunction((n) => document.querySelectorAll('#results .row').length >= n, want);
      loaded = await page.locator('#results .row').count();
    }
    const ids = await page.locator('#results .row').evaluateAll((rs) => rs.map((r) => r.dataset.id));
    assert.equal(ids.length, total);
    assert.equal(new Set(ids).size, total, 'no row twice');
    assert.match(await page.textContent('#stat'), new RegExp(`^${total} results`));
    assert.equal(await page.$('#btn-more'), null);
    await page.context().close();
  });

  test('scrolling to the end of a list loads the next hundred', async () => {
    const page = await openAt(big, [800, 900]);
    assert.match(await page.textContent('#stat'), /^100 of 900 /);
    await page.locator('#results').evaluate((r) => { r.scrollTop = r.scrollHeight; });
    await page.waitForFunction(() => document.querySelectorAll('#results .row').length === 200);
    assert.match(await page.textContent('#stat'), /^200 of 900 /);
    await page.context().close();
  });
});

describe('sidebar at scale', () => {
  test('a few Tab stops before the search, arrows within each list, and a project tree with counts', async () => {
    const page = await openAt(big, [1440, 900]);
    const m = await page.evaluate(() => {
      const q = document.getElementById('q');
      const stops = [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')]
        .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0 &&
          (e.compareDocumentPosition(q) & Node.DOCUMENT_POSITION_FOLLOWING));
      return {stops: stops.length, nodes: document.getElementById('sidebar').querySelectorAll('*').length};
    });
    assert.ok(m.stops <= 14, `${m.stops} Tab stops before the search box`);
    assert.ok(m.nodes < 600, `${m.nodes} elements in the sidebar`);
    // Top-level projects only until a branch is opened.
    assert.equal(await page.locator('#groups [data-group]').count(), 20);
    await page.focus('#groups [data-group]');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'project 1');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelectorAll('#groups [data-group]').length === 22);
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'project 21');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'project 1', 'Left goes to the parent');
    // The first 60 tags, then all of them on request; the filter finds any.
    assert.equal(await page.locator('#tags .tagpill').count(), 60);
    // A filter shows the matches with the way to them: "project 4k" lies
    // under "project k".
    await page.fill('#side-filter', 'project 4');
    const want = [];
    for (let k = 0; k < 10; k++) want.push(`project ${k}`, `project 4${k}`);
    assert.deepEqual(await page.locator('#groups [data-group]').allTextContents(), want);
    await page.fill('#side-filter', '');
    await page.click('#btn-alltags');
    await page.waitForFunction((n) => document.querySelectorAll('#tags .tagpill').length === n, TAGS);
    await page.context().close();
  });

  test('the Export and Import check lists can be filtered', async () => {
    const page = await openAt(big, [1440, 900]);
    await page.click('#btn-export');
    await page.waitForSelector('.backdrop .ckfilter');
    const filters = page.locator('.backdrop .ckfilter');
    assert.equal(await filters.count(), 2);
    await page.locator('.backdrop .xt[value]').first().check();
    await filters.nth(1).fill('tool89');
    const visible = await page.locator('.backdrop .xt').evaluateAll((es) => es.filter((e) => e.closest('.ck').hidden === false)
      .map((e) => e.closest('.ck').querySelector('.nm').textContent));
    assert.ok(visible.length === 12, `visible: ${visible}`);
    assert.ok(visible.slice(1).every((n) => n.startsWith('tool89')), 'the ticked row stays in view');
    await page.keyboard.press('Escape');

    const chooser = page.waitForEvent('filechooser');
    await page.click('#btn-import');
    await (await chooser).setFiles(bigFile);
    await page.waitForSelector('.backdrop .ckfilter');
    await page.locator('.backdrop .ckfilter').first().fill('project 5');
    const projects = await page.locator('.backdrop .ig').evaluateAll((es) => es.filter((e) => !e.closest('.ck').hidden)
      .map((e) => e.closest('.ck').querySelector('.nm').textContent));
    assert.deepEqual(projects.sort(), ['project 5', 'project 50', 'project 51', 'project 52', 'project 53', 'project 54',
      'project 55', 'project 56', 'project 57', 'project 58', 'project 59']);
    await page.context().close();
  });
});

describe('documents', () => {
  test('open at their top with the focus on the heading; the licences list their sections', async () => {
    const page = await openAt(big, [390, 844]);
    for (const id of ['eula', 'licenses']) {
      await page.click(`#footer [data-doc="${id}"]`);
      await page.waitForSelector('.backdrop .doc');
      await page.waitForTimeout(100);
      const s = await page.evaluate(() => ({
        top: document.querySelector('.backdrop').scrollTop,
        focus: document.activeElement.tagName,
        inDoc: document.querySelector('.backdrop .doc').contains(document.activeElement),
        toc: document.querySelectorAll('.backdrop .toc [data-sec]').length,
        raw: document.querySelector('.backdrop .doc').textContent.includes('**'),
      }));
      assert.equal(s.top, 0, id);
      assert.ok(s.inDoc && /^H[23]$/.test(s.focus), `${id}: focus on ${s.focus}`);
      assert.equal(s.raw, false, `${id}: no raw bold markers`);
      if (id === 'licenses') {
        assert.ok(s.toc >= 6, `${s.toc} sections listed`);
        await page.locator('.backdrop .toc [data-sec]').last().click();
        assert.ok(await page.evaluate(() => document.querySelector('.backdrop').scrollTop) > 0, 'a section link moves down');
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector('.backdrop', {state: 'detached'});
    }
    await page.context().close();
  });
});

describe('first run', () => {
  let empty;
  before(async () => {
    empty = await startServer();
  });
  after(async () => {
    await empty?.stop();
  });

  test('an empty vault welcomes with three actions, each of which works', async () => {
    const page = await openAt(empty, [800, 900]);
    await page.waitForSelector('#welcome');
    assert.match(await page.textContent('#welcome'), /\/ search.*n new command/s);
    // Nothing was imported without a click.
    assert.equal((await apiJSON(empty, 'GET', '/api/bootstrap')).body.counts.commands, 0);

    await page.click('#w-new');
    await page.waitForSelector('.backdrop #e-title');
    await page.keyboard.press('Escape');
    const chooser = page.waitForEvent('filechooser');
    await page.click('#w-import');
    await chooser;

    await page.click('#w-examples');
    await page.waitForFunction(() => document.querySelectorAll('#results .row').length === 100);
    assert.equal(await page.$('#welcome'), null);
    const counts = (await apiJSON(empty, 'GET', '/api/bootstrap')).body.counts;
    assert.equal(counts.commands, 605);
    assert.match(await page.textContent('#stat'), /^100 of 605 /);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('trash', () => {
  let server;
  before(async () => {
    server = await startServer();
    for (const t of ['one', 'two', 'three']) {
      const c = await createCommand(server, {title: `trash ${t}`, commandText: `echo ${t}`});
      if (t !== 'three') assert.equal((await apiJSON(server, 'DELETE', `/api/commands/${c.id}`)).status, 200);
    }
  });
  after(async () => {
    await server?.stop();
  });

  test('dates on rows, a detail that follows Restore, Empty trash with its count, and the empty state', async () => {
    const page = await openAt(server, [1440, 900]);
    await page.click('#scopes [data-scope="trash"]');
    await page.waitForFunction(() => document.getElementById('stat').textContent === '2 in trash');
    const today = await page.evaluate(() => new Date().toLocaleDateString());
    for (const meta of await page.locator('#results .row .m').allTextContents()) assert.equal(meta, 'deleted ' + today);
    assert.equal(await page.isVisible('#btn-emptytrash'), true);

    await page.locator('#results .row').first().click();
    await page.waitForSelector('#detail [data-act="restore"]');
    await page.click('#detail [data-act="restore"]');
    await page.waitForSelector('#detail [data-act="edit"]');
    assert.equal(await page.$('#detail [data-act="restore"]'), null);
    await page.waitForFunction(() => document.getElementById('stat').textContent === '1 in trash');

    await page.click('#btn-emptytrash');
    await page.waitForSelector('.backdrop .dialog');
    assert.match(await page.textContent('.backdrop .dialog'), /1 command will be deleted for good/);
    await page.click('.backdrop [data-b="empty"]');
    await page.waitForFunction(() => document.querySelector('#results .none')?.textContent === 'Trash is empty');
    assert.equal(await page.textContent('#stat'), '0 in trash');
    assert.equal(await page.isVisible('#btn-emptytrash'), false);
    assert.equal((await apiJSON(server, 'GET', '/api/trash')).body.length, 0);
    assert.equal((await apiJSON(server, 'GET', '/api/bootstrap')).body.counts.commands, 2);
    await page.context().close();
  });
});

describe('long and mixed texts', () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.stop();
  });

  test('a 10,000-character title and 200 tags are clamped with "show all"; data texts take their own direction', async () => {
    const tags = Array.from({length: 200}, (_, i) => `tag-number-${i}`);
    await createCommand(server, {title: 'a'.repeat(40) + ' ' + 'long '.repeat(2000), commandText: 'curl --insecure {url}', tags});
    await createCommand(server, {title: '\u05e2\u05d1\u05e8\u05d9\u05ea title', commandText: 'echo x', description: '\u05e9\u05dc\u05d5\u05dd'});
    for (const size of [[1440, 900], [390, 844]]) {
      const page = await openAt(server, size);
      await page.fill('#q', 'long');
      await page.waitForFunction(() => document.querySelectorAll('#results .row').length === 1);
      await page.locator('#results .row').first().click();
      await page.waitForSelector('#detail .showall');
      const copy = await rect(page, '#detail [data-act="copy"]');
      assert.ok(copy.top >= 0 && copy.bottom <= size[1], `Copy at ${copy.top}..${copy.bottom} in a ${size[1]} px window`);
      assert.equal(await page.locator('#detail .showall').count(), 2, 'the title and the tag line');
      await page.locator('#detail .showall').first().click();
      assert.ok((await rect(page, '#detail h2')).height > size[1], 'the whole title after "show all"');
      assert.equal(await page.getAttribute('#detail h2', 'dir'), 'auto');
      await page.context().close();
    }
    const page = await openAt(server, [1440, 900]);
    await page.fill('#q', 'title');
    await page.waitForFunction(() => document.querySelectorAll('#results .row').length === 1);
    await page.locator('#results .row').first().click();
    await page.waitForSelector('#detail h2');
    const dirs = await page.evaluate(() => [document.querySelector('#results .row .t'), document.querySelector('#detail h2'),
      document.querySelector('#detail .section .pre')].map((e) => getComputedStyle(e).direction));
    assert.deepEqual(dirs, ['rtl', 'rtl', 'rtl']);
    await page.context().close();
  });
});

// The gate and the guest's page, with the sharing status and the pairing
// replies played by the test.
async function asGuest(page, status, pairReply) {
  const sent = [];
  await page.route('**/api/share', (route) => route.fulfill({
    json: Object.assign({host: false, authed: false, sharing: true, available: true, locked: false}, status),
  }));
  if (pairReply) {
    await page.route('**/api/pair', (route) => {
      sent.push(JSON.parse(route.request().postData()).pin);
      return route.fulfill(pairReply());
    });
  }
  return sent;
}

async function paste(page, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.keyboard.press('Control+V');
}

describe('PIN gate and guests', () => {
  test('pastes with spaces or dashes, malformed pastes never sent, and the lock-out', async () => {
    const page = await openPage(browser, null, {viewport: {width: 390, height: 844}});
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    let reply = () => ({status: 401, json: {error: 'wrong PIN'}});
    const sent = await asGuest(page, {}, () => reply());
    await page.goto(big.url);
    await page.waitForSelector('#pin-input:focus');
    assert.match(await page.textContent('#gate'), /quillbox/);

    for (const text of ['482 913', '482-913']) {
      await page.fill('#pin-input', '');
      await page.focus('#pin-input');
      await paste(page, text);
      assert.equal(await page.inputValue('#pin-input'), '482913', text);
      assert.equal(await page.isEnabled('#pin-go'), true);
    }
    await page.click('#pin-go');
    await page.waitForFunction(() => document.getElementById('pin-err').textContent === 'wrong PIN');
    assert.deepEqual(sent, ['482913']);
    assert.equal(await page.$eval('#pin-err', (e) => getComputedStyle(e).color), 'rgb(255, 92, 108)');

    for (const text of ['48291a', '4829131', 'pin']) {
      await page.focus('#pin-input');
      await paste(page, text);
      assert.equal(await page.inputValue('#pin-input'), '', text);
      assert.equal(await page.isDisabled('#pin-go'), true, text);
      assert.notEqual(await page.textContent('#pin-err'), '', text);
    }
    await page.keyboard.press('Enter');
    assert.deepEqual(sent, ['482913'], 'nothing malformed was sent');

    reply = () => ({status: 429, json: {error: 'too many attempts, ask the host to reset'}});
    await page.focus('#pin-input');
    await page.keyboard.type('111111');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('pin-input').disabled);
    assert.equal(await page.textContent('#pin-err'), 'too many attempts, ask the host to reset');
    assert.equal(await page.isDisabled('#pin-go'), true);
    assert.equal(await page.isVisible('#pin-lock'), true);
    await page.context().close();
  });

  test('a locked gate opens disabled, and a paired guest sees no Quit and no Share', async () => {
    let page = await openPage(browser, null, {viewport: {width: 800, height: 900}});
    await asGuest(page, {locked: true});
    await page.goto(big.url);
    await page.waitForSelector('#gate:not([hidden])');
    assert.equal(await page.isDisabled('#pin-input'), true);
    assert.equal(await page.isVisible('#pin-lock'), true);
    await page.context().close();

    page = await openPage(browser, null, {viewport: {width: 800, height: 900}});
    await asGuest(page, {authed: true});
    await page.goto(big.url);
    await ready(page);
    assert.equal(await page.isVisible('#btn-quit'), false);
    assert.equal(await page.isVisible('#btn-share'), false);
    await page.context().close();
  });
});

describe('accessibility', () => {
  let empty;
  before(async () => {
    empty = await startServer();
    await createCommand(empty, {title: 'gone', commandText: 'rm -rf {dir}'}).then((c) => apiJSON(empty, 'DELETE', `/api/commands/${c.id}`));
  });
  after(async () => {
    await empty?.stop();
  });

  async function axe(page) {
    if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({path: AXE});
    const r = await page.evaluate(async () => window.axe.run(document, {resultTypes: ['violations']}));
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
  }

  for (const size of SIZES) {
    test(`no serious or critical axe findings at ${size.join(' x ')}: main, detail, drawer, trash, first run, gate`, async () => {
      const page = await openAt(big, size);
      assert.deepEqual(await axe(page), [], 'main');
      await page.locator('#results .row').first().click();
      await page.waitForSelector('#cmdtext');
      await page.waitForTimeout(100);
      assert.deepEqual(await axe(page), [], 'detail');
      if (size[0] <= 1000) {
        await page.click('#btn-back');
        await page.click('#btn-browse');
        await page.waitForSelector('#side-filter:focus');
        assert.deepEqual(await axe(page), [], 'drawer');
        await page.keyboard.press('Escape');
      }
      await page.context().close();

      const first = await openAt(empty, size);
      await first.waitForSelector('#welcome');
      assert.deepEqual(await axe(first), [], 'first run');
      if (size[0] <= 1000) await first.click('#btn-browse');
      await first.click('#scopes [data-scope="trash"]');
      await first.waitForFunction(() => document.getElementById('stat').textContent === '1 in trash');
      assert.deepEqual(await axe(first), [], 'trash');
      await first.click('#btn-emptytrash');
      await first.waitForSelector('.backdrop .dialog');
      assert.deepEqual(await axe(first), [], 'empty trash');
      await first.context().close();

      const gate = await openPage(browser, null, {viewport: {width: size[0], height: size[1]}});
      await asGuest(gate, {});
      await gate.goto(big.url);
      await gate.waitForSelector('#gate:not([hidden])');
      assert.deepEqual(await axe(gate), [], 'gate');
      await gate.context().close();
    });
  }
});
