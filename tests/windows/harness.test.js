// The Windows test harness itself, where no test of the program exercises it
// yet: the probe reads a message box another Wine program shows, and presses
// its OK.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startWineDesktop, waitFor } = require('./support/wine');
const { windowsTool } = require('./support/tools');

describe('the probe', () => {
  let desk;
  before(async () => {
    desk = await startWineDesktop({ label: 'harness' });
  });
  after(async () => {
    if (desk) await desk.stop();
  });

  test('reads a message box\'s title and text, and dismisses it with OK', async () => {
    assert.equal(await desk.messageBox(), null);
    const shower = desk.wine(windowsTool('probe'), ['say', 'tidemark'], { stdin: 'pipe', name: 'message box' });
    shower.child.stdin.end('数据文件已损坏\nsecond line');
    const box = await waitFor(() => desk.messageBox(), { timeout: 30_000, what: 'a message box' });
    assert.deepEqual(box, { title: 'tidemark', text: '数据文件已损坏\nsecond line' });
    // Its own answer: the OK button (IDOK, 1) was pressed.
    await shower.waitForLine(/^1$/);
    assert.deepEqual(await shower.waitExit(), { code: 0, signal: null });
    assert.equal(await desk.messageBox(), null);
  });
});
