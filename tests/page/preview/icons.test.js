// The icon font is cut down to the ligatures in ui/icons.txt: every icon the
// page can show must be listed there, and each must render as one glyph.
'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { previewSuite } = require('../support/preview-state');

const UI = path.join(__dirname, '..', '..', '..', 'ui');
const listed = fs
  .readFileSync(path.join(UI, 'icons.txt'), 'utf8')
  .split('\n')
  .filter((l) => /^[a-z0-9_]+$/.test(l));

const preview = previewSuite();

describe('icons', () => {
  it('every icon in the markup and the page scripts is in the cut-down font', () => {
    const html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
    const script = fs
      .readdirSync(UI)
      .filter((f) => f.endsWith('.js'))
      .map((f) => fs.readFileSync(path.join(UI, f), 'utf8'))
      .join('\n');
    const used = new Set([
      ...[...html.matchAll(/class="icon"[^>]*>([a-z0-9_]+)</g)].map((m) => m[1]),
      ...[...script.matchAll(/icon\('([a-z0-9_]+)'\)/g)].map((m) => m[1]),
      ...[...script.matchAll(/menuItem\('[^']*', '([a-z0-9_]+)'/g)].map((m) => m[1]),
      ...[...script.matchAll(/'(light_mode|dark_mode)'/g)].map((m) => m[1]),
    ]);
    assert.ok(used.size >= 10, `found only ${[...used]}`);
    for (const name of used) assert.ok(listed.includes(name), `icon "${name}" is missing from ui/icons.txt`);
  });

  it('each listed icon renders as a single glyph, not as its name', async () => {
    const opened = await preview.open({});
    try {
      const { page } = opened;
      await page.evaluate(() => document.fonts.ready);
      const widths = await page.evaluate(async (names) => {
        const out = {};
        for (const name of names) {
          const span = document.createElement('span');
          span.className = 'icon';
          span.style.cssText = 'font-size:24px;position:absolute;left:0;top:0';
          span.textContent = name;
          document.body.append(span);
          await document.fonts.load('24px "Material Symbols Outlined"', name);
          out[name] = span.getBoundingClientRect().width;
          span.remove();
        }
        return out;
      }, listed);
      for (const [name, width] of Object.entries(widths)) assert.ok(width > 12 && width <= 30, `${name}: ${width}px wide`);
    } finally {
      await opened.context.close();
    }
  });
});
