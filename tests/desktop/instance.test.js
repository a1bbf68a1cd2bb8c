// What only a Linux desktop has of the program's life: a program file removed
// or replaced by an upgrade while it runs, and the Debian package. The
// stories every desktop shares are in tests/scenarios/instance.test.js.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startDesktop, waitFor, sleep, BUILD_DIR } = require('./support/desktop');
const { connect } = require('./support/automation');
const { PROGRAM, TITLE, launcherWindow, instances } = require('./support/launcher');

// The log-on entry's Exec line for the program, as a pattern.
const execLine = (program) => new RegExp(`^Exec=${program.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --autostart$`, 'm');

// A new automation connection once the restarted program answers `cmd`
// with a value that counts as an answer.
async function afterRestart(desk, cmd) {
  const page = await connect(desk.runtimeDir, { timeout: 20000 });
  const value = await waitFor(async () => {
    try {
      return await page.invoke(cmd);
    } catch {
      return null;
    }
  }, { what: 'the restarted program to answer' });
  return { page, value };
}

describe('a program removed or replaced by an upgrade while it runs', () => {
  let desk, dir, exe, app, page;
  before(async () => {
    // A copy of the program with its page and icons beside it, as in the build tree.
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tidemark-upgrade-'));
    exe = path.join(dir, 'tidemark');
    fs.copyFileSync(PROGRAM, exe);
    fs.chmodSync(exe, 0o755);
    for (const d of ['ui', 'icons']) fs.symlinkSync(path.join(BUILD_DIR, d), path.join(dir, d));
    desk = await startDesktop();
    app = desk.startProgram(exe, ['--autostart'], { name: 'tidemark' });
    page = await connect(desk.runtimeDir, { program: app });
  });
  after(async () => {
    if (page) page.close();
    for (const p of [...instances(desk, exe), ...instances(desk, `${exe} (deleted)`)]) process.kill(p.pid, 'SIGKILL');
    await desk.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('removed: restart_app answers why and the program runs on', async () => {
    fs.unlinkSync(exe);
    await assert.rejects(page.invoke('restart_app'), (e) => {
      assert.match(e.message, /^cannot restart .*tidemark \(deleted\): No such file or directory \(os error 2\)$/);
      return true;
    });
    assert.deepEqual(await page.invoke('get_favorite_texts'), []);
    assert.equal(app.exited, null);
  });

  test('replaced: the log-on entry and restart_app name the new program at its path', async () => {
    // An upgrade puts a new file where the running one was.
    fs.copyFileSync(PROGRAM, `${exe}.new`);
    fs.chmodSync(`${exe}.new`, 0o755);
    fs.renameSync(`${exe}.new`, exe);
    assert.equal(await page.invoke('set_autostart_enabled', { enabled: true }), null);
    const entry = fs.readFileSync(path.join(desk.configHome, 'autostart', 'com.ferngate.app.desktop'), 'utf8');
    assert.match(entry, execLine(exe));

    page.invoke('restart_app').catch(() => {});
    await app.waitExit();
    const restarted = await waitFor(() => instances(desk, exe)[0] || null, { what: 'the new program to start' });
    assert.deepEqual(restarted.args, ['--autostart']);
    page.close();
    ({ page } = await afterRestart(desk, 'get_autostart_enabled'));
  });
});

describe('the Debian package', () => {
  let desk, root;
  before(async () => {
    execFileSync('cpack', ['-G', 'DEB'], { cwd: BUILD_DIR, stdio: 'ignore' });
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'tidemark-deb-'));
    execFileSync('dpkg-deb', ['-x', path.join(BUILD_DIR, 'tidemark_1.0.4_amd64.deb'), root]);
    desk = await startDesktop({ tray: true });
  });
  after(async () => {
    if (desk) await desk.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  test('installs the program, its page, menu entry, software-centre entry and icons, and the installed program shows its launcher', async () => {
    for (const f of [
      'usr/bin/tidemark',
      'usr/share/tidemark/ui/index.html',
      'usr/share/tidemark/ui/assets/fonts/Inter-Variable.woff2',
      'usr/share/applications/com.ferngate.app.desktop',
      'usr/share/metainfo/com.ferngate.app.metainfo.xml',
      'usr/share/icons/hicolor/32x32/apps/tidemark.png',
      'usr/share/icons/hicolor/128x128/apps/tidemark.png',
    ])
      assert.ok(fs.existsSync(path.join(root, f)), f);
    const depends = execFileSync('dpkg-deb', ['-f', path.join(BUILD_DIR, 'tidemark_1.0.4_amd64.deb'), 'Depends'], { encoding: 'utf8' });
    for (const lib of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'fonts-noto-cjk']) assert.match(depends, new RegExp(lib));
    // Its removal takes the GNOME keyboard shortcut with it.
    const control = path.join(root, 'DEBIAN');
    execFileSync('dpkg-deb', ['-e', path.join(BUILD_DIR, 'tidemark_1.0.4_amd64.deb'), control]);
    const prerm = path.join(control, 'prerm');
    assert.ok(fs.statSync(prerm).mode & 0o100, 'prerm is executable');
    assert.match(fs.readFileSync(prerm, 'utf8'), /--forget-shortcut/);
    execFileSync('sh', ['-n', prerm]);

    const installed = desk.startProgram(path.join(root, 'usr/bin/tidemark'), [], { name: 'installed tidemark' });
    await installed.waitForLine('Registered Alt+Space as global shortcut');
    const fit = await installed.waitForLine(/^\[fit_window_height\] set height=(\d+)/);
    assert.equal(fit[1], '366');
    const win = await launcherWindow(desk);
    await waitFor(() => desk.isViewable(win), { what: 'the installed program\'s launcher' });
    await sleep(500);
    const launchers = [];
    for (const id of await desk.findWindows(`^${TITLE}$`, { visible: true }))
      if ((await desk.windowInfo(id)).width > 100) launchers.push(id);
    assert.deepEqual(launchers, [win]);
  });
});
