// One program per user, its tray icon, its log-on entry in the Run key, a
// damaged data file and the restart, for the Windows program under Wine.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWineDesktop, waitFor, sleep, BUILD_DIR } = require('./support/wine');
const { connect, readPort } = require('./support/automation');
const {
  PROGRAM,
  TITLE,
  LAUNCHER_CLASS,
  startTidemark,
  texts,
  dataDir,
  dataFile,
  launcher,
  waitShownAndFocused,
  waitHidden,
} = require('./support/tidemark');

const SHOTS = path.join(BUILD_DIR, 'windows-desktop-screenshots');
const LONG = 30_000;
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

let desk;
before(async () => {
  desk = await startWineDesktop({ label: 'instance' });
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  if (desk) await desk.stop();
});

const center = (r) => ({ x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 });
const launchers = async () => (await desk.windows()).filter((w) => w.class === LAUNCHER_CLASS);

// The tray's pop-up menu of the program with process id `pid`, once it shows.
const waitMenu = (pid) =>
  waitFor(async () => {
    const m = await desk.query('menu');
    return m && m.pid === pid ? m : null;
  }, { what: 'the tray menu' });

// Clicks entry `index` of the tray menu, which has `count` entries of one
// height (the probe cannot read another process's menu items). The pointer
// first rests on the entry, so that the icon's hover text goes away.
async function chooseFromMenu(menu, index, count) {
  const inner = { top: menu.rect.top + 3, bottom: menu.rect.bottom - 3 };
  const step = (inner.bottom - inner.top) / count;
  const x = (menu.rect.left + menu.rect.right) / 2;
  const y = inner.top + step * (index + 0.5);
  await desk.run('xdotool', ['mousemove', String(Math.round(desk.origin.x + x)), String(Math.round(desk.origin.y + y))]);
  await waitFor(async () => !(await desk.findWindow({ class: 'tooltips_class32', visible: true })), {
    what: 'the hover text to go',
  });
  await desk.click(x, y);
}

describe('one program: its tray icon, a second start and its log-on entry', () => {
  let app, page, icon;
  before(async () => {
    ({ app, page } = await startTidemark(desk, ['--autostart']));
    await app.waitForLine('Registered Alt+Space as global shortcut');
  });
  after(() => {
    if (page) page.close();
  });

  test('the tray icon shows with its hover text; the left button toggles the launcher and opens the menu', async () => {
    icon = await waitFor(() => desk.trayChange(), { timeout: LONG, what: 'an icon in the notification area' });
    assert.equal((await launcher(desk)).visible, false);
    const at = center(icon);
    await desk.run('xdotool', ['mousemove', String(Math.round(desk.origin.x + at.x)), String(Math.round(desk.origin.y + at.y))]);
    const tip = await waitFor(() => desk.findWindow({ class: 'tooltips_class32', visible: true }), {
      timeout: LONG,
      what: 'the icon\'s hover text',
    });
    assert.equal(tip.title, TITLE);

    await desk.click(at.x, at.y);
    await waitFor(async () => (await launcher(desk)).visible, { what: 'the launcher to show' });
    await waitMenu((await launcher(desk)).pid);
    await desk.screenshot(path.join(SHOTS, 'tray-menu.png'));
    await desk.key('Escape');
    await waitFor(async () => !(await desk.query('menu')), { what: 'the menu to close' });
    await page.window('hide');
    await waitHidden(desk);
  });

  test('"显示" in the right button\'s menu brings the launcher to the front', async () => {
    const at = center(icon);
    await desk.click(at.x, at.y, 3);
    const menu = await waitMenu((await launcher(desk)).pid);
    await chooseFromMenu(menu, 0, 2);
    await waitShownAndFocused(desk);
    await page.window('hide');
    await waitHidden(desk);
  });

  test('a second start hands its arguments over and exits 0; the first program\'s launcher comes to the front', async () => {
    const first = await launcher(desk);
    for (const args of [['--autostart'], []]) {
      assert.equal((await launcher(desk)).visible, false);
      const second = desk.wine(PROGRAM, args, {
        name: 'second',
        env: { TIDEMARK_AUTOMATION_DIR: desk.windowsPath(path.join(desk.tempDir, 'files')) },
      });
      assert.deepEqual(await second.waitExit(LONG), { code: 0, signal: null });
      const shown = await waitShownAndFocused(desk);
      assert.equal(shown.hwnd, first.hwnd);
      assert.equal((await launchers()).length, 1);
      await page.window('hide');
      await waitHidden(desk);
      assert.ok(!second.lines().some((l) => l.startsWith('Registered')), second.output());
    }
    assert.equal(app.exited, null);
  });

  test('set_autostart_enabled writes the Run value with the quoted program and --autostart, and removes it', async () => {
    const query = () => desk.reg('query', RUN_KEY, '/v', 'tidemark');
    assert.equal(await page.invoke('get_autostart_enabled'), false);
    assert.notEqual((await query()).code, 0);

    assert.equal(await page.invoke('set_autostart_enabled', { enabled: true }), null);
    const on = await query();
    assert.equal(on.code, 0, on.stderr);
    const value = on.stdout.match(/tidemark\s+REG_SZ\s+(.*)$/m);
    assert.ok(value, on.stdout);
    assert.equal(value[1].trim(), `"${desk.windowsPath(PROGRAM)}" --autostart`);
    assert.equal(await page.invoke('get_autostart_enabled'), true);

    assert.equal(await page.invoke('set_autostart_enabled', { enabled: false }), null);
    assert.notEqual((await query()).code, 0);
    assert.equal(await page.invoke('get_autostart_enabled'), false);
  });

  test('"退出" in the tray menu ends the program with 0 and takes the icon away', async () => {
    const at = center(icon);
    await desk.click(at.x, at.y, 3);
    const menu = await waitMenu((await launcher(desk)).pid);
    await chooseFromMenu(menu, 1, 2);
    assert.deepEqual(await app.waitExit(LONG), { code: 0, signal: null });
    await waitFor(async () => (await desk.trayChange()) === null, { timeout: LONG, what: 'the icon to go' });
    assert.deepEqual(await launchers(), []);
  });
});

