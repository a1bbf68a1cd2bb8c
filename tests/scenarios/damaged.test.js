// Damaged files at start: each is said on the program's output, a damaged
// data file is kept aside under a name of its own before the first save
// writes over it, and copies are saved again.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, waitFor } = require('../drivers');

const cases = [
  {
    name: 'a NUL byte at the start of both files',
    data: Buffer.from('123\0'),
    settings: Buffer.from('{"theme":"dark"}\0'),
    lines: [
      'Load error: syntax error at line 1, column 4: a NUL byte outside a string',
      'Load settings error: syntax error at line 1, column 17: a NUL byte outside a string',
    ],
  },
  {
    name: 'a data file that is not JSON',
    data: Buffer.from('{"clipboard_history": [ this is not JSON'),
    lines: [/Kept the unreadable data\.json as .*data\.json\.corrupt-\d+/],
  },
];

describe('damaged files at start', () => {
  let desk;
  before(async () => {
    desk = await startDesktop({ label: 'damaged' });
  });
  after(async () => {
    if (desk) await desk.stop();
  });

  for (const [i, c] of cases.entries()) {
    test(`${c.name}: said on the output, the data file kept aside, and saves go on`, async () => {
      const dir = desk.dataDir;
      fs.rmSync(dir, { recursive: true, force: true });
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'data.json'), c.data);
      if (c.settings) fs.writeFileSync(path.join(dir, 'settings.json'), c.settings);
      const started = Date.now();
      const { app, page } = await desk.start(['--autostart'], { name: `tidemark ${i}` });
      try {
        await app.waitForLine(desk.startedLine);
        assert.deepEqual(await page.invoke('get_clipboard_history'), []);

        const copied = `after the damage ${i}`;
        await desk.copy(copied);
        await waitFor(async () => (await page.invoke('get_clipboard_history'))[0]?.text === copied, {
          what: 'the copy in the history',
        });
        await waitFor(
          () => {
            try {
              return JSON.parse(fs.readFileSync(path.join(dir, 'data.json'), 'utf8')).clipboard_history[0].text === copied;
            } catch {
              return false;
            }
          },
          { what: 'a readable data.json with the copy' },
        );
        // Said at start, or as the first save keeps the damaged file aside.
        for (const line of c.lines) await app.waitForLine(line, { stream: typeof line === 'string' ? 'stderr' : undefined });
        const aside = fs.readdirSync(dir).filter((n) => /^data\.json\.corrupt-\d+$/.test(n));
        assert.equal(aside.length, 1, fs.readdirSync(dir).join(' '));
        assert.ok(fs.readFileSync(path.join(dir, aside[0])).equals(c.data), 'the damaged bytes are kept as they were');
        // Milliseconds since 1970, around now.
        const millis = Number(aside[0].split('-').pop());
        assert.ok(Math.abs(millis - started) < 10 * 60_000, `${millis} vs ${started}`);
      } finally {
        page.close();
        await app.stop();
      }
    });
  }
});
