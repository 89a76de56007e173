// A second machine on a private network, made from two network namespaces:
// one holds quillbox (and the host's browser, which must share its loopback),
// the other a guest browser; a veth pair joins them. Needs root.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {chromium} from 'playwright-core';
import {binary, CHROMIUM, CHROMIUM_ARGS, tempDir, rmrf} from './lib.mjs';

export const SERVER_IP = '10.213.7.1';
export const GUEST_IP = '10.213.7.2';
const PREFIX = 24;

function ip(args) {
  const r = spawnSync('ip', args, {encoding: 'utf8'});
  if (r.error) return r.error.message;
  return r.status === 0 ? '' : (r.stderr || r.stdout || 'ip ' + args.join(' ') + ' failed').trim();
}

// Builds the two namespaces, or returns why it cannot (the caller skips).
export function makeNetwork() {
  if (typeof process.getuid === 'function' && process.getuid() !== 0) {
    return {skip: 'network namespaces need root; run the tests as root to include the guest device'};
  }
  const tag = String(process.pid % 100000);
  const net = {server: 'qb-srv-' + tag, guest: 'qb-gst-' + tag, dir: tempDir('qb-netns-')};
  net.cleanup = () => {
    ip(['netns', 'del', net.server]);
    ip(['netns', 'del', net.guest]);
    rmrf(net.dir);
  };
  net.cleanup();
  net.dir = tempDir('qb-netns-');
  const va = 'qbv' + tag + 's';
  const vb = 'qbv' + tag + 'g';
  const steps = [
    ['netns', 'add', net.server],
    ['netns', 'add', net.guest],
    ['link', 'add', va, 'netns', net.server, 'type', 'veth', 'peer', 'name', vb, 'netns', net.guest],
    ['-n', net.server, 'addr', 'add', `${SERVER_IP}/${PREFIX}`, 'dev', va],
    ['-n', net.guest, 'addr', 'add', `${GUEST_IP}/${PREFIX}`, 'dev', vb],
    ['-n', net.server, 'link', 'set', 'lo', 'up'],
    ['-n', net.guest, 'link', 'set', 'lo', 'up'],
    ['-n', net.server, 'link', 'set', va, 'up'],
    ['-n', net.guest, 'link', 'set', vb, 'up'],
  ];
  for (const s of steps) {
    const err = ip(s);
    if (err) {
      net.cleanup();
      return {skip: `cannot build the test network (ip ${s.join(' ')}): ${err}`};
    }
  }
  // playwright starts the browser itself, so the namespace is entered by a
  // wrapper that it runs in the browser's place.
  net.chromium = (ns) => {
    const file = path.join(net.dir, 'chromium-' + ns);
    fs.writeFileSync(file, `#!/bin/sh\nexec ip netns exec ${ns} ${CHROMIUM} "$@"\n`, {mode: 0o755});
    return file;
  };
  return net;
}

export function launchIn(net, ns) {
  return chromium.launch({executablePath: net.chromium(ns), headless: true, args: CHROMIUM_ARGS});
}

function listening(ns, port) {
  const r = spawnSync('ip', ['netns', 'exec', ns, 'bash', '-c', `exec 3<>/dev/tcp/127.0.0.1/${port}`], {stdio: 'ignore'});
  return r.status === 0;
}

// quillbox inside the server namespace, where every port is free, so the
// default ports serve. Only processes in that namespace reach its loopback.
export async function startServerIn(net, opts = {}) {
  const home = tempDir();
  const vault = path.join(home, 'vault.json');
  const port = 7717;
  const sharePort = 7718;
  const args = ['-no-browser', '-port', String(port), '-share-port', String(sharePort), '-vault', vault,
    '-exit-on-close', '0'].concat(opts.args || []);
  const env = Object.assign({}, process.env, {HOME: home, PIN: ''});
  delete env.QUILLBOX_FILE;
  const proc = spawn('ip', ['netns', 'exec', net.server, binary, ...args], {env, stdio: ['ignore', 'pipe', 'pipe']});
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => proc.once('exit', (code) => resolve(code)));
  const until = Date.now() + 60000;
  while (!listening(net.server, port)) {
    if (proc.exitCode !== null || Date.now() > until) throw new Error('server did not start:\n' + out);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url: `http://127.0.0.1:${port}/`, port, sharePort, home, vault, proc, exited,
    output: () => out,
    async stop() {
      if (proc.exitCode === null) proc.kill('SIGTERM');
      const code = await exited;
      rmrf(home);
      return code;
    },
  };
}
