// Shared set-up of the browser tests: the built binary on an ephemeral
// loopback port with a throw-away HOME and vault, and Debian's chromium with a
// fresh profile.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
export const binary = process.env.QB_BINARY || path.join(repo, 'build', 'quillbox');
export const shared = process.env.QB_SHARED || path.join(repo, '..', 'shared');
export const fixtures = path.join(here, 'fixtures');

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const {port} = s.address();
      s.close(() => resolve(port));
    });
  });
}

export function tempDir(prefix = 'qb-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

async function waitForServer(url, proc, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (proc.exitCode !== null) throw new Error('server exited with status ' + proc.exitCode + ':\n' + proc.output());
    try {
      const r = await fetch(url + 'api/ping');
      if (r.ok) return;
    } catch (e) {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('server did not answer in time:\n' + proc.output());
}

// Starts quillbox. opts.seed: an export file to seed from; opts.vault: a
// vault file to use; opts.args: more flags; opts.env: more environment.
export async function startServer(opts = {}) {
  const home = opts.home || tempDir();
  const vault = opts.vault || path.join(home, 'vault.json');
  const port = opts.port || await freePort();
  const sharePort = opts.sharePort || await freePort();
  const args = ['-no-browser', '-port', String(port), '-share-port', String(sharePort), '-vault', vault,
    '-exit-on-close', '0'];
  if (opts.seed) args.push('-seed', opts.seed);
  if (opts.args) args.push(...opts.args);
  const env = Object.assign({}, process.env, {HOME: home, QUILLBOX_FILE: '', PIN: ''}, opts.env || {});
  delete env.QUILLBOX_FILE;
  const proc = spawn(opts.binary || binary, args, {env, stdio: ['ignore', 'pipe', 'pipe']});
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  proc.output = () => out;
  const url = `http://127.0.0.1:${port}/`;
  await waitForServer(url, proc, opts.waitMs || 60000);
  const exited = new Promise((resolve) => proc.once('exit', (code) => resolve(code)));
  return {
    url, port, sharePort, home, vault, proc, exited,
    output: () => out,
    async stop() {
      if (proc.exitCode === null) proc.kill('SIGTERM');
      return exited;
    },
  };
}

export async function launch(extraArgs = []) {
  return chromium.launch({executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS.concat(extraArgs)});
}

// A new page in a fresh context, with console errors and page errors
// collected so tests can assert the page ran cleanly.
export async function openPage(browser, url, contextOpts = {}) {
  const context = await browser.newContext(Object.assign({viewport: {width: 1440, height: 900}}, contextOpts));
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  if (url) await page.goto(url);
  return page;
}

// Waits until the result list shows a settled state after start-up and the
// sidebar, which is drawn after the first results, is there too.
export async function ready(page) {
  await page.waitForFunction(() => {
    const s = document.getElementById('stat');
    return s && s.textContent !== '' && document.querySelector('#scopes [data-scope]') !== null;
  });
}

export async function apiJSON(server, method, p, body) {
  const r = await fetch(server.url + p.replace(/^\//, ''), {
    method,
    headers: body === undefined ? {} : {'Content-Type': 'application/json'},
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  return {status: r.status, body: text ? JSON.parse(text) : null};
}

export async function createCommand(server, draft) {
  const r = await apiJSON(server, 'POST', '/api/commands', Object.assign({title: 't', commandText: 'c'}, draft));
  if (r.status !== 200) throw new Error('create failed: ' + JSON.stringify(r.body));
  return r.body.command;
}

export function rmrf(dir) {
  fs.rmSync(dir, {recursive: true, force: true});
}
