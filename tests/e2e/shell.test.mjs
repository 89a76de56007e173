// The frame of the page: start-up order, the gate decision, the sidebar, the
// resizable panel, keyboard shortcuts and accessibility.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';
import {fixtures, launch, openPage, ready, startServer, apiJSON, tempDir} from './lib.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');

let server;
let browser;

before(async () => {
  server = await startServer({seed: path.join(fixtures, 'small-corpus.json')});
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

function apiPaths(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/')) seen.push(u.pathname);
  });
  return seen;
}

describe('start-up', () => {
  test('asks for the sharing status, then loads legal, bootstrap and a first search', async () => {
    const page = await openPage(browser);
    const seen = apiPaths(page);
    await page.goto(server.url);
    await ready(page);
    const order = seen.filter((p) => p !== '/api/ping' && p !== '/api/share');
    assert.deepEqual(order.slice(0, 3), ['/api/legal', '/api/bootstrap', '/api/search']);
    assert.ok(seen.indexOf('/api/share') < seen.indexOf('/api/legal'), seen.join(' '));
    assert.ok(seen.filter((p) => p === '/api/share').length >= 2, 'the Share button is set up from a second status');
    assert.ok(seen.includes('/api/ping'));
    assert.equal(await page.locator('#gate').isHidden(), true);
    assert.match(await page.locator('#pub').textContent(), /\S/);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the first results do not wait for the legal summary or the bootstrap data', async () => {
    const page = await openPage(browser);
    const held = [];
    for (const p of ['**/api/legal', '**/api/bootstrap']) {
      await page.route(p, (route) => new Promise((resolve) => held.push(() => resolve(route.continue()))));
    }
    await page.goto(server.url);
    await page.waitForSelector('#results .row');
    assert.equal(held.length, 2, 'both loads are in flight while the results are drawn');
    assert.equal(await page.locator('#scopes [data-scope]').count(), 0);
    assert.equal(await page.locator('#pub').textContent(), '');
    for (const release of held) release();
    await ready(page);
    assert.match(await page.locator('#pub').textContent(), /\S/);
    assert.ok(await page.locator('#shell option').count() > 1, 'the shell selector is filled');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a failed bootstrap is shown and the results still come', async () => {
    const page = await openPage(browser);
    await page.route('**/api/bootstrap', (route) => route.fulfill({status: 500, json: {error: 'vault on fire'}}));
    await page.goto(server.url);
    await page.waitForSelector('.toast');
    assert.equal(await page.locator('.toast').textContent(), 'vault on fire');
    await page.waitForSelector('#results .row');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a browser that is not paired sees only the gate and loads nothing, but pings', async () => {
    const page = await openPage(browser);
    await page.route('**/api/share', (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({host: false, authed: false, sharing: true, available: true, locked: false}),
    }));
    const seen = apiPaths(page);
    await page.goto(server.url);
    await page.waitForSelector('#gate:not([hidden])');
    await page.waitForTimeout(300);
    for (const id of ['#header', '#main', '#footer']) assert.equal(await page.locator(id).isHidden(), true, id);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pin-input');
    assert.ok(!seen.includes('/api/bootstrap') && !seen.includes('/api/search'), seen.join(' '));
    assert.ok(seen.includes('/api/ping'));
    await page.context().close();
  });

  test('a failed status request shows the application all the same', async () => {
    const page = await openPage(browser);
    await page.route('**/api/share', (route) => route.abort());
    await page.goto(server.url);
    await ready(page);
    assert.equal(await page.locator('#gate').isHidden(), true);
    assert.ok(await page.locator('#results .row').count() > 0);
    await page.context().close();
  });
});

