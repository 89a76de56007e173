// Page speed in a real browser over a large vault: navigation to the first
// results drawn, and keystroke to list redrawn with the debounce taken out.
// Uses ../shared/corpus/tldr-portable.json when present, else the test fixture.
//
// "Inserted" is the moment the rows are in the document; "painted" is the end
// of the rendering step (style, layout, paint) of the frame that shows them.
// For the redraw, the wait for that frame's start (the display's tick) is not
// work and is left out: the figure is the main thread's time from the reply
// to the rows on screen.
//
// QB_PAGE_TRACE=1 (or a file to keep the trace in) adds one pass over the
// queries under chromium's trace and prints, per query, the renderer main
// thread's CPU time (not wall time, so a busy machine stretches it far
// less) from the keystroke's search to the list painted, split into script,
// style, layout, paint and commit.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fixtures, launch, openPage, shared, startServer} from '../tests/e2e/lib.mjs';

const full = path.join(shared, 'corpus', 'tldr-portable.json');
const seed = fs.existsSync(full) ? full : path.join(fixtures, 'small-corpus.json');
console.log(`page benchmark over ${seed === full ? 'the full corpus' : 'the small test fixture (full corpus not found)'}: ${seed}`);

const LOADS = Number(process.env.QB_PAGE_LOADS) || 12;
const ROUNDS = Number(process.env.QB_PAGE_ROUNDS) || 2;
const QUERIES = [
  'git', 'git commit', 'tar', 'tar extract', 'docker', 'docker run', 'ssh', 'ssh key', 'find', 'find large files',
  'curl', 'curl post json', 'ffmpeg', 'ffmpeg audio', 'kill', 'kill process', 'grep', 'grep recursive', 'sed',
  'awk', 'rsync', 'systemctl', 'systemctl restart', 'npm', 'npm install', 'python', 'pip', 'kubectl', 'kubectl logs',
  'zip', 'unzip', 'chmod', 'chown', 'ls', 'cp', 'mv', 'rm', 'du', 'df', 'ps', 'top', 'nginx', 'postgres', 'openssl',
];
// Queries whose first hits on the full corpus mostly hold placeholders.
const ENTER_QUERIES = ['tar extract', 'ssh key', 'curl post json', 'ffmpeg audio', 'kill process', 'grep recursive',
  'rsync', 'systemctl restart', 'docker run', 'git commit', 'openssl', 'find large files', 'chmod', 'kubectl logs'];
