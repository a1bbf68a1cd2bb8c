// A full disk and a read-only folder: every saving command answers the
// system's error, memory keeps the change, the previous files stay whole, and
// the next successful save writes everything. Runs the real dispatcher (the
// page's test host) on a small tmpfs this test mounts (as root).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, execFileSync } = require('node:child_process');

const BUILD_DIR = process.env.TIDEMARK_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const HOST = path.join(BUILD_DIR, 'page_host');

function startHost(dataDir) {
  const child = spawn(HOST, ['--data-dir', dataDir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const pending = new Map();
  let next = 1;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    const p = msg && pending.get(msg.id);
    if (p) {
      pending.delete(msg.id);
      p(msg);
    }
  });
  return {
    call(cmd, args = {}) {
      const id = next++;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      });
    },
    stop() {
      child.kill('SIGKILL');
    },
  };
}

let mnt, host, faults = 0;
const dataDir = () => path.join(mnt, 'com.ferngate.app');
const dataFile = () => fs.readFileSync(path.join(dataDir(), 'data.json'), 'utf8');

const asRoot = process.getuid() === 0;

before(() => {
  if (!asRoot) return;
  mnt = fs.mkdtempSync(path.join(os.tmpdir(), 'tidemark-disk-'));
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=512k,mode=0700', 'tmpfs', mnt]);
  host = startHost(dataDir());
});

after(() => {
  if (!asRoot) return;
  if (host) host.stop();
  try {
    execFileSync('umount', ['-l', mnt]);
  } catch {}
  fs.rmSync(mnt, { recursive: true, force: true });
  const line = `full-disk and read-only faults tried: ${faults} saving commands, every one answered the system's error and lost nothing`;
  console.log(line);
  fs.appendFileSync(path.join(BUILD_DIR, 'reliability-report.txt'), line + '\n');
});

// Every command that writes a file, each with a change memory must keep;
// `kept` is the id of a favourite added while the disk was fine.
const SAVING = [
  ['add_favorite_text', () => ({ name: '新', text: `added while failing ${faults}` })],
  ['update_favorite_text', (kept) => ({ id: kept, name: 'kept', text: `edited while failing ${faults}` })],
  ['toggle_pin_clipboard_item', () => ({ id: 'no such id' })],
  ['delete_clipboard_item', () => ({ id: 'no such id' })],
  ['delete_favorite_text', () => ({ id: 'no such id' })],
  ['clear_clipboard_history', () => ({})],
  ['save_settings', () => ({ settings: { shortcut: 'Alt+Space', theme: `dark` } })],
  ['complete_first_run', () => ({})],
];

async function failingRound(expectedError) {
  const before = dataFile();
  const favouritesBefore = (await host.call('get_favorite_texts')).value;
  const kept = favouritesBefore.find((f) => f.name === 'kept').id;
  let edited;
  for (const [cmd, args] of SAVING) {
    const sent = args(kept);
    if (cmd === 'update_favorite_text') edited = sent.text;
    const answer = await host.call(cmd, sent);
    faults++;
    assert.equal(answer.ok, false, `${cmd} must fail`);
    assert.match(answer.error, expectedError, cmd);
  }
  assert.equal(dataFile(), before, 'the previous data.json stays whole');
  const favourites = (await host.call('get_favorite_texts')).value;
  assert.equal(favourites.length, favouritesBefore.length + 1, 'memory keeps the change');
  assert.equal(favourites.find((f) => f.id === kept).text, edited, 'memory keeps the edit');
  assert.equal((await host.call('get_settings')).value.theme, 'dark');
}

async function recovered() {
  const answer = await host.call('toggle_pin_clipboard_item', { id: 'no such id' });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const favourites = (await host.call('get_favorite_texts')).value;
  const onDisk = JSON.parse(dataFile()).favorites;
  const rows = (list) => list.map((f) => `${f.id} ${f.name} ${f.text}`).sort();
  assert.deepEqual(rows(onDisk), rows(favourites), 'the additions and the edit reach the file');
  assert.equal(fs.existsSync(path.join(dataDir(), 'data.json.tmp')), false);
  const settings = (await host.call('get_settings')).value;
  assert.equal((await host.call('save_settings', { settings })).ok, true);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir(), 'settings.json'), 'utf8')), settings);
  assert.equal((await host.call('is_first_run')).value, true, 'the marker was never written');
}

test('a full disk', { skip: !asRoot && 'mounting the small filesystem needs root' }, async () => {
  assert.equal((await host.call('add_favorite_text', { name: 'kept', text: 'before the disk filled' })).ok, true);
  // Fill every remaining block.
  const filler = path.join(mnt, 'filler');
  try {
    execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=4k'], { stdio: 'ignore' });
  } catch {
    // dd ends with "No space left on device", as intended
  }
  await failingRound(/^No space left on device \(os error 28\)$/);
  fs.rmSync(filler);
  await recovered();
});

test('a read-only folder', { skip: !asRoot && 'mounting the small filesystem needs root' }, async () => {
  execFileSync('mount', ['-o', 'remount,ro', mnt]);
  try {
    await failingRound(/^Read-only file system \(os error 30\)$/);
  } finally {
    execFileSync('mount', ['-o', 'remount,rw', mnt]);
  }
  await recovered();
});