describe('sidebar', () => {
  test('scopes, projects and tags render with counts, indents and toggles', async () => {
    const page = await openPage(browser, server.url);
    await ready(page);
    const boot = (await apiJSON(server, 'GET', '/api/bootstrap')).body;
    const scopes = await page.locator('#scopes .item').allTextContents();
    assert.deepEqual(scopes, [`All commands${boot.counts.commands}`, `Favorites${boot.counts.favorites}`, 'Ungrouped', `Trash${boot.counts.trash}`]);
    assert.equal(await page.locator('#scopes [aria-current="true"]').textContent(), `All commands${boot.counts.commands}`);
    const groups = page.locator('#groups [data-group]');
    assert.equal(await groups.count(), boot.groups.length);
    for (let i = 0; i < boot.groups.length; i++) {
      const g = boot.groups[i];
      assert.equal(await groups.nth(i).getAttribute('title'), g.pathNames);
      assert.equal(await groups.nth(i).evaluate((b) => b.style.paddingLeft), `${14 + 14 * Math.min(g.depth, 4)}px`);
    }
    assert.equal(await page.locator('#tags .tagpill').count(), boot.tags.length);
    await page.context().close();
  });

  test('clicks change the scope, the project filter, the tag list and the favourites chip', async () => {
    const page = await openPage(browser, server.url);
    await ready(page);
    const filters = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/search')) filters.push(JSON.parse(r.postData()));
    });
    const next = async (action) => {
      const n = filters.length;
      await action();
      await page.waitForFunction(() => true);
      while (filters.length === n) await page.waitForTimeout(10);
      return filters[filters.length - 1];
    };

    let f = await next(() => page.click('#scopes [data-scope="favorites"]'));
    assert.equal(f.favoritesOnly, true);
    assert.equal(await page.getAttribute('#chip-fav', 'aria-pressed'), 'true');
    f = await next(() => page.click('#scopes [data-scope="all"]'));
    assert.equal(f.favoritesOnly, false);
    assert.equal(await page.getAttribute('#chip-fav', 'aria-pressed'), 'false');

    const g = page.locator('#groups [data-group]').nth(1);
    const gid = Number(await g.getAttribute('data-group'));
    f = await next(() => g.click());
    assert.equal(f.groupScope, 'inGroup');
    assert.equal(f.groupId, gid);
    assert.equal(f.includeSubgroups, true);
    assert.equal(await page.locator('#groups [data-group]').nth(1).getAttribute('aria-current'), 'true');
    assert.equal(await page.locator('#scopes [aria-current="true"]').count(), 0);

    f = await next(() => page.click('#scopes [data-scope="ungrouped"]'));
    assert.equal(f.groupScope, 'ungrouped');
    assert.equal(f.groupId, 0);

    const t1 = page.locator('#tags .tagpill').nth(2);
    const t2 = page.locator('#tags .tagpill').nth(0);
    const id1 = Number(await t1.getAttribute('data-tag'));
    const id2 = Number(await t2.getAttribute('data-tag'));
    f = await next(() => t1.click());
    f = await next(() => page.locator('#tags .tagpill').nth(0).click());
    assert.deepEqual(f.tagIds, [id1, id2], 'in the order they were switched on');
    assert.equal(f.tagMode, 'or');
    f = await next(() => page.locator('#tags .tagpill').nth(2).click());
    assert.deepEqual(f.tagIds, [id2]);
    assert.equal(await page.locator('#tags .tagpill').nth(0).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('#tags .tagpill').nth(2).getAttribute('aria-pressed'), 'false');
    await page.context().close();
  });
});

describe('resizable projects panel', () => {
  const cases = [
    {stored: '100', width: 1440, want: 150},
    {stored: '300', width: 1440, want: 300},
    {stored: '300', width: 760, want: 300},
    {stored: '300', width: 700, want: 240},
    {stored: '900', width: 1200, want: 560},
    {stored: '900', width: 800, want: 340},
    {stored: '900', width: 650, want: 232},
    {stored: 'junk', width: 1440, want: 232},
  ];
  for (const c of cases) {
    test(`stored ${c.stored} in a ${c.width} px window is applied as ${c.want}`, async () => {
      const page = await openPage(browser, null, {viewport: {width: c.width, height: 900}});
      await page.addInitScript((v) => localStorage.setItem('quillbox.sidebarWidth', v), c.stored);
      await page.goto(server.url);
      await ready(page);
      assert.equal(await page.getAttribute('#gutter', 'aria-valuenow'), String(c.want));
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('main')).getPropertyValue('--side-w').trim()), `${c.want}px`);
      await page.context().close();
    });
  }

  test('a drag resizes continuously and stores once; keys and double-click store each time', async () => {
    const page = await openPage(browser);
    await page.addInitScript(() => {
      window.__writes = [];
      const orig = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) {
        window.__writes.push([k, v]);
        return orig.call(this, k, v);
      };
    });
    await page.goto(server.url);
    await ready(page);
    const box = await page.locator('#gutter').boundingBox();
    await page.mouse.move(box.x + 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(300, box.y + 200, {steps: 5});
    assert.equal(await page.getAttribute('#gutter', 'aria-valuenow'), '300');
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), true);
    await page.mouse.move(340, box.y + 200, {steps: 5});
    assert.equal(await page.getAttribute('#gutter', 'aria-valuenow'), '340');
    assert.deepEqual(await page.evaluate(() => window.__writes), [], 'nothing stored while dragging');
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => window.__writes), [['quillbox.sidebarWidth', '340']]);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), false);

    await page.focus('#gutter');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Shift+ArrowLeft');
    assert.equal(await page.getAttribute('#gutter', 'aria-valuenow'), String(340 - 16 - 48));
    await page.keyboard.press('Home');
    assert.equal(await page.getAttribute('#gutter', 'aria-valuenow'), '232');
    await page.keyboard.press('ArrowRight');
    await page.locator('#gutter').dblclick();
    const writes = await page.evaluate(() => window.__writes.map((w) => w[1]));
    // Each click of the double-click is a drag without movement and ends by
    // storing the unchanged width; the double-click itself then stores 232.
    assert.deepEqual(writes, ['340', '324', '276', '232', '248', '248', '248', '232']);
    assert.equal(await page.evaluate(() => localStorage.getItem('quillbox.sidebarWidth')), '232');
    await page.context().close();
  });
});