const FIRST_MARK = 'qb-bench-first';

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, n=${s.length}`;
}

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

// Runs inside the page before its own script. The times are handed out by a
// console message: waiting for them with anything that injects script into
// the page would put that script's compile time on the page's main thread in
// the middle of the start-up being measured.
function watchFirstRows(mark) {
  new MutationObserver((_, obs) => {
    if (!document.querySelector('#results .row')) return;
    obs.disconnect();
    const inserted = performance.now();
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        const nav = performance.getEntriesByType('navigation')[0];
        const api = {};
        for (const e of performance.getEntriesByType('resource')) {
          const name = new URL(e.name).pathname.replace('/api/', '');
          if (!(name in api)) api[name] = [Math.round(e.startTime), Math.round(e.responseEnd)];
        }
        console.debug(mark, JSON.stringify({
          inserted, painted: performance.now(), script: nav ? nav.domInteractive : 0, api,
        }));
      };
      ch.port2.postMessage(0);
    });
  }).observe(document, {childList: true, subtree: true});
}

// Main-thread CPU per query from a chromium trace. Each query is bracketed
// by the user-timing marks qs<i> and qe<i>. Of its tasks, the debounce
// timer's builds and sends the request; the last that lays out or paints is
// the frame that shows the list (split into the rendering steps below,
// script being what remains); the rest, other than earlier frames that drew
// the typed text, take in the reply, decode it and write the rows. `total`
// counts every task.
const PHASES = {style: ['UpdateLayoutTree'], layout: ['Layout'], paint: ['PrePaint', 'Paint', 'Layerize'], commit: ['Commit']};
function tracePhases(trace) {
  const evs = trace.traceEvents;
  const marks = evs.filter((e) => e.ph !== 'e' && /^q[se]\d+$/.test(e.name) && String(e.cat).includes('blink.user_timing'));
  const at = {};
  for (const m of marks) if (!(m.name in at)) at[m.name] = m.ts;
  const pid = marks[0].pid;
  const main = evs.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === pid && e.args.name === 'CrRendererMain').tid;
  const xs = [];
  const open = [];
  for (const e of evs) {
    if (e.pid !== pid || e.tid !== main) continue;
    if (e.ph === 'X') xs.push({name: e.name, ts: e.ts, end: e.ts + (e.dur || 0), cpu: e.tdur ?? e.dur ?? 0});
    else if (e.ph === 'B') open.push(e);
    else if (e.ph === 'E' && open.length) {
      const b = open.pop();
      xs.push({name: b.name, ts: b.ts, end: e.ts, cpu: e.tts !== undefined && b.tts !== undefined ? e.tts - b.tts : e.ts - b.ts});
    }
  }
  xs.sort((a, b) => a.ts - b.ts || b.end - a.end);
  const stack = [];
  for (const x of xs) {
    while (stack.length && stack[stack.length - 1].end <= x.ts) stack.pop();
    x.top = stack.length === 0;
    x.inside = stack.map((y) => y.name);
    stack.push(x);
  }
  const rendering = new Set(Object.values(PHASES).flat());
  for (let j = 0; j < xs.length; j++) {
    const x = xs[j];
    x.task = x.top ? x : xs[j - 1].task;
    if (x.name === 'TimerFire') x.task.kind = 'send';
    else if (rendering.has(x.name) && !x.task.kind) x.task.kind = 'frame';
  }
  const rows = [];
  for (let i = 0; at['qs' + i] !== undefined && at['qe' + i] !== undefined; i++) {
    const inWindow = xs.filter((x) => x.ts >= at['qs' + i] && x.ts < at['qe' + i]);
    // The last frame shows the list; earlier ones drew the typed text.
    const frames = inWindow.filter((x) => x.top && x.kind === 'frame');
    const shown = frames[frames.length - 1];
    const row = {total: 0, send: 0, reply: 0, frame: 0, frameScript: 0, style: 0, layout: 0, paint: 0, commit: 0};
    for (const x of inWindow) {
      const ms = x.cpu / 1000;
      if (x.top) {
        row.total += ms;
        if (x === shown) row.frame += ms;
        else if (x.kind === 'send') row.send += ms;
        else if (x.kind !== 'frame') row.reply += ms;
      }
      if (x.task !== shown) continue;
      for (const [k, names] of Object.entries(PHASES)) {
        if (names.includes(x.name) && !x.inside.some((n) => names.includes(n))) row[k] += ms;
      }
    }
    row.frameScript = row.frame - row.style - row.layout - row.paint - row.commit;
    rows.push(row);
  }
  return rows;
}

// Installed once in the measuring page, so that the callbacks that take the
// times are compiled before the first query: a callback made fresh for each
// query costs about a millisecond of compiling inside the very frame it times.
function installTimer() {
  const results = document.getElementById('results');
  const stat = document.getElementById('stat');
  const ch = new MessageChannel();
  let pending = null;
  let inserted = 0;
  let frameStart = 0;
  ch.port1.onmessage = () => {
    const done = pending;
    pending = null;
    done({inserted, frameStart, painted: performance.now()});
  };
  const afterFrame = (t) => {
    frameStart = t;
    ch.port2.postMessage(0);
  };
  // The list may be rewritten in place, so any change under it counts; the
  // status line changes with every reply, so a list that came back the same
  // is noticed too.
  const obs = new MutationObserver(() => {
    obs.disconnect();
    inserted = performance.now();
    requestAnimationFrame(afterFrame);
  });
  window.qbTimeQuery = (query, mark) => {
    performance.clearResourceTimings();
    const drawn = new Promise((resolve) => {
      pending = resolve;
    });
    obs.observe(results, {childList: true, subtree: true, characterData: true, attributes: true});
    obs.observe(stat, {childList: true, subtree: true, characterData: true});
    const input = document.getElementById('q');
    input.value = query;
    if (mark !== null) performance.mark('qs' + mark);
    input.dispatchEvent(new Event('input', {bubbles: true}));
    return drawn.then((t) => {
      if (mark !== null) performance.mark('qe' + mark);
      const entry = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/search')).pop();
      // The frame may have started before the rows went in (its callbacks
      // run first); then nothing was waited for.
      const frameWork = t.painted - Math.max(t.frameStart, t.inserted);
      return {
        total: t.inserted - entry.startTime,
        wall: t.painted - entry.startTime,
        parseDraw: t.inserted - entry.responseEnd,
        onScreen: t.inserted - entry.responseEnd + frameWork,
        rows: results.querySelectorAll('.row').length,
      };
    });
  };
}

// Installed once in the measuring page: Enter pressed in the search box,
// timed from its keydown (the first listener to see it) to the selected
// command's detail drawn and to the focus arriving in that detail (its first
// placeholder field, or its first action when it has none). A page that
// leaves the focus in the search box reports no focus time.
function installEnterTimer() {
  let t0 = 0;
  let done = null;
  let drawn = 0;
  let focused = 0;
  const detail = document.getElementById('detail');
  const finish = () => {
    const d = done;
    done = null;
    d({drawn: drawn ? drawn - t0 : null, focused: focused ? focused - t0 : null,
      field: document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.name !== undefined : false});
  };
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && done) t0 = performance.now();
  }, true);
  new MutationObserver(() => {
    if (done && t0 && !drawn) {
      drawn = performance.now();
      // Some pages move the focus right after drawing; give them a moment.
      setTimeout(() => { if (done) finish(); }, 300);
    }
  }).observe(detail, {childList: true});
  document.addEventListener('focusin', (e) => {
    if (done && t0 && !focused && detail.contains(e.target)) {
      focused = performance.now();
      // Drawn and focused in one task: the mutation record comes after.
      if (!drawn) drawn = focused;
      finish();
    }
  });
  // Armed by one call and awaited by another, so that the key press cannot
  // overtake the arming.
  let result = null;
  window.qbArmEnter = () => {
    t0 = 0;
    drawn = 0;
    focused = 0;
    result = new Promise((resolve) => {
      done = resolve;
      setTimeout(() => { if (done === resolve) finish(); }, 5000);
    });
  };
  window.qbEnterResult = () => result;
}

// Types a query and times its redraw; `mark` numbers the user-timing marks
// that bracket it for a trace, or is null.
async function timeQuery(page, query, mark) {
  return page.evaluate(([query, mark]) => window.qbTimeQuery(query, mark), [query, mark]);
}

console.log(`load average at start: ${load()}`);
const server = await startServer({seed, waitMs: 300000});
const browser = await launch();
try {
  const inserted = [];
  const painted = [];
  const scriptAt = [];
  const apiTimes = [];
  for (let i = 0; i < LOADS; i++) {
    const page = await openPage(browser);
    await page.addInitScript(watchFirstRows, FIRST_MARK);
    const msg = page.waitForEvent('console', {predicate: (m) => m.text().startsWith(FIRST_MARK), timeout: 60000});
    await page.goto(server.url, {waitUntil: 'commit'});
    const m = JSON.parse((await msg).text().slice(FIRST_MARK.length + 1));
    inserted.push(m.inserted);
    painted.push(m.painted);
    scriptAt.push(m.script);
    apiTimes.push(m.api);
    await page.context().close();
  }
  console.log(`navigation to first results inserted: ${stats(inserted)}`);
  console.log(`navigation to first results painted: ${stats(painted)}`);
  console.log(`navigation to the document parsed (script run): ${stats(scriptAt)}`);
  const medianLoad = apiTimes[inserted.indexOf(inserted.slice().sort((a, b) => a - b)[inserted.length >> 1])];
  console.log(`requests of the median load, [sent, received] ms: ${JSON.stringify(medianLoad)}`);
  console.log(`load average after the loads: ${load()}`);

  const page = await openPage(browser, server.url);
  await page.waitForSelector('#results .row');
  await page.evaluate(installTimer);
  // Let the sidebar's deferred drawing finish so it does not share the frames.
  await page.waitForTimeout(3000);
  const total = [];
  const wall = [];
  const parseDraw = [];
  const onScreen = [];
  const rows = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (const q of QUERIES) {
      const m = await timeQuery(page, q + (round ? ' ' : ''), null);
      total.push(m.total);
      wall.push(m.wall);
      parseDraw.push(m.parseDraw);
      onScreen.push(m.onScreen);
      rows.push(m.rows);
    }
  }
  console.log(`request sent to list inserted (debounce excluded): ${stats(total)}`);
  console.log(`request sent to list painted (debounce excluded, frame tick included): ${stats(wall)}`);
  console.log(`reply received to list inserted (parse and markup): ${stats(parseDraw)}`);
  console.log(`reply received to list painted (main-thread work, frame tick excluded): ${stats(onScreen)}; rows per list: median ${rows.sort((a, b) => a - b)[rows.length >> 1]}`);

  // Enter on a fresh list, with nothing selected: the first row is opened.
  await page.evaluate(installEnterTimer);
  const enterDrawn = [];
  const enterFocus = [];
  let inField = 0;
  for (const q of ENTER_QUERIES) {
    await timeQuery(page, q, null);
    await page.focus('#q');
    await page.evaluate(() => window.qbArmEnter());
    await page.keyboard.press('Enter');
    const m = await page.evaluate(() => window.qbEnterResult());
    if (process.env.QB_PAGE_DEBUG) console.log(q, JSON.stringify(m));
    if (m.drawn !== null) enterDrawn.push(m.drawn);
    if (m.focused !== null) enterFocus.push(m.focused);
    if (m.field) inField++;
    // Back to a list with nothing selected for the next query.
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
  }
  console.log(`Enter in the search box to the detail drawn: ${stats(enterDrawn)}`);
  console.log(enterFocus.length
    ? `Enter in the search box to the focus in the detail: ${stats(enterFocus)}; in a placeholder field ${inField} of ${ENTER_QUERIES.length}`
    : 'Enter in the search box to the focus in the detail: the focus stays in the search box');
  if (process.env.QB_PAGE_TRACE) {
    await browser.startTracing(page, {categories: (process.env.QB_PAGE_TRACE_CATS || 'devtools.timeline,disabled-by-default-devtools.timeline,blink.user_timing').split(',')});
    for (let i = 0; i < QUERIES.length; i++) {
      await timeQuery(page, QUERIES[i] + '  ', i);
      // Lets the work that follows a redraw settle outside the next window.
      await page.waitForTimeout(100);
    }
    const trace = await browser.stopTracing();
    if (process.env.QB_PAGE_TRACE !== '1') fs.writeFileSync(process.env.QB_PAGE_TRACE, trace);
    const phases = tracePhases(JSON.parse(trace));
    const cpu = Object.keys(phases[0]).map((k) => `${k} ${stats(phases.map((r) => r[k]))}`);
    console.log(`main-thread CPU per query under trace, search sent to list painted:\n  ${cpu.join('\n  ')}`);
  }
  console.log(`load average at the end: ${load()}`);
} finally {
  await browser.close();
  await server.stop();
}
