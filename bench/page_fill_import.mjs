// Page timings in a real browser, against the built binary:
//   1. the fill preview while typing: from a change in a placeholder input to
//      the server's substituted text drawn in the preview (the 80 ms wait is
//      part of the design; the figure without it is the round trip itself);
//   2. importing the full corpus through the page: from choosing the file to
//      the summary dialog, and from pressing Import to the report toast.
// Run after `make build` and `bash tests/e2e/setup.sh`:
//   node bench/page_fill_import.mjs [rounds]
import fs from 'node:fs';
import path from 'node:path';
import {apiJSON, launch, openPage, ready, rmrf, shared, startServer} from '../tests/e2e/lib.mjs';

const FILL_WAIT_MS = 80;
const ROUNDS = Number(process.argv[2] || 40);
const IMPORT_RUNS = 3;
const CORPUS = path.join(shared, 'corpus', 'tldr-portable.json');

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${s.at(-1).toFixed(1)} ms (n=${s.length})`;
}

// Toasts with the wall-clock time they appeared, recorded inside the page.
function recordToasts() {
  window.__toasts = [];
  new MutationObserver((rs) => {
    for (const r of rs) {
      for (const n of r.addedNodes) {
        if (n.classList && n.classList.contains('toast')) {
          window.__toasts.push({text: n.textContent, at: performance.timeOrigin + performance.now()});
        }
      }
    }
  }).observe(document, {childList: true, subtree: true});
}

async function benchFill(browser) {
  const seed = fs.existsSync(CORPUS) ? CORPUS : undefined;
  const server = await startServer({seed});
  try {
    const r = await apiJSON(server, 'POST', '/api/commands', {
      title: 'bench fill',
      commandText: 'rsync -av --port {port:number=873} {src:path} {user}@{host}:{dest:path} # {host} {mode:choice=a|b}',
    });
    const id = r.body.command.id;
    const page = await openPage(browser, server.url);
    await ready(page);
    await page.fill('#q', 'bench fill');
    await page.waitForSelector(`#results .row[data-id="${id}"]`);
    await page.click(`#results .row[data-id="${id}"]`);
    await page.waitForSelector('#detail [data-name="host"]');
    const total = [];
    for (let i = 0; i < ROUNDS; i++) {
      const ms = await page.evaluate((n) => new Promise((resolve) => {
        const box = document.getElementById('resolved');
        const input = document.querySelector('#detail [data-name="host"]');
        const value = 'host-' + n + '.example.org';
        const t0 = performance.now();
        const obs = new MutationObserver(() => {
          if (box.textContent.includes(value)) {
            obs.disconnect();
            resolve(performance.now() - t0);
          }
        });
        obs.observe(box, {childList: true, characterData: true, subtree: true});
        input.value = value;
        input.dispatchEvent(new Event('input', {bubbles: true}));
      }), i);
      total.push(ms);
    }
    console.log(`fill preview, change -> drawn:         ${stats(total)}`);
    console.log(`fill preview, round trip (minus ${FILL_WAIT_MS} ms): ${stats(total.map((x) => x - FILL_WAIT_MS))}`);
    console.log(`  (vault: ${seed ? 'full corpus seeded' : 'empty'})`);
    await page.context().close();
  } finally {
    await server.stop();
    rmrf(server.home);
  }
}

async function benchImport(browser) {
  if (!fs.existsSync(CORPUS)) {
    console.log(`import: skipped, no corpus at ${CORPUS}`);
    return;
  }
  const summaries = [];
  const imports = [];
  for (let run = 0; run < IMPORT_RUNS; run++) {
    const server = await startServer();
    try {
      const page = await openPage(browser, null);
      await page.addInitScript(recordToasts);
      await page.goto(server.url);
      await ready(page);
      const t0 = Date.now();
      await page.setInputFiles('#file-input', CORPUS);
      await page.waitForSelector('.dialog [data-b="import"]', {timeout: 300000});
      const t1 = Date.now();
      const t2 = Date.now();
      await page.click('.dialog [data-b="import"]');
      const toast = await (await page.waitForFunction(() => window.__toasts.find((t) => t.text.startsWith('added ')),
        null, {timeout: 600000, polling: 20})).jsonValue();
      summaries.push(t1 - t0);
      imports.push(toast.at - t2);
      console.log(`import run ${run + 1}: choose -> dialog ${t1 - t0} ms; Import -> "${toast.text}" ${Math.round(toast.at - t2)} ms`);
      await page.context().close();
    } finally {
      await server.stop();
      rmrf(server.home);
    }
  }
  const size = (fs.statSync(CORPUS).size / 1e6).toFixed(1);
  console.log(`import of the corpus (${size} MB), choose -> dialog: ${stats(summaries)}`);
  console.log(`import of the corpus, Import -> report toast:  ${stats(imports)}`);
  console.log(`import of the corpus, both steps:             ${stats(summaries.map((s, i) => s + imports[i]))}`);
}

const browser = await launch();
try {
  await benchFill(browser);
  await benchImport(browser);
} finally {
  await browser.close();
}
