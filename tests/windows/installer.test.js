// The setup people run, and the shipped program on a machine without the
// WebView2 runtime (Wine has none): a silent install puts every file and key
// in place; the installed program names the missing runtime in one message
// box and ends with status 2, touching no data; a second setup ends a running
// copy and upgrades it; a silent uninstall removes the program and keeps the
// user's history.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWineDesktop, waitFor, BUILD_DIR } = require('./support/wine');
const { connect } = require('./support/automation');
const { ROOT } = require('./support/tools');

const VERSION = /project\(tidemark VERSION ([0-9.]+)/.exec(fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
const SETUP = path.join(BUILD_DIR, `tidemark-${VERSION}-setup.exe`);
const MISSING_RUNTIME =
  '缺少 Microsoft Edge WebView2 运行时，无法显示界面。请安装后重新启动本程序：https://developer.microsoft.com/microsoft-edge/webview2/';
const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tidemark';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

describe('the setup', () => {
  let desk;
  let local;
  let installDir;
  let installedExe;
  let shortcut;

  before(async () => {
    assert.ok(fs.existsSync(SETUP), `${SETUP} is missing: run scripts/build-windows.sh`);
    desk = await startWineDesktop({ label: 'installer' });
    local = path.join(desk.roamingDir, '..', 'Local');
    installDir = path.join(local, 'Programs', 'tidemark');
    installedExe = path.join(installDir, 'tidemark.exe');
    shortcut = path.join(desk.roamingDir, 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'tidemark.lnk');
  });
  after(async () => {
    if (desk) await desk.stop();
  });

  const regValues = async (key) => {
    const r = await desk.reg('query', key);
    if (r.code !== 0) return null;
    const values = {};
    for (const m of r.stdout.matchAll(/^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$/gm)) values[m[1]] = m[3];
    return values;
  };
  const setup = async () => {
    const r = await desk.runWine(SETUP, ['/S'], { timeout: 180_000 });
    assert.equal(r.code, 0, `setup /S failed: ${r.stderr}`);
  };

  test('installs for the user without an administrator; the program names the missing runtime', async () => {
    await setup();
    for (const f of ['tidemark.exe', 'WebView2Loader.dll', 'uninstall.exe', 'ui/index.html', 'ui/app.js', 'ui/style.css']) {
      assert.ok(fs.existsSync(path.join(installDir, f)), `${f} installed`);
    }
    assert.ok(fs.existsSync(shortcut), 'the Start-menu shortcut');
    const entry = await regValues(UNINSTALL_KEY);
    assert.ok(entry, 'the uninstaller is registered for the user');
    assert.equal(entry.DisplayName, 'tidemark');
    assert.equal(entry.DisplayVersion, VERSION);
    assert.match(entry.DisplayIcon, /tidemark\.exe,0$/);
    assert.match(entry.UninstallString, /uninstall\.exe"$/);
    assert.ok(Number(entry.EstimatedSize) > 0, 'its size');

    const app = desk.wine(installedExe, [], { name: 'installed tidemark' });
    const box = await waitFor(() => desk.messageBox(), { timeout: 60_000, what: 'the missing-runtime message' });
    assert.deepEqual(box, { title: 'tidemark', text: MISSING_RUNTIME });
    assert.deepEqual(await app.waitExit(), { code: 2, signal: null });
    assert.equal(fs.existsSync(path.join(desk.roamingDir, 'com.ferngate.app')), false, 'no data folder made');
  });

  test('a second setup ends the running copy and upgrades it', async () => {
    // Without a runtime only the test build runs on, so it stands in for the
    // running copy at the installed place.
    fs.copyFileSync(path.join(BUILD_DIR, 'tidemark-automated.exe'), installedExe);
    fs.rmSync(path.join(desk.automationDir, 'automation-port'), { force: true });
    const app = desk.wine(installedExe, ['--autostart'], {
      name: 'running copy',
      env: { TIDEMARK_AUTOMATION_DIR: desk.windowsPath(desk.automationDir) },
    });
    const page = await connect(desk.automationDir, { program: app });
    assert.equal((await page.invoke('get_app_info')).version, VERSION);

    await setup();
    assert.deepEqual(await app.waitExit(), { code: 0, signal: null }, 'the running copy ended as its quit does');
    const shipped = path.join(BUILD_DIR, 'stage', 'tidemark', 'tidemark.exe');
    assert.ok(fs.readFileSync(installedExe).equals(fs.readFileSync(shipped)), 'the program was replaced');
  });

  test('a silent uninstall removes the program, its shortcut, keys and cache, and keeps the history', async () => {
    const data = path.join(desk.roamingDir, 'com.ferngate.app');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'data.json'), '{"clipboard_history": [], "favorites": []}');
    const cache = path.join(local, 'com.ferngate.app', 'webview');
    fs.mkdirSync(path.join(cache, 'EBWebView'), { recursive: true });
    const added = await desk.reg('add', RUN_KEY, '/v', 'tidemark', '/d', `"${desk.windowsPath(installedExe)}" --autostart`, '/f');
    assert.equal(added.code, 0);

    const r = await desk.runWine(path.join(installDir, 'uninstall.exe'), ['/S'], { timeout: 180_000 });
    assert.equal(r.code, 0);
    // The uninstaller runs on from a copy of itself: wait for what it leaves.
    await waitFor(() => !fs.existsSync(installDir), { timeout: 120_000, what: 'the program folder removed' });
    assert.equal(fs.existsSync(shortcut), false, 'the shortcut');
    assert.equal(await regValues(UNINSTALL_KEY), null, 'the uninstall entry');
    assert.equal((await regValues(RUN_KEY) || {}).tidemark, undefined, 'the log-on entry');
    assert.equal(fs.existsSync(cache), false, "the web view's local cache");
    assert.ok(fs.existsSync(path.join(data, 'data.json')), 'the history and favourites stay');
  });
});
