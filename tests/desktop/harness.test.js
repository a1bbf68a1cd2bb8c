// The desktop test harness on real X clients: the virtual desktop, the window
// manager's focus, keys, clicks, screenshots, shapes, key grabs and the tray;
// then the program runner and the automation client, which need no X.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startDesktop, startProgram, waitFor, readPixel, imageSize, BUILD_DIR, TRAY } = require('./support/desktop');
const { connect, AutomationError } = require('./support/automation');

const SHOTS = path.join(BUILD_DIR, 'desktop-screenshots');

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe('our desktop', () => {
  let desk;
  before(async () => {
    desk = await startDesktop({ tray: true });
  });
  after(async () => {
    await desk?.stop();
  });

  test('runs on its own display, session bus and private folders', async () => {
    assert.match(desk.display, /^:\d+$/);
    assert.equal(desk.env.DISPLAY, desk.display);
    for (const key of ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR']) {
      assert.ok(desk.env[key].startsWith(desk.tempDir + path.sep), `${key}=${desk.env[key]}`);
      assert.notEqual(desk.env[key], process.env[key]);
    }
    assert.equal(fs.statSync(desk.runtimeDir).mode & 0o777, 0o700);
    assert.ok(desk.env.DBUS_SESSION_BUS_ADDRESS.includes(desk.runtimeDir));

    const names = await desk.run('dbus-send', [
      '--session', '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames',
    ]);
    assert.equal(names.code, 0, names.stderr);
    assert.match(names.stdout, /"org\.freedesktop\.DBus"/);

    const check = await desk.xprop('root', '_NET_SUPPORTING_WM_CHECK');
    assert.match(await desk.xprop(check.match(/0x[0-9a-f]+/)[0], '_NET_WM_NAME'), /Openbox/);
  });

  test('a new window is mapped and focused, and takes keys and clicks', async () => {
    const a = await desk.probeWindow(['--name', 'probe A', '--pos', '60,80']);
    assert.ok(await desk.isMapped(a.id));
    assert.ok(await desk.isViewable(a.id));
    await desk.waitFor(async () => (await desk.activeWindow()) === a.id, { what: 'probe A to be active' });
    await desk.waitFor(async () => (await desk.focusedWindow()) === a.id, { what: 'probe A to have the focus' });
    assert.deepEqual(await desk.findWindows('^probe A$'), [a.id]);
    assert.ok((await desk.findWindows('ProbeWindow', { by: 'class' })).includes(a.id));

    // keysym and modifier state as the client sees them (Shift 1, Ctrl 4, Alt 8)
    const keys = [
      ['ctrl+x', /^key x 4$/],
      ['shift+a', /^key a 1$/],
      ['alt+space', /^key space 8$/],
      ['Escape', /^key Escape 0$/],
    ];
    for (const [chord, expected] of keys) {
      const from = a.program.mark();
      await desk.key(chord);
      await a.program.waitForLine(expected, { from });
    }

    // A second window takes the focus; a click gives it back to the first.
    const b = await desk.probeWindow(['--name', 'probe B', '--pos', '700,300', '--color', 'cc3322']);
    await desk.waitFor(async () => (await desk.focusedWindow()) === b.id, { what: 'probe B to have the focus' });
    const g = await desk.windowGeometry(a.id);
    assert.deepEqual([g.width, g.height], [320, 200]);
    const from = a.program.mark();
    await desk.click(g.x + 30, g.y + 40);
    await a.program.waitForLine(/^button 1 30 40$/, { from });
    await desk.waitFor(async () => (await desk.activeWindow()) === a.id, { what: 'the click to activate probe A' });

    await b.program.stop();
    await a.program.stop();
    await desk.waitFor(async () => !(await desk.isMapped(a.id)), { what: 'probe A to be gone' });
  });

  test('screenshots of the screen and of one window', async () => {
    const w = await desk.probeWindow(['--name', 'probe shot', '--size', '200x120', '--color', '22aa55', '--rounded', '20']);
    const screen = await desk.screenshot(path.join(SHOTS, 'harness-screen.png'));
    assert.deepEqual(await imageSize(screen), { width: 1280, height: 800 });

    const shot = await desk.screenshot(path.join(SHOTS, 'harness-window.png'), { windowId: w.id });
    assert.deepEqual(await imageSize(shot), { width: 200, height: 120 });
    assert.deepEqual(await readPixel(shot, 100, 60), [0x22, 0xaa, 0x55]);
    // Outside the rounded corner the desktop behind shows through.
    assert.notDeepEqual(await readPixel(shot, 0, 0), [0x22, 0xaa, 0x55]);
    await w.program.stop();
  });

  test('shape query tells plain, rounded and input-shaped windows apart', async () => {
    const cases = [
      { args: [], bounding: false, input: false, corners: true, inputCorners: true },
      { args: ['--rounded', '24'], bounding: true, input: false, corners: false, inputCorners: true },
      { args: ['--rounded', '24', '--input', '24'], bounding: true, input: true, corners: false, inputCorners: false },
    ];
    for (const c of cases) {
      const w = await desk.probeWindow(['--name', `probe shape ${c.args.join(' ')}`, '--size', '300x180', ...c.args]);
      const s = await desk.shape(w.id);
      const label = JSON.stringify(c.args);
      assert.equal(s.extension, true);
      assert.deepEqual([s.width, s.height], [300, 180], label);
      assert.equal(s.bounding.set, c.bounding, label);
      assert.equal(s.input.set, c.input, label);
      assert.deepEqual(s.bounding.extents, { x: 0, y: 0, width: 300, height: 180 }, label);
      for (const corner of ['topLeft', 'topRight', 'bottomLeft', 'bottomRight']) {
        assert.equal(s.bounding.corners[corner], c.corners, `${label} bounding ${corner}`);
        assert.equal(s.input.corners[corner], c.inputCorners, `${label} input ${corner}`);
      }
      assert.equal(s.bounding.rectangles > 1, c.bounding, label);
      await w.program.stop();
    }
  });

  test('Alt+Space is free here, and a grab held by another client is seen', async () => {
    assert.equal(await desk.grabProbe('Alt+space'), 'ok');
    // The probe lets go when it exits, so asking twice gives the same answer.
    assert.equal(await desk.grabProbe('Alt+space'), 'ok');

    const rival = await desk.holdGrab('Ctrl+Alt+v');
    assert.equal(await desk.grabProbe('Ctrl+Alt+v'), 'BadAccess');
    await assert.rejects(desk.holdGrab('Ctrl+Alt+v'), /BadAccess/);
    await desk.key('ctrl+alt+v');
    await rival.waitForLine(/^pressed$/);
    await rival.stop();
    assert.equal(await desk.grabProbe('Ctrl+Alt+v'), 'ok');
  });

  test('trayer sits in the top right corner and embeds a tray icon', async () => {
    assert.ok(await desk.isViewable(desk.trayWindow));
    const g = await desk.windowGeometry(desk.trayWindow);
    assert.deepEqual(g, { x: 1280 - TRAY.width, y: 0, width: TRAY.width, height: TRAY.height });
    assert.match(await desk.xprop(desk.trayWindow, '_NET_WM_WINDOW_TYPE'), /_NET_WM_WINDOW_TYPE_DOCK/);

    const icon = await desk.probeWindow(['--tray', '--name', 'probe tray icon', '--size', '20x20', '--color', 'ff8800']);
    await icon.program.waitForLine(/^reparented \d+$/);
    const embedded = await desk.waitFor(
      async () => (await desk.windowTree(desk.trayWindow)).find((n) => n.id === icon.id),
      { what: 'the icon inside the tray window' },
    );
    assert.equal(embedded.name, 'probe tray icon');
    const ig = await desk.windowGeometry(icon.id);
    assert.ok(ig.x >= g.x && ig.x + ig.width <= g.x + g.width && ig.y >= 0 && ig.y + ig.height <= g.height, JSON.stringify(ig));
    const shot = await desk.screenshot(path.join(SHOTS, 'harness-tray.png'), { windowId: desk.trayWindow });
    assert.deepEqual(await readPixel(shot, ig.x - g.x + 10, ig.y - g.y + 10), [0xff, 0x88, 0x00]);
    await icon.program.stop();
  });
});