describe('a damaged data file, and a restart', () => {
  let app, page;
  const damaged = '{"clipboard_history": [ this is not JSON';
  before(async () => {
    fs.mkdirSync(dataDir(desk), { recursive: true });
    fs.writeFileSync(dataFile(desk), damaged);
    ({ app, page } = await startTidemark(desk, ['--autostart', 'two words']));
    await app.waitForLine('Registered Alt+Space as global shortcut');
  });
  after(() => {
    if (page) page.close();
  });

  test('the damaged "data.json" is kept as data.json.corrupt-<millis> and saves go on', async () => {
    const started = Date.now();
    assert.deepEqual(await texts(page), []);
    await desk.xclipCopy('saved over the damaged file');
    await waitFor(async () => (await texts(page))[0] === 'saved over the damaged file', {
      timeout: LONG,
      what: 'the copy in the history',
    });
    const aside = await waitFor(
      () => fs.readdirSync(dataDir(desk)).find((f) => /^data\.json\.corrupt-\d+$/.test(f)),
      { what: 'data.json.corrupt-<millis>' },
    );
    assert.equal(fs.readFileSync(path.join(dataDir(desk), aside), 'utf8'), damaged);
    const millis = Number(aside.split('-').pop());
    // Milliseconds since 1970, around now (the prefix's clock is ours).
    assert.ok(Math.abs(millis - started) < 10 * 60_000, `${millis} vs ${started}`);
    await waitFor(
      () => {
        try {
          return JSON.parse(fs.readFileSync(dataFile(desk), 'utf8')).clipboard_history[0].text === 'saved over the damaged file';
        } catch {
          return false;
        }
      },
      { what: 'a readable data.json with the copy' },
    );
    assert.match(app.output(), /Kept the unreadable data\.json as .*data\.json\.corrupt-\d+/);
  });

  test('restart_app starts the program again with its arguments, and it keeps the data', async () => {
    assert.equal(await page.invoke('add_favorite_text', { name: '名字', text: 'kept across restarts' }), null);
    const oldPort = page.port;
    const from = app.mark();
    page.invoke('restart_app').catch(() => {});
    // The first program ends with 0; the new one writes its output where the first did.
    assert.deepEqual(await app.waitExit(LONG), { code: 0, signal: null });
    page.close();
    page = await connect(desk.automationDir, { notPort: oldPort, timeout: LONG });
    assert.notEqual(readPort(desk.automationDir), oldPort);
    const favourites = await waitFor(() => page.invoke('get_favorite_texts'), { what: 'the new program to answer' });
    assert.equal(favourites[0].text, 'kept across restarts');
    assert.equal((await texts(page))[0], 'saved over the damaged file');
    await waitFor(() => app.lines().slice(from).includes('Registered Alt+Space as global shortcut'), {
      what: 'the new program\'s output',
    });
    // --autostart came along: the new program keeps its launcher hidden.
    await sleep(1000);
    assert.equal((await launchers()).length, 1);
    assert.equal((await launcher(desk)).visible, false);
  });
});