// A vault the size of a real one has thousands of tags and hundreds of
// projects; the narrow form must not stack them all above the search.
describe('one-column form with many projects and tags', () => {
  const PROJECTS = 60;
  const TAGS = 900;
  let big;
  before(async () => {
    const uuid = (kind, n) => `00000000-0000-4000-${kind}-${n.toString(16).padStart(12, '0')}`;
    const groups = Array.from({length: PROJECTS}, (_, i) => ({uuid: uuid('8000', i), parent_uuid: null, name: `project ${i}`, sort_order: i}));
    const commands = Array.from({length: TAGS}, (_, i) => ({
      uuid: uuid('9000', i), group_uuid: groups[i % PROJECTS].uuid, title: `Command ${i}`,
      command_text: `tool${i} --run`, description: '', shell: 'bash', platform: 'any', language_hint: 'bash', tags: [`tool${i}`],
    }));
    const file = path.join(tempDir(), 'big.json');
    fs.writeFileSync(file, JSON.stringify({format: 'quillbox.export', version: 1, exported_at: '2026-12-16T00:00:00Z', groups, tags: [], commands}));
    big = await startServer({seed: file});
  });
  after(async () => {
    await big?.stop();
  });
  // The big vault's page, with every tag in the sidebar.
  async function openBig(viewport) {
    const page = await openPage(browser, null, {viewport});
    await page.goto(big.url);
    await ready(page);
    await page.waitForFunction((n) => document.querySelectorAll('#tags .tagpill').length === n, TAGS);
    return page;
  }
  for (const [width, height] of [[800, 900], [390, 844]]) {
    test(`at ${width} x ${height} the page keeps to the window and the search box is in view`, async () => {
      const page = await openBig({width, height});
      const m = await page.evaluate(() => {
        const box = (id) => {
          const e = document.getElementById(id);
          return {height: e.getBoundingClientRect().height, scrolls: e.scrollHeight > e.clientHeight};
        };
        return {
          docWidth: document.documentElement.scrollWidth,
          searchTop: document.getElementById('q').getBoundingClientRect().top,
          groups: box('groups'),
          tags: box('tags'),
        };
      });
      assert.ok(m.docWidth <= width, `the page is ${m.docWidth} px wide in a ${width} px window`);
      assert.ok(m.searchTop < height, `the search box starts at ${m.searchTop} px`);
      for (const list of ['groups', 'tags']) {
        assert.ok(m[list].height <= 0.22 * height + 1, `${list}: ${m[list].height} px high`);
        assert.ok(m[list].scrolls, `${list} scrolls by itself`);
      }
      // The last tag is reachable in its box.
      const last = page.locator('#tags .tagpill').last();
      const id = await last.getAttribute('data-tag');
      await last.scrollIntoViewIfNeeded();
      await last.click();
      await page.waitForSelector(`#tags .tagpill[data-tag="${id}"][aria-pressed="true"]`);
      await page.context().close();
    });
  }
  test('the first Tab offers a way past every project and tag to the search box', async () => {
    const page = await openBig({width: 1440, height: 900});
    const skip = page.locator('#skip');
    assert.ok((await skip.boundingBox()).y < 0, 'out of sight before the keyboard reaches it');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'skip');
    const box = await skip.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 900, `in view when focused (y ${box.y})`);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    // Without it the search box lies behind every project and tag.
    const stops = await page.evaluate(() => {
      const q = document.getElementById('q');
      return [...document.querySelectorAll('button, [tabindex="0"], input, select, a[href]')]
        .filter((e) => !e.hidden && e.compareDocumentPosition(q) & Node.DOCUMENT_POSITION_FOLLOWING).length;
    });
    assert.ok(stops > 900, `${stops} stops before the search box`);
    await page.context().close();
  });
});