describe('stock openbox', () => {
  let desk;
  before(async () => {
    desk = await startDesktop({ stockOpenbox: true });
  });
  after(async () => {
    await desk?.stop();
  });

  test('holds the Alt key bindings our configuration leaves out', async () => {
    const chords = [
      ['Alt+space', 'BadAccess'],
      ['Alt+Tab', 'BadAccess'],
      ['Ctrl+Alt+Left', 'BadAccess'],
      ['Ctrl+Alt+v', 'ok'],
    ];
    // openbox announces itself before it has grabbed its keys.
    await waitFor(async () => (await desk.grabProbe('Alt+space')) === 'BadAccess', {
      what: 'openbox to grab its key bindings',
    });
    for (const [chord, expected] of chords) {
      assert.equal(await desk.grabProbe(chord), expected, chord);
    }
  });
});

describe('stopping a desktop', () => {
  test('ends every process it started, even one ignoring SIGTERM, and removes its folder', async () => {
    const desk = await startDesktop({ tray: true });
    const w = await desk.probeWindow(['--name', 'probe stop']);
    const stubborn = desk.startProgram('sh', ['-c', 'trap "" TERM; echo ready; while :; do sleep 1; done']);
    await stubborn.waitForLine('ready');
    const pids = [...Object.values(desk.processes).map((p) => p.pid), w.program.pid, stubborn.pid];
    const socket = `/tmp/.X11-unix/X${desk.displayNumber}`;
    assert.ok(fs.existsSync(socket));

    await desk.stop();
    await waitFor(() => pids.every((pid) => !alive(pid)), { what: 'all desktop processes to end' });
    assert.equal(fs.existsSync(desk.tempDir), false);
    assert.equal(fs.existsSync(socket), false);
    await desk.stop(); // a second stop is harmless
  });
});

