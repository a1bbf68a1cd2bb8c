// One program per user: a second start hands its arguments over and ends,
// two racing starts leave one program; then the log-on entry, and a restart
// that keeps the arguments and the data.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop, waitFor, sleep } = require('../drivers');

const LONG = 30_000;

// A desktop with the program started with `args`, for one describe; `it`
// holds them, its page replaced as a test reconnects.
function withProgram(label, args) {
  const it = {};
  before(async () => {
    it.desk = await startDesktop({ label });
    ({ app: it.app, page: it.page } = await it.desk.start(args));
    await it.app.waitForLine(it.desk.startedLine);
  });
  after(async () => {
    if (it.page) it.page.close();
    if (it.desk) {
      it.desk.killAll();
      await it.desk.stop();
    }
  });
  return it;
}

describe('a single program per user', () => {
  const it = withProgram('instance', ['--autostart']);

  test('a second start hands its arguments over and exits 0; the first program\'s launcher comes to the front, even with --autostart', async () => {
    const { desk, app } = it;
    assert.equal(await desk.launcherShown(), false);
    for (const args of [['--autostart'], []]) {
      const second = desk.startOnly(args, { name: 'second' });
      assert.deepEqual(await second.waitExit(LONG), { code: 0, signal: null });
      await desk.waitShown();
      assert.equal(await desk.launcherCount(), 1);
      assert.ok(!second.lines().some((l) => l.startsWith('Registered')), second.output());
      await it.page.window('hide');
      await desk.waitHidden();
    }
    assert.equal(app.exited, null);
    assert.equal(await desk.running(), 1);
  });

  test('a killed program leaves nothing that blocks the next start, and two starts racing each other leave one program', async () => {
    const { desk, app } = it;
    it.page.close();
    it.page = null;
    app.kill('SIGKILL');
    await app.waitExit(LONG);
    const next = desk.startOnly([], { name: 'after the kill' });
    await next.waitForLine(desk.startedLine, LONG);
    await desk.waitShown();
    next.kill('SIGKILL');
    await next.waitExit(LONG);

    const a = desk.startOnly(['--autostart'], { name: 'racer a' });
    const b = desk.startOnly(['--autostart'], { name: 'racer b' });
    const ended = await Promise.race([a.waitExit(LONG).then((s) => ['a', s]), b.waitExit(LONG).then((s) => ['b', s])]);
    assert.deepEqual(ended[1], { code: 0, signal: null });
    const survivor = ended[0] === 'a' ? b : a;
    await survivor.waitForLine(desk.startedLine, LONG);
    await sleep(500);
    assert.equal(await desk.running(), 1);
    await survivor.stop();
  });
});

describe('log-on start and restart', () => {
  const it = withProgram('restart', ['--autostart', 'two words']);

  test('set_autostart_enabled writes the log-on entry with the program and --autostart, and removes it', async () => {
    const { desk, app } = it;
    assert.equal(await it.page.invoke('get_autostart_enabled'), false);
    assert.equal(await desk.autostartEntry(), null);
    assert.equal(await it.page.invoke('set_autostart_enabled', { enabled: true }), null);
    assert.equal(await desk.autostartEntry(), desk.autostartCommand(desk.program));
    assert.equal(await it.page.invoke('get_autostart_enabled'), true);
    assert.equal(await it.page.invoke('set_autostart_enabled', { enabled: false }), null);
    assert.equal(await desk.autostartEntry(), null);
    assert.equal(await it.page.invoke('get_autostart_enabled'), false);
  });

  test('restart_app leaves one new program with the same arguments and the same data', async () => {
    const { desk, app } = it;
    await desk.copy('copied before the restart');
    await waitFor(async () => (await it.page.invoke('get_clipboard_history'))[0]?.text === 'copied before the restart', {
      timeout: LONG,
      what: 'the copy in the history',
    });
    assert.equal(await it.page.invoke('add_favorite_text', { name: '名字', text: 'kept across restarts' }), null);
    const from = app.mark();
    it.page.invoke('restart_app').catch(() => {});
    // The first program ends with 0.
    assert.deepEqual(await app.waitExit(LONG), { code: 0, signal: null });
    it.page.close();
    it.page = await desk.reconnect();
    const favourites = await it.page.invoke('get_favorite_texts');
    assert.equal(favourites[0].text, 'kept across restarts');
    assert.equal((await it.page.invoke('get_clipboard_history'))[0].text, 'copied before the restart');
    // --autostart came along: the new program keeps its launcher hidden.
    await sleep(1000);
    assert.equal(await desk.running(), 1);
    assert.equal(await desk.launcherShown(), false);
    if (desk.runningArgs) assert.deepEqual(desk.runningArgs(), [['--autostart', 'two words']]);
    // The new program writes its output where the first did.
    await waitFor(() => app.lines().slice(from).some((l) => (typeof desk.startedLine === 'string' ? l.includes(desk.startedLine) : desk.startedLine.test(l))), {
      what: 'the new program\'s output',
    });
  });
});