describe('keyboard shortcuts', () => {
  test('"/", arrows, j/k and Enter move between the search box, the hits and the detail', async () => {
    const page = await openPage(browser, server.url);
    await ready(page);
    const views = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/usage')) views.push(r.url());
    });
    const ids = (await page.locator('#results .row').evaluateAll((rs) => rs.map((r) => Number(r.dataset.id))));
    const selected = () => page.evaluate(() => {
      const r = document.querySelector('#results .row[aria-current="true"]');
      return r ? Number(r.dataset.id) : null;
    });

    await page.fill('#q', 'abc');
    await page.locator('#detail').click();
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    assert.deepEqual(await page.evaluate(() => {
      const q = document.getElementById('q');
      return [q.selectionStart, q.selectionEnd];
    }), [0, 3], 'its text is selected');
    await page.keyboard.press('End');
    await page.keyboard.press('/');
    assert.equal(await page.inputValue('#q'), 'abc/', 'inside the search box the slash is typed');
    await page.fill('#q', '');
    await page.waitForTimeout(250);
    const fresh = await page.locator('#results .row').evaluateAll((rs) => rs.map((r) => Number(r.dataset.id)));
    assert.deepEqual(fresh, ids);

    await page.focus('#q');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selected(), ids[0], 'ArrowDown with nothing selected takes the first hit');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q', 'the caret stays in the search box');
    await page.keyboard.press('ArrowUp');
    assert.equal(await selected(), ids[0], 'ArrowUp on the first keeps it');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('j');
    await page.keyboard.press('j');
    assert.equal(await selected(), ids[2]);
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.getAttribute('aria-activedescendant')]),
      ['hits', 'hit-' + ids[2]], 'the list takes the focus, on the highlighted row');
    await page.keyboard.press('k');
    assert.equal(await selected(), ids[1]);
    await page.focus('#q');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('detail').contains(document.activeElement));
    assert.equal(await selected(), ids[1], 'Enter opens the highlighted hit, not the first');
    await page.waitForTimeout(300);
    assert.equal(views.length, 5, 'every selection records one view; Enter on the one on show adds none');
    await page.context().close();
  });

  test('shortcuts do nothing while a dialog is open', async () => {
    const page = await openPage(browser, server.url);
    await ready(page);
    await page.locator('#detail').click();
    await page.keyboard.press('n');
    await page.waitForSelector('.backdrop');
    assert.match(await page.locator('.dialog h2').textContent(), /New command/);
    await page.locator('.dialog h2').click();
    for (const k of ['n', 'ArrowDown', 'j', '/']) await page.keyboard.press(k);
    assert.equal(await page.locator('.backdrop').count(), 1);
    assert.equal(await page.locator('#results .row[aria-current="true"]').count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.backdrop').count(), 0);
    await page.context().close();
  });
});

describe('keyboard alone', () => {
  test('find a command, reach its actions, open the editor, stay inside it, and come back', async () => {
    const page = await openPage(browser, server.url);
    await ready(page);
    await page.keyboard.press('/');
    await page.keyboard.type('a');
    await page.waitForTimeout(300);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#cmdtext');
    const active = () => page.evaluate(() => {
      const a = document.activeElement;
      return a.id || a.dataset.act || a.tagName;
    });
    let steps = 0;
    while ((await active()) !== 'edit' && steps++ < 250) await page.keyboard.press('Tab');
    assert.equal(await active(), 'edit', 'Tab reaches the detail actions');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.backdrop');
    assert.equal(await active(), 'e-title');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await active(), 'e-save', 'Shift-Tab from the first field wraps to the last button');
    await page.keyboard.press('Tab');
    assert.equal(await active(), 'e-title', 'Tab from the last button wraps to the first field');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.equal(await active(), 'edit', 'the focus returns to where the dialog was opened');
    await page.context().close();
  });
});

describe('accessibility', () => {
  async function axe(page) {
    await page.addScriptTag({path: AXE});
    const r = await page.evaluate(async () => window.axe.run(document, {resultTypes: ['violations']}));
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
  }
  for (const width of [1440, 800]) {
    test(`no serious or critical axe findings at ${width} px: main screen, editor, export, share, document, gate`, async () => {
      const page = await openPage(browser, null, {viewport: {width, height: 900}});
      await page.goto(server.url);
      await ready(page);
      await page.locator('#results .row').first().click();
      await page.waitForSelector('#cmdtext');
      assert.deepEqual(await axe(page), []);
      for (const [open, name] of [['#btn-new', 'editor'], ['#btn-export', 'export'], ['#btn-share', 'share'], ['#footer [data-doc="safety"]', 'document']]) {
        await page.click(open);
        await page.waitForSelector('.backdrop .dialog');
        await page.waitForTimeout(150);
        assert.deepEqual(await axe(page), [], name);
        await page.keyboard.press('Escape');
        await page.waitForSelector('.backdrop', {state: 'detached'});
      }
      await page.route('**/api/share', (route) => route.fulfill({
        status: 200, contentType: 'application/json',
        body: JSON.stringify({host: false, authed: false, sharing: true, available: true, locked: false}),
      }));
      await page.reload();
      await page.waitForSelector('#gate:not([hidden])');
      assert.deepEqual(await axe(page), [], 'gate');
      await page.context().close();
    });
  }
});
