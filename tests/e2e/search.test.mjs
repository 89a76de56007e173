// Searching, the result rows and status line, the trash view and the detail
// pane, including placeholder highlighting and the escaping of data.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import path from 'node:path';
import {apiJSON, createCommand, fixtures, launch, openPage, ready, startServer} from './lib.mjs';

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

async function fresh(contextOpts) {
  const page = await openPage(browser, null, contextOpts);
  await page.goto(server.url);
  await ready(page);
  return page;
}

const rowTitles = (page) => page.locator('#results .row .t').allTextContents();

describe('running searches', () => {
  test('three quick keystrokes send one search, with the filter as typed', async () => {
    const page = await fresh();
    const bodies = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/search')) bodies.push({url: r.url(), body: JSON.parse(r.postData())});
    });
    // The keystrokes are made inside the page, 10 ms apart, so that a busy
    // test machine cannot stretch the gaps past the debounce.
    const sentAfter = await page.evaluate(async () => {
      const q = document.getElementById('q');
      q.focus();
      let last = 0;
      for (const ch of ' ab') {
        q.value += ch;
        q.dispatchEvent(new InputEvent('input', {bubbles: true, data: ch, inputType: 'insertText'}));
        last = performance.now();
        await new Promise((r) => setTimeout(r, 10));
      }
      const sent = await new Promise((resolve) => {
        new PerformanceObserver((list, obs) => {
          const e = list.getEntries().find((x) => x.name.includes('/api/search'));
          if (e) {
            obs.disconnect();
            resolve(e.startTime);
          }
        }).observe({type: 'resource'});
      });
      return sent - last;
    });
    await page.waitForTimeout(300);
    assert.ok(sentAfter >= 85, `sent ${sentAfter} ms after the last keystroke`);
    assert.equal(bodies.length, 1);
    assert.deepEqual(bodies[0].body, {
      query: ' ab', tagIds: [], tagMode: 'or', groupScope: 'all', groupId: 0, includeSubgroups: true,
      shells: [], favoritesOnly: false, danger: 'any', sort: 'relevance', limit: 100,
    });
    assert.match(bodies[0].url, /\/api\/search\?seq=\d+$/);
    await page.selectOption('#sort', 'alphabetical');
    await page.selectOption('#shell', 'bash');
    await page.click('#chip-danger');
    await page.waitForTimeout(200);
    assert.equal(bodies.length, 4, 'selectors and chips search at once');
    const last = bodies[3].body;
    assert.deepEqual([last.sort, last.shells, last.danger], ['alphabetical', ['bash'], 'dangerousOnly']);
    assert.equal(await page.getAttribute('#chip-danger', 'aria-pressed'), 'true');
    assert.deepEqual(await page.locator('#sort option').evaluateAll((os) => os.map((o) => [o.value, o.textContent])), [
      ['relevance', 'relevance'], ['recent', 'recent'], ['frequent', 'frequent'],
      ['alphabetical', 'a-z'], ['created', 'created'], ['updated', 'updated']]);
    await page.context().close();
  });

  test('a reply that arrives after a newer one is dropped', async () => {
    await createCommand(server, {title: 'Stale probe older', commandText: 'staleolder --x'});
    await createCommand(server, {title: 'Stale probe newer', commandText: 'stalenewer --y'});
    const page = await fresh();
    let releaseFirst;
    const held = new Promise((r) => { releaseFirst = r; });
    let first = true;
    await page.route('**/api/search*', async (route) => {
      if (first) {
        first = false;
        await held;
      }
      await route.continue();
    });
    await page.fill('#q', 'staleolder');
    await page.waitForTimeout(200);
    await page.fill('#q', 'stalenewer');
    await page.waitForFunction(() => document.querySelector('#results .row .c')?.textContent.startsWith('stalenewer'));
    const drawn = await rowTitles(page);
    releaseFirst();
    await page.waitForTimeout(400);
    assert.deepEqual(await rowTitles(page), drawn, 'the older reply did not replace the list');
    assert.ok(drawn.includes('Stale probe newer') && !drawn.includes('Stale probe older'), drawn.join('|'));
    await page.context().close();
  });

  test('a failed search shows the server message and leaves the list', async () => {
    const page = await fresh();
    const before = await rowTitles(page);
    await page.route('**/api/search*', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: '{"error":"index on fire"}'}));
    await page.fill('#q', 'zzz');
    await page.waitForSelector('.toast');
    assert.equal(await page.locator('.toast').textContent(), 'index on fire');
    assert.deepEqual(await rowTitles(page), before);
    await page.unroute('**/api/search*');
    await page.route('**/api/search*', (route) => route.fulfill({status: 502, body: 'not json'}));
    await page.fill('#q', 'zzzz');
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'HTTP 502');
    assert.equal(await page.locator('.toast').count(), 1, 'a second toast replaces the first');
    await page.context().close();
  });
});

