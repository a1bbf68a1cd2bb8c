// Programs whose copies are never kept: the desktop names the program that
// copied, the user ignores it from the list of programs seen, and its next
// copy is passed over while another program's is kept; the list outlives a
// restart. Where the desktop names no program (Wayland's data-control), the
// page is told the feature is not available.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor, sleep } = require('../drivers');

const LONG = 30_000;
const texts = async (page) => (await page.invoke('get_clipboard_history')).map((i) => i.text);

describe('ignored programs', () => {
  let desk, app, page;
  before(async () => {
    desk = await startDesktop({ label: 'ignored' });
    ({ app, page } = await desk.start(['--autostart']));
    await app.waitForLine(desk.startedLine);
    await page.listen('clipboard-update');
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('a copy from an ignored program is not kept, one from another program is, and the list outlives a restart', async (t) => {
    if (!desk.copyingPrograms) {
      const sources = await page.invoke('get_clipboard_sources');
      assert.equal(sources.available, false);
      t.skip('this desktop does not say which program copied; the page is told so');
      return;
    }
    const [vault, other] = await desk.copyingPrograms();
    const captured = (text, seen) =>
      Promise.all([
        waitFor(async () => (await texts(page))[0] === text, { timeout: LONG, what: `"${text}" at the top of the history` }),
        page.waitEvent('clipboard-update', seen),
      ]);
    const top = async () => (await page.invoke('get_clipboard_sources')).sources[0];

    // Seen once, and named.
    let seen = page.count('clipboard-update');
    await vault.copy('from the program, before it is ignored');
    await captured('from the program, before it is ignored', seen);
    const source = await top();
    assert.match(source.name, new RegExp(vault.name, 'i'));
    assert.equal(source.ignored, false);
    const answer = await page.invoke('set_source_ignored', { id: source.id, ignored: true });
    assert.deepEqual(answer.ignored, [{ id: source.id, name: source.name }]);

    seen = page.count('clipboard-update');
    await other.copy('from another program');
    await captured('from another program', seen);
    assert.match((await top()).name, new RegExp(other.name, 'i'));

    // The ignored program's copy is looked at (its program comes to the top
    // of those seen) and passed over: not kept, not announced.
    seen = page.count('clipboard-update');
    await vault.copy('s3cret from the ignored program');
    await waitFor(async () => (await top()).id === source.id, { timeout: LONG, what: 'the ignored program seen again' });
    await sleep(500);
    assert.equal(page.count('clipboard-update'), seen);
    assert.equal((await texts(page))[0], 'from another program');

    await other.copy('from another program again');
    await captured('from another program again', seen);
    assert.ok(!(await texts(page)).includes('s3cret from the ignored program'));
    assert.ok(!fs.readFileSync(path.join(desk.dataDir, 'data.json'), 'utf8').includes('s3cret'));

    // After a restart the list is still there.
    assert.ok(fs.readFileSync(path.join(desk.dataDir, 'settings.json'), 'utf8').includes('ignored_apps'));
    page.invoke('restart_app').catch(() => {});
    assert.deepEqual(await app.waitExit(LONG), { code: 0, signal: null });
    page.close();
    page = await desk.reconnect();
    await page.listen('clipboard-update');
    assert.deepEqual((await page.invoke('get_clipboard_sources')).ignored, [{ id: source.id, name: source.name }]);
    seen = page.count('clipboard-update');
    await vault.copy('s3cret after the restart');
    await waitFor(async () => (await top())?.id === source.id, { timeout: LONG, what: 'the ignored program seen after the restart' });
    await other.copy('kept after the restart');
    await captured('kept after the restart', seen);
    assert.ok(!(await texts(page)).includes('s3cret after the restart'));
  });
});
