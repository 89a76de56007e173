// Helpers for the browser tests of the editor, the fill form and the project,
// export and import dialogs.
import fs from 'node:fs';

// Waits for a toast with exactly this text (or matching this pattern).
export async function waitToast(page, expected, timeout = 10000) {
  const src = expected instanceof RegExp ? {re: expected.source, flags: expected.flags} : {text: expected};
  await page.waitForFunction((e) => {
    const t = document.querySelector('.toast');
    if (!t) return false;
    return e.re !== undefined ? new RegExp(e.re, e.flags).test(t.textContent) : t.textContent === e.text;
  }, src, {timeout});
  return page.textContent('.toast');
}

// Clicks the command's row and waits until the detail pane shows it.
export async function selectRow(page, id) {
  await page.click(`#results .row[data-id="${id}"]`);
  await page.waitForFunction((i) => window.document.querySelector('#detail h2') !== null &&
    document.querySelector(`#results .row[data-id="${i}"][aria-current="true"]`) !== null, id);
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
