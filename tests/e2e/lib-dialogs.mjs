// Helpers for the browser tests of the editor, the fill form and the project,
// export and import dialogs.
import fs from 'node:fs';
import {openPage, ready} from './lib.mjs';

// Toasts last about two seconds and a busy page may miss one between two
// polls, so every toast is recorded as it is added.
function recordToasts() {
  window.__qbToasts = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.classList && n.classList.contains('toast')) window.__qbToasts.push(n.textContent);
      }
    }
  }).observe(document, {childList: true, subtree: true});
}

// A page in a fresh context that records its toasts; initScript runs first.
export async function openWatched(browser, url, contextOpts = {}, initScript = null) {
  const page = await openPage(browser, null, contextOpts);
  if (initScript) await page.addInitScript(initScript);
  await page.addInitScript(recordToasts);
  await page.goto(url);
  await ready(page);
  return page;
}

export async function clearToasts(page) {
  await page.evaluate(() => { window.__qbToasts.length = 0; });
}

// Waits for a toast with exactly this text (or matching this pattern), takes
// it off the record and returns its text.
export async function waitToast(page, expected, timeout = 10000) {
  const src = expected instanceof RegExp ? {re: expected.source, flags: expected.flags} : {text: expected};
  const handle = await page.waitForFunction((e) => {
    const list = window.__qbToasts;
    const i = list.findIndex((t) => (e.re !== undefined ? new RegExp(e.re, e.flags).test(t) : t === e.text));
    return i < 0 ? false : list.splice(i, 1)[0];
  }, src, {timeout, polling: 50});
  return handle.jsonValue();
}

// Clicks the command's row and waits until the detail pane shows it.
// Selects a row and waits for the detail drawn for this selection, not one
// left on show from before.
export async function selectRow(page, id) {
  const old = await page.$('#detail h2');
  await page.click(`#results .row[data-id="${id}"]`);
  await page.waitForFunction(([i, prev]) => {
    const h2 = document.querySelector('#detail h2');
    return h2 !== null && h2 !== prev &&
      document.querySelector(`#results .row[data-id="${i}"][aria-current="true"]`) !== null;
  }, [id, old]);
}

// Waits for the debounced save to write a vault file that satisfies ok.
export async function waitForVault(vault, ok, timeout = 8000) {
  const until = Date.now() + timeout;
  let text = '';
  while (Date.now() < until) {
    try {
      text = fs.readFileSync(vault, 'utf8');
      if (ok(text)) return text;
    } catch (e) {
      // not written yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('vault never reached the expected state:\n' + text.slice(0, 2000));
}

// The parsed JSON bodies of the usage events the page sends, as they go out.
export function recordUsage(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && /\/api\/commands\/\d+\/usage$/.test(new URL(r.url()).pathname)) {
      sent.push(JSON.parse(r.postData() || '{}'));
    }
  });
  return sent;
}
