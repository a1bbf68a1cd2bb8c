// The window fit's arithmetic and its narrowed-width rule, without a browser.
// The numbers are the launcher's own: a 43 px header, a 37 px footer, a list
// padded 4 px with 2 px between 26 px entries, 366 px in all.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FALLBACK_ENTRY_HEIGHT, fitHeight, outerOf, widthWatch } from '../../../ui/fit.js';

const list = { padTop: 4, padBottom: 4, gap: 2 };

describe('the fitted height', () => {
  it('is the chrome and ten entries, measured or assumed', () => {
    const cases = [
      [{ chrome: 80, entryCount: 3, entryHeight: 26 }, 366, 'a short list counts ten of its first entry'],
      [{ chrome: 80, entryCount: 0 }, 80 + 8 + 10 * FALLBACK_ENTRY_HEIGHT + 18, 'an empty list assumes its entry height'],
      [{ chrome: 80, entryCount: 2, entryHeight: 40 }, 80 + 8 + 400 + 18, 'taller entries, taller window'],
      [{ chrome: 43, entryCount: 3, entryHeight: 26 }, 329, 'the narrow layout has no footer'],
      // Ten or more: down to the tenth entry's bottom, wherever the list is scrolled.
      [{ chrome: 80, entryCount: 30, tenthBottom: 325, listTop: 43, scrollTop: 0 }, 366, 'ten entries measured'],
      [{ chrome: 80, entryCount: 30, tenthBottom: 225, listTop: 43, scrollTop: 100 }, 366, 'scrolled by 100'],
      [{ chrome: 80, entryCount: 12, tenthBottom: 405, listTop: 43, scrollTop: 0, entryHeight: 26 }, 446, 'the tenth entry counts, not the first'],
    ];
    for (const [m, want, why] of cases) assert.equal(fitHeight({ ...list, ...m }), want, why);
  });

  it('rounds up, but not for sub-pixel noise', () => {
    const cases = [
      [80.0000001, 366],
      [79.9999999, 366],
      [80.2, 367],
      [80.5, 367],
      [80.001, 367],
    ];
    for (const [chrome, want] of cases) assert.equal(fitHeight({ ...list, chrome, entryCount: 1, entryHeight: 26 }), want, String(chrome));
  });

  it('counts a row with its margins, and a row not laid out as nothing', () => {
    assert.equal(outerOf(37, '0px', '0px'), 37);
    assert.equal(outerOf(30, '6px', '2.5px'), 38.5);
    assert.equal(outerOf(30, '', undefined), 30);
    assert.equal(outerOf(0, '6px', '6px'), 0);
  });
});

describe('a fit made in the narrow layout', () => {
  // Each step: [event, width, narrow] -> whether the page fits again.
  const cases = [
    ['narrowed, then the back end gives the width back', [['sent', 200, true], ['resized', 360, false, true]]],
    ['only once', [['sent', 200, true], ['resized', 360, false, true], ['resized', 300, false, false]]],
    ['a resize to the same width is not the width coming back', [['sent', 200, true], ['resized', 200, false, false], ['resized', 360, false, true]]],
    ['a fit at full width waits for nothing: a later drag is the user\'s', [['sent', 360, false], ['resized', 200, false, false]]],
    ['a narrow fit followed by a full one waits for nothing', [['sent', 200, true], ['sent', 360, false], ['resized', 200, false, false]]],
    ['a refused fit brings no width back', [['sent', 200, true], ['refused', 200], ['resized', 150, false, false]]],
    ['a refusal of an older fit leaves the newer one waiting', [['sent', 200, true], ['sent', 180, true], ['refused', 200], ['resized', 360, false, true]]],
  ];
  for (const [name, steps] of cases) {
    it(name, () => {
      const watch = widthWatch();
      for (const [event, width, narrow, want] of steps) {
        if (event === 'sent') watch.sent(width, narrow);
        else if (event === 'refused') watch.refused(width);
        else assert.equal(watch.resized(width), want, `${event} to ${width}`);
      }
    });
  }
});