describe('rows and status line', () => {
  test('status texts for many, one, none, timing and the fuzzy fallback', async () => {
    const page = await fresh();
    await page.route('**/api/search*', async (route) => {
      const body = JSON.parse(route.request().postData());
      const res = await route.fetch();
      const json = await res.json();
      if (body.query === 'fake') {
        json.hits = Array.from({length: 12}, (_, i) => ({command: {id: 1000 + i, title: 't' + i, commandText: 'x'}, tagNames: []}));
        json.elapsedMicros = 840;
        json.usedFallback = true;
      }
      await route.fulfill({response: res, json});
    });
    const stat = () => page.locator('#stat').textContent();
    await page.fill('#q', 'fake');
    await page.waitForFunction(() => document.getElementById('stat').textContent.startsWith('12 '));
    assert.equal(await stat(), '12 results  0.8ms  (fuzzy)');
    await page.fill('#q', 'qqqqxxxxzzzz');
    await page.waitForFunction(() => document.getElementById('stat').textContent.startsWith('0 '));
    assert.equal(await stat(), '0 results');
    assert.equal(await page.locator('#results').textContent(), 'Nothing matched.');
    const c = await createCommand(server, {title: 'Singular wombat entry', commandText: 'wombat --one'});
    await page.fill('#q', 'wombat');
    await page.waitForFunction(() => document.getElementById('stat').textContent.startsWith('1 '));
    assert.match(await stat(), /^1 result  \d+\.\dms$/);
    await apiJSON(server, 'DELETE', `/api/commands/${c.id}`);
    await page.context().close();
  });

  test('a row shows title, marks, the first line and group and tags', async () => {
    const c = await createCommand(server, {
      title: 'Row layout probe', commandText: 'first-line --x\nsecond line', isDangerous: true, tags: ['alpha', 'beta'],
    });
    await apiJSON(server, 'POST', `/api/commands/${c.id}/favorite`, {on: true});
    const g = (await apiJSON(server, 'POST', '/api/groups', {name: 'rowproj', parentId: null})).body;
    await apiJSON(server, 'PUT', `/api/commands/${c.id}`, {title: c.title, commandText: c.commandText, isDangerous: true, groupId: g.id, tags: ['alpha', 'beta'], shell: 'any', platform: 'any'});
    const page = await fresh();
    await page.fill('#q', 'Row layout probe');
    const row = page.locator(`#results .row[data-id="${c.id}"]`);
    await row.waitFor();
    assert.equal(await row.locator('.t').textContent(), 'Row layout probe*!');
    assert.equal(await row.locator('.fav').textContent(), '*');
    assert.equal(await row.locator('.dng').textContent(), '!');
    assert.equal(await row.locator('.c').textContent(), 'first-line --x');
    assert.equal(await row.locator('.m').textContent(), 'rowproj  \u00b7  alpha beta');
    await page.context().close();
  });

  test('a list redrawn over an earlier one shows only the new reply, marks and current row included', async () => {
    const page = await fresh();
    // Replies made up here, so each redraw changes marks, third lines and
    // the row count over the one before: more rows, fewer, none, then more.
    const hit = (id, o = {}) => ({
      command: {id, title: o.title ?? 'title ' + id, commandText: o.text ?? `cmd-${id} --x\nsecond`,
        isFavorite: !!o.fav, isDangerous: !!o.dng},
      groupName: o.group ?? '', tagNames: o.tags ?? [],
    });
    const lists = {
      many: Array.from({length: 23}, (_, i) => hit(9000 + i, {fav: i % 3 === 0, dng: i % 4 === 0, group: i % 2 ? 'proj' : '', tags: i % 5 ? ['t' + i] : []})),
      few: [9005, 9001, 9007, 9002, 9100, 9101, 9102].map((id, i) => hit(id, {title: 'few ' + id, fav: i % 2 === 1, dng: i === 2, tags: i < 3 ? [] : ['x', 'y']})),
      markup: Array.from({length: 12}, (_, i) => hit(9200 + i, {title: `<b>b${i}</b>`, text: `<img src=x onerror="window.__xss=${i}">`, group: '<i>g</i>'})),
      none: [],
    };
    let current = 'many';
    await page.route('**/api/search*', (route) => route.fulfill({json: {
      seq: Number(new URL(route.request().url()).searchParams.get('seq')), hits: lists[current], elapsedMicros: 10}}));
    const shown = () => page.evaluate(() => ({
      sets: [...document.querySelectorAll('#results .rowset')].map((s) => s.children.length),
      rows: [...document.querySelectorAll('#results .row')].map((r) => ({
        id: Number(r.dataset.id), cur: r.getAttribute('aria-current') === 'true', t: r.querySelector('.t').textContent,
        marks: [...r.querySelectorAll('.t > span')].map((m) => m.className + ':' + m.textContent).join(' '),
        c: r.querySelector('.c').textContent, m: r.querySelector('.m')?.textContent ?? null,
        breaks: r.querySelectorAll('br').length,
      })),
    }));
    const expected = (hits, selected) => ({
      sets: hits.length ? Array.from({length: Math.ceil(hits.length / 10)}, (_, i) => Math.min(10, hits.length - 10 * i)) : [],
      rows: hits.map((h) => {
        const c = h.command;
        const meta = [h.groupName, h.tagNames.join(' ')].filter((x) => x).join('  \u00b7  ');
        return {
          id: c.id, cur: c.id === selected, t: c.title + (c.isFavorite ? '*' : '') + (c.isDangerous ? '!' : ''),
          marks: [c.isFavorite ? 'fav:*' : '', c.isDangerous ? 'dng:!' : ''].filter((x) => x).join(' '),
          c: c.commandText.split('\n')[0], m: meta || null, breaks: meta ? 2 : 1,
        };
      }),
    });
    let n = 0;
    const show = async (name, selected = null) => {
      current = name;
      await page.fill('#q', 'redraw ' + n++);
      await page.waitForFunction((want) => document.getElementById('stat').textContent.startsWith(want + ' result'), lists[name].length);
      assert.deepEqual(await shown(), expected(lists[name], selected), name);
    };
    await show('many');
    await page.locator('#results .row[data-id="9007"]').click();
    await show('few', 9007);
    await show('markup');
    assert.equal(await page.locator('#results img, #results b, #results i').count(), 0);
    await show('none');
    assert.equal(await page.locator('#results').textContent(), 'Nothing matched.');
    await show('many', 9007);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('trash and detail pane', () => {
  test('the trash view lists the whole trash whatever the query, with Copy and Restore only', async () => {
    const a = await createCommand(server, {title: 'Trash probe one', commandText: 'rm -rf /tmp/one'});
    const b = await createCommand(server, {title: 'Trash probe two', commandText: 'rm -rf /tmp/two'});
    const trash0 = (await apiJSON(server, 'GET', '/api/trash')).body.length;
    const page = await fresh();
    await page.fill('#q', 'Trash probe two');
    await page.locator(`#results .row[data-id="${b.id}"]`).click();
    await page.waitForSelector('#cmdtext');
    await page.click('#detail [data-act="delete"]');
    await page.waitForFunction(() => document.querySelector('.toast')?.firstChild?.textContent === 'moved to trash');
    await page.waitForSelector(`#results .row[data-id="${b.id}"]`, {state: 'detached'});
    assert.notEqual(await page.locator('#detail h2').textContent().catch(() => ''), 'Trash probe two');
    await apiJSON(server, 'DELETE', `/api/commands/${a.id}`);
    await page.click('#scopes [data-scope="trash"]');
    await page.waitForFunction((n) => document.getElementById('stat').textContent === `${n} in trash`, trash0 + 2);
    await page.fill('#q', 'nothing like this at all');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#stat').textContent(), `${trash0 + 2} in trash`);
    // The third line of a trash row is when it was deleted.
    const today = await page.evaluate(() => new Date().toLocaleDateString());
    assert.deepEqual(new Set(await page.locator('#results .row .m').allTextContents()), new Set(['deleted ' + today]));
    await page.locator(`#results .row[data-id="${a.id}"]`).click();
    await page.waitForSelector('#cmdtext');
    assert.deepEqual(await page.locator('#detail .actions button').allTextContents(), ['Copy', 'Restore']);
    await page.click('#detail [data-act="restore"]');
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'restored');
    await page.waitForFunction((n) => document.getElementById('stat').textContent === `${n} in trash`, trash0 + 1);
    await apiJSON(server, 'POST', `/api/commands/${b.id}/restore`, {});
    await page.context().close();
  });

  test('detail: path line, danger box, sections, statistics and a view per selection', async () => {
    const c = await createCommand(server, {
      title: 'Detail probe', commandText: 'shred {file}', isDangerous: true, dangerNote: '',
      description: 'Overwrites.', notes: 'Line one\nLine two', shell: 'zsh', platform: 'any', tags: ['disk', 'wipe'],
    });
    const page = await fresh();
    const usage = [];
    page.on('request', (r) => {
      if (r.url().endsWith(`/api/commands/${c.id}/usage`)) usage.push(JSON.parse(r.postData()));
    });
    assert.equal((await page.locator('#detail').textContent()).trim(), 'Select a command.');
    await page.fill('#q', 'Detail probe');
    await page.locator(`#results .row[data-id="${c.id}"]`).click();
    await page.waitForSelector('#cmdtext');
    assert.equal(await page.locator('#detail h2').textContent(), 'Detail probe');
    assert.equal(await page.locator('#detail .path').textContent(), 'disk  wipe   \u00b7   zsh', 'no platform when it is any');
    assert.deepEqual(await page.locator('#detail .actions').first().locator('button').allTextContents(), ['Copy', 'Favorite', 'Edit', 'Delete', 'Why this result?']);
    assert.match(await page.locator('.dangerbox').textContent(), /^Marked destructive\. No note was written for this marker\./);
    assert.deepEqual(await page.locator('#detail .section h3').allTextContents(), ['What it does', 'Notes']);
    assert.equal(await page.locator('#detail .section .pre').nth(1).textContent(), 'Line one\nLine two');
    assert.equal(await page.locator('#detail .stats').textContent(), 'used 0copied 0never used');
    await page.waitForTimeout(200);
    assert.deepEqual(usage, [{type: 'view'}]);
    await page.click('#detail [data-act="fav"]');
    await page.waitForFunction(() => document.querySelector('#detail [data-act="fav"]')?.textContent === 'Unfavorite');
    await page.waitForTimeout(200);
    assert.equal(usage.length, 2, 're-selecting after the favourite records another view');
    assert.match(await page.locator('#detail .stats').textContent(), /^used 1copied 0last /);
    await apiJSON(server, 'PUT', `/api/commands/${c.id}`, {title: 'Detail probe', commandText: 'shred {file}', platform: 'linux', shell: 'zsh', tags: ['disk']});
    await page.locator(`#results .row[data-id="${c.id}"]`).click();
    await page.waitForFunction(() => document.querySelector('#detail .path')?.textContent.endsWith('linux'));
    assert.equal(await page.locator('.dangerbox').count(), 0);
    await page.context().close();
  });

  test('placeholders are highlighted at their byte offsets after multi-byte text', async () => {
    const c = await createCommand(server, {title: 'Highlight probe', commandText: 'échø 日本語 {host} — ünï {port:number=22} 🙂 {host}'});
    const page = await fresh();
    await page.fill('#q', 'Highlight probe');
    await page.locator(`#results .row[data-id="${c.id}"]`).click();
    await page.waitForSelector('#cmdtext');
    assert.deepEqual(await page.locator('#cmdtext .ph').allTextContents(), ['{host}', '{port:number=22}', '{host}']);
    assert.equal(await page.locator('#cmdtext').textContent(), 'échø 日本語 {host} — ünï {port:number=22} 🙂 {host}');

    // Overlapping and repeated starts, as a server could send them: the later
    // overlapping span is skipped and no text is duplicated.
    await page.route(`**/api/commands/${c.id}`, async (route) => {
      const res = await route.fetch();
      const d = await res.json();
      d.command.commandText = 'ab {x} cd';
      d.parsed = [{name: 'x', type: 'text', spans: [{start: 3, end: 6}]}, {name: 'y', type: 'text', spans: [{start: 3, end: 5}, {start: 4, end: 9}]}];
      await route.fulfill({response: res, json: d});
    });
    await page.locator(`#results .row[data-id="${c.id}"]`).click();
    await page.waitForFunction(() => document.getElementById('cmdtext')?.textContent === 'ab {x} cd');
    assert.deepEqual(await page.locator('#cmdtext .ph').allTextContents(), ['{x}']);
    await page.context().close();
  });
});

describe('escaping', () => {
  test('markup and script in every field of the data stay text', async () => {
    const evil = '<img src=x onerror="window.__xss=1"><script>window.__xss=2</script>';
    const g = (await apiJSON(server, 'POST', '/api/groups', {name: 'P ' + evil, parentId: null})).body;
    const c = await createCommand(server, {
      title: 'Evil ' + evil, commandText: `echo "${evil}" {h"ost} & {name} <b>bold</b>`,
      description: '<svg onload="window.__xss=3">', notes: '</pre><iframe src="javascript:window.__xss=4">',
      dangerNote: '<u>u</u>', isDangerous: true, groupId: g.id, tags: ['<i>t</i>', 'a"b'],
    });
    const page = await fresh();
    await page.fill('#q', 'Evil');
    const row = page.locator(`#results .row[data-id="${c.id}"]`);
    await row.waitFor();
    await row.click();
    await page.waitForSelector('#cmdtext');
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    for (const sel of ['img', 'script', 'svg', 'iframe', 'b', 'u', 'i']) {
      assert.equal(await page.locator(`#sidebar ${sel}, #results ${sel}, #detail ${sel}`).count(), 0, sel);
    }
    assert.equal(await row.locator('.t').textContent(), 'Evil ' + evil + '!');
    assert.equal(await page.locator('#detail h2').textContent(), 'Evil ' + evil);
    assert.equal(await page.locator('#cmdtext').textContent(), `echo "${evil}" {h"ost} & {name} <b>bold</b>`);
    assert.equal(await page.locator('#groups [data-group="' + g.id + '"]').textContent(), 'P ' + evil);
    assert.ok((await page.locator('#tags').textContent()).includes('<i>t</i>'));
    assert.ok((await page.locator('#detail .path').textContent()).includes('<i>t</i>  a"b'));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