describe('program runner', () => {
  test('keeps both streams as lines, waits for lines after a mark, and reports the exit', async () => {
    const p = startProgram('sh', ['-c', 'echo one; echo two >&2; read x; echo "got $x"; echo one; exit 3'], { stdin: 'pipe' });
    const first = await p.waitForLine(/^one$/);
    await p.waitForLine('two');
    assert.equal(first.index, 0);
    const mark = p.mark();
    p.write('hello\n');
    assert.equal((await p.waitForLine(/^got (\w+)$/, { from: mark }))[1], 'hello');
    const again = await p.waitForLine(/^one$/, { from: mark });
    assert.ok(again.index > first.index);
    assert.deepEqual(await p.waitExit(), { code: 3, signal: null });
    assert.deepEqual(p.lines({ stream: 'stderr' }), ['two']);
    assert.deepEqual(p.lines({ stream: 'stdout' }), ['one', 'got hello', 'one']);
  });

  test('signals reach the program and its exit status is read', async () => {
    const cases = [
      { sig: 'SIGTERM', script: 'trap "echo term; exit 7" TERM', expected: { code: 7, signal: null }, line: 'term' },
      { sig: 'SIGUSR1', script: 'trap "echo usr1; exit 0" USR1', expected: { code: 0, signal: null }, line: 'usr1' },
      { sig: 'SIGKILL', script: ':', expected: { code: null, signal: 'SIGKILL' } },
    ];
    for (const c of cases) {
      const p = startProgram('sh', ['-c', `${c.script}; echo ready; while :; do sleep 0.1; done`]);
      await p.waitForLine('ready');
      assert.equal(p.exited, null);
      p.kill(c.sig);
      assert.deepEqual(await p.waitExit(), c.expected, c.sig);
      if (c.line) assert.ok(p.lines().includes(c.line), c.sig);
      await p.stop();
    }
  });

  test('a wait fails with the output when the program ends first, is missing, or takes too long', async () => {
    const quits = startProgram('sh', ['-c', 'echo "about to go"; exit 2'], { name: 'quitter' });
    await assert.rejects(quits.waitForLine(/never/), /quitter ended \(code 2.*about to go/s);

    const missing = startProgram('/nonexistent/tidemark-test-binary');
    await assert.rejects(missing.waitForLine(/x/), /could not be started: .*ENOENT/);
    await assert.rejects(missing.waitExit(), /could not be started/);

    const slow = startProgram('sh', ['-c', 'echo waiting; sleep 30'], { name: 'sleeper' });
    await assert.rejects(slow.waitForLine(/done/, 300), /timed out after 300 ms .*sleeper[\s\S]*waiting/);
    await assert.rejects(waitFor(() => false, { timeout: 200, what: 'nothing' }), /timed out after 200 ms waiting for nothing/);
    await slow.stop();
  });
});

describe('automation client', () => {
  let dir;
  let server;
  let clients = [];
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidemark-automation-'));
  });
  after(() => {
    server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // A stand-in for the program's socket: answers eval with the expression and
  // a call with its command, out of order when asked, and fails on 'boom'.
  function startFakeServer() {
    server = net.createServer((sock) => {
      clients.push(sock);
      let buf = '';
      sock.on('data', (d) => {
        buf += d;
        let nl;
        while ((nl = buf.indexOf('\n')) >= 0) {
          const req = JSON.parse(buf.slice(0, nl));
          buf = buf.slice(nl + 1);
          let answer;
          if (req.eval === 'boom') answer = { id: req.id, ok: false, error: 'ReferenceError: boom is not defined' };
          else if (req.eval === 'hang') continue;
          else if ('eval' in req) answer = { id: req.id, ok: true, value: { evaluated: req.eval } };
          else answer = { id: req.id, ok: true, value: { cmd: req.cmd, args: req.args } };
          const delay = req.eval === 'slow' ? 200 : 0;
          setTimeout(() => sock.write(JSON.stringify(answer) + '\n'), delay);
        }
      });
    });
    server.listen(path.join(dir, 'tidemark-automation.sock'));
  }

  test('waits for the socket, then evaluates and invokes', async () => {
    setTimeout(startFakeServer, 400);
    const client = await connect(dir);
    try {
      assert.deepEqual(await client.evaluate('document.title'), { evaluated: 'document.title' });
      assert.deepEqual(await client.invoke('get_clipboard_history', {}), { cmd: 'get_clipboard_history', args: {} });
      // Answers are matched by id, whatever their order.
      const [slow, fast] = await Promise.all([client.evaluate('slow'), client.evaluate('fast')]);
      assert.deepEqual([slow, fast], [{ evaluated: 'slow' }, { evaluated: 'fast' }]);
      const err = await client.evaluate('boom').catch((e) => e);
      assert.ok(err instanceof AutomationError);
      assert.match(err.message, /boom is not defined/);
      await assert.rejects(client.evaluate('hang', { timeout: 200 }), /no answer .* within 200 ms/);
    } finally {
      client.close();
    }
  });

  test('pending requests fail when the program goes away', async () => {
    const client = await connect(dir);
    const pending = client.evaluate('hang');
    for (const sock of clients) sock.destroy();
    await assert.rejects(pending, /automation socket closed/);
    await assert.rejects(client.evaluate('1'), /closed/);
  });

  test('connecting gives up with a clear message', async () => {
    await assert.rejects(connect(path.join(dir, 'nowhere'), { timeout: 300 }), /automation socket .*nowhere.* not ready within 300 ms/);
    const gone = startProgram('sh', ['-c', 'echo bye; exit 1']);
    await gone.waitExit();
    await assert.rejects(connect(path.join(dir, 'nowhere'), { program: gone }), /exited .* before .*bye/s);
  });
});
