// Page speed in a real browser over a large vault: navigation to the first
// results drawn, and keystroke to list redrawn with the debounce taken out.
// Uses ../shared/corpus/tldr-portable.json when present, else the test fixture.
import fs from 'node:fs';
import path from 'node:path';
import {fixtures, launch, openPage, shared, startServer} from '../tests/e2e/lib.mjs';

const full = path.join(shared, 'corpus', 'tldr-portable.json');
const seed = fs.existsSync(full) ? full : path.join(fixtures, 'small-corpus.json');
console.log(`page benchmark over ${seed === full ? 'the full corpus' : 'the small test fixture (full corpus not found)'}: ${seed}`);

const LOADS = 12;
const QUERIES = [
  'git', 'git commit', 'tar', 'tar extract', 'docker', 'docker run', 'ssh', 'ssh key', 'find', 'find large files',
  'curl', 'curl post json', 'ffmpeg', 'ffmpeg audio', 'kill', 'kill process', 'grep', 'grep recursive', 'sed',
  'awk', 'rsync', 'systemctl', 'systemctl restart', 'npm', 'npm install', 'python', 'pip', 'kubectl', 'kubectl logs',
  'zip', 'unzip', 'chmod', 'chown', 'ls', 'cp', 'mv', 'rm', 'du', 'df', 'ps', 'top', 'nginx', 'postgres', 'openssl',
];

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, n=${s.length}`;
}

const server = await startServer({seed, waitMs: 300000});
const browser = await launch();
try {
  const firstDraw = [];
  for (let i = 0; i < LOADS; i++) {
    const page = await openPage(browser);
    await page.addInitScript(() => {
      new MutationObserver((_, obs) => {
        if (document.querySelector('#results .row')) {
          window.__firstRows = performance.now();
          obs.disconnect();
        }
      }).observe(document, {childList: true, subtree: true});
    });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__firstRows !== undefined, null, {timeout: 60000});
    firstDraw.push(await page.evaluate(() => window.__firstRows));
    await page.context().close();
  }
  console.log(`navigation to first results drawn: ${stats(firstDraw)}`);

  const page = await openPage(browser, server.url);
  await page.waitForSelector('#results .row');
  const total = [];
  const render = [];
  const rows = [];
  for (let round = 0; round < 2; round++) {
    for (const q of QUERIES) {
      const m = await page.evaluate(async (query) => {
        const input = document.getElementById('q');
        const results = document.getElementById('results');
        performance.clearResourceTimings();
        const drawn = new Promise((resolve) => {
          const obs = new MutationObserver(() => {
            obs.disconnect();
            resolve(performance.now());
          });
          obs.observe(results, {childList: true});
        });
        input.value = query;
        input.dispatchEvent(new Event('input', {bubbles: true}));
        const at = await drawn;
        const entry = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/search')).pop();
        return {total: at - entry.startTime, render: at - entry.responseEnd, rows: results.querySelectorAll('.row').length};
      }, q + (round ? ' ' : ''));
      total.push(m.total);
      render.push(m.render);
      rows.push(m.rows);
    }
  }
  console.log(`request sent to list redrawn (debounce excluded): ${stats(total)}`);
  console.log(`reply received to list redrawn (parse and draw): ${stats(render)}; rows per list: median ${rows.sort((a, b) => a - b)[rows.length >> 1]}`);
} finally {
  await browser.close();
  await server.stop();
}
