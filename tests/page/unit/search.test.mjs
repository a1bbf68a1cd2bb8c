// The search rules on their own, without a browser.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { CLIPBOARD_RENDER_LIMIT, favoriteMatches, filterItems, isSubsequence, pinyinCache, searchQueryOf } from '../../../ui/search.js';

describe('letters in order', () => {
  it('matches with gaps, never out of order, and compares whole characters', () => {
    const cases = [
      ['', 'anything', true],
      ['', '', true],
      ['zs', 'zhangsan', true],
      ['zhangsan', 'zhangsan', true],
      ['sz', 'zhangsan', false],
      ['zhangsann', 'zhangsan', false],
      ['地址', '个人地址', true],
      ['址地', '个人地址', false],
      ['𠀀', 'a𠀀b', true],
      ['a𠀀', 'b𠀀a', false],
      // Half of a character outside the basic plane is not that character.
      ['\uD840', '𠀀', false],
      ['\uDC00', '𠀀', false],
    ];
    for (const [q, target, want] of cases) assert.equal(isSubsequence(q, target), want, `${JSON.stringify(q)} in ${JSON.stringify(target)}`);
  });
});

describe('favourites', () => {
  pinyinCache.set('个人地址', 'gerendizhi');
  const address = { id: 'f1', name: '个人地址', text: 'Beijing, Example Road 88' };
  const command = { id: 'f2', name: 'Start Command', text: 'git log --oneline' };
  const unconverted = { id: 'f3', name: '会议', text: 'notes' };
  // The answer after an edit: same id, new name.
  pinyinCache.set('公司地址', 'gongsidizhi');
  const edited = { ...address, name: '公司地址' };

  it('are found by name, by the name\'s pinyin and by a piece of text', () => {
    const cases = [
      [address, '地址', true, 'name, in order'],
      [address, 'grdz', true, 'pinyin, gaps allowed'],
      [address, 'gerendizhi', true, 'whole pinyin'],
      [address, 'zdrg', false, 'pinyin out of order'],
      [address, 'example road', true, 'text, as a piece'],
      [address, 'exroad', false, 'text is not searched with gaps'],
      [command, 'stcmd', true, 'name, case folded'],
      [command, '--oneline', true, 'text'],
      [unconverted, 'hy', false, 'no pinyin until the converter has answered'],
      [unconverted, '会议', true, 'but its name still is'],
      [edited, 'gsdz', true, 'an edited name, by its pinyin'],
      [edited, 'grdz', false, 'and no longer by the old one'],
    ];
    for (const [item, q, want, why] of cases) assert.equal(favoriteMatches(item, q), want, `${item.name} / ${q}: ${why}`);
  });

  it('all show, unlimited, for an empty query; a query keeps their order', () => {
    const many = Array.from({ length: CLIPBOARD_RENDER_LIMIT + 5 }, (_, i) => ({ id: 'n' + i, name: 'name ' + i, text: 't' }));
    assert.equal(filterItems(many, true, '').length, many.length);
    assert.deepEqual(filterItems([command, address, unconverted], true, 'd').map((f) => f.id), ['f2', 'f1']);
  });
});

describe('history', () => {
  const items = Array.from({ length: 30 }, (_, i) => ({ id: 'h' + i, text: i % 2 ? `Odd Entry ${i}` : `even ${i}` }));

  it('is searched by a piece of its text and shows at most its first twenty', () => {
    assert.deepEqual(filterItems(items, false, '').map((c) => c.id), items.slice(0, CLIPBOARD_RENDER_LIMIT).map((c) => c.id));
    assert.deepEqual(filterItems(items, false, 'odd entry 1').map((c) => c.id), ['h1', 'h11', 'h13', 'h15', 'h17', 'h19']);
    assert.deepEqual(filterItems(items, false, 'oe'), [], 'no gaps in the history');
    assert.equal(filterItems(items, false, 'odd').length, 15);
  });

  it('takes the typed query trimmed and folded to lower case', () => {
    assert.equal(searchQueryOf('  Odd ENTRY '), 'odd entry');
    assert.equal(searchQueryOf('地址\n'), '地址');
  });
});
