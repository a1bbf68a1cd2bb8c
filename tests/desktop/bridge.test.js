// The bridge of the real program under pressure and hostile input: a
// thousand calls in flight, malformed and unknown messages, and entry texts
// full of markup that must show literally and run nothing.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startDesktop, waitFor, BUILD_DIR } = require('./support/desktop');
const { connect } = require('./support/automation');
const { PROGRAM, waitForPage } = require('./support/launcher');


describe('the bridge', () => {
  let desk, app, page;
  before(async () => {
    desk = await startDesktop();
    app = desk.startProgram(PROGRAM, [], { name: 'tidemark' });
    page = await connect(desk.runtimeDir, { program: app });
    await waitForPage(page);
  });
  after(async () => {
    if (page) page.close();
    if (desk) await desk.stop();
  });

  test('a thousand calls in flight at once all answer', async () => {
    const answers = await page.evaluate(`Promise.all(Array.from({ length: 1000 }, (_, i) =>
        i % 2 ? window.tidemark.invoke('get_app_info').then((a) => a.identifier)
              : window.tidemark.invoke('add_favorite_text', { name: 'n' + i, text: 't' + i }).then(() => 'added')))`);
    assert.equal(answers.length, 1000);
    assert.ok(answers.every((a, i) => a === (i % 2 ? 'com.ferngate.app' : 'added')));
    assert.equal((await page.invoke('get_favorite_texts')).length, 500);
  });

  test('malformed and unknown messages get a clear refusal', async () => {
    const raw = await page.evaluate(`Promise.all(['garbage', '{"id":1}', '[1,2]', '{"id":2,"cmd":"get_settings","args":5}']
        .map((m) => window.webkit.messageHandlers.tidemark.postMessage(m).then((r) => JSON.parse(r))))`);
    for (const answer of raw) {
      assert.equal(answer.ok, false);
      assert.match(answer.error, /^malformed bridge message: /);
    }
    const unknown = await page.evaluate("window.tidemark.invoke('drop_tables').then(() => 'answered', (e) => e)");
    assert.equal(unknown, 'unknown command: drop_tables');
    const missing = await page.evaluate("window.tidemark.invoke('delete_favorite_text', {}).then(() => 'answered', (e) => e)");
    assert.match(missing, /delete_favorite_text.*`id`/);
    assert.equal(app.exited, null);
  });

  test('entry texts full of markup show literally and run nothing', async () => {
    const name = '<img src=x onerror="window.__ran = 1">';
    const text = '<script>window.__ran = 2</script><b>bold?</b> &amp; "quoted"';
    assert.equal(await page.invoke('add_favorite_text', { name, text }), null);
    // The page loads the favourites when it starts.
    await page.evaluate('(() => { location.reload(); return true; })()');
    await waitFor(
      async () => {
        try {
          return await page.evaluate(
            "location.protocol === 'tidemark:' && typeof window.tidemark === 'object' && document.readyState === 'complete' && !!document.querySelector('.view-tab[data-view=\"favorites\"]')",
          );
        } catch {
          return false;
        }
      },
      { what: 'the page to load again' },
    );
    // Clicked until the page script, loaded after the markup, has taken the tab.
    await waitFor(
      async () => {
        await page.evaluate("(() => { document.querySelector('.view-tab[data-view=\"favorites\"]').click(); return true; })()");
        return page.evaluate("document.querySelectorAll('.fav-item').length > 0");
      },
      { what: 'the favourites view to show its entries' },
    );
    const shown = await waitFor(
      () =>
        page.evaluate(`(() => {
          const entry = [...document.querySelectorAll('.fav-item')].find((e) => e.querySelector('.fav-name').textContent.includes('<img'));
          return entry ? { name: entry.querySelector('.fav-name').textContent, text: entry.querySelector('.clip-text').textContent,
                           elements: entry.querySelectorAll('img, script, b').length } : null; })()`),
      { what: 'the favourite to be shown' },
    );
    assert.deepEqual(shown, { name, text, elements: 0 });
    assert.equal(await page.evaluate('window.__ran === undefined'), true);
  });
});
