// Converts favourite names to their toneless pinyin, lower-cased and without
// spaces, off the page's thread. The page starts it for names it has not
// converted yet and ends it once they are: the converter's dictionary then
// goes with it.
'use strict';
importScripts('vendor/pinyin-pro/index.js');

function toPinyin(name) {
  try {
    const s = self.pinyinPro.pinyin(String(name), { toneType: 'none', type: 'string' });
    return typeof s === 'string' ? s.replace(/\s+/g, '').toLowerCase() : '';
  } catch {
    return '';
  }
}

self.onmessage = (e) => {
  const names = Array.isArray(e.data) ? e.data : [];
  self.postMessage({ names, pinyin: names.map(toPinyin) });
};
