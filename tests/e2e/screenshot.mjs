// Takes the README's screenshots: the main screen with the small corpus
// seeded and a command with placeholders selected, wide and narrow.
// Run: node tests/e2e/screenshot.mjs (after make build).
import fs from 'node:fs';
import path from 'node:path';
import {fixtures, launch, openPage, ready, repo, shared, startServer} from './lib.mjs';

const small = path.join(shared, 'corpus', 'tldr-small.json');
const seed = fs.existsSync(small) ? small : path.join(fixtures, 'small-corpus.json');
const server = await startServer({seed});
const browser = await launch();
try {
  // The narrow form is written outside the repository, for looking at only.
  for (const [width, file] of [[1440, path.join(repo, 'docs', 'screenshot.png')], [800, '/tmp/quillbox-narrow.png']]) {
    const page = await openPage(browser, null, {viewport: {width, height: 900}});
    await page.goto(server.url);
    await ready(page);
    const searched = page.waitForResponse((r) => r.url().includes('/api/search'));
    await page.fill('#q', 'curl');
    await searched;
    await page.waitForTimeout(100);
    await page.locator('#results .row').nth(1).click();
    await page.waitForSelector('#resolved');
    await page.waitForTimeout(400);
    await page.screenshot({path: file});
    await page.context().close();
  }
} finally {
  await browser.close();
  await server.stop();
}
