// The converter is a third of a megabyte of script and holds a dozen
// megabytes once read, for the favourites search alone. It runs in a worker
// started when the favourites view shows names not converted yet, and ended
// as soon as they are, or when the launcher hides: the memory goes back
// with it. A search typed before the names are in is filtered again then.
import { state } from './state.js';
import { isSubsequence, pinyinCache } from './search.js';

let pinyinWorker = null;
const pinyinAsked = new Set();
let converterMissing = false;
let redraw = () => {};

function endPinyinWorker() {
  if (!pinyinWorker) return;
  pinyinWorker.terminate();
  pinyinWorker = null;
  pinyinAsked.clear();
}

function startPinyinWorker() {
  let worker;
  try {
    worker = new Worker('pinyin-worker.js');
  } catch (e) {
    converterMissing = true;
    return null;
  }
  worker.onmessage = (e) => {
    if (worker !== pinyinWorker) return;
    const { names, pinyin } = e.data || {};
    if (!Array.isArray(names) || !Array.isArray(pinyin)) return;
    // Drawn again only when a search now finds more: a long list drawn
    // in batches would start over for nothing.
    let more = false;
    names.forEach((n, i) => {
      const py = typeof pinyin[i] === 'string' ? pinyin[i] : '';
      pinyinCache.set(n, py);
      pinyinAsked.delete(n);
      if (state.searchQuery && isSubsequence(state.searchQuery, py)) more = true;
    });
    if (!pinyinAsked.size) endPinyinWorker();
    if (more && state.currentView === 'favorites') redraw();
  };
  // Without the converter the search keeps to names and text.
  worker.onerror = (e) => {
    e.preventDefault();
    if (worker !== pinyinWorker) return;
    endPinyinWorker();
    converterMissing = true;
  };
  return worker;
}

export function convertFavoriteNames() {
  if (converterMissing) return;
  const live = new Set(state.favoriteItems.map((f) => String(f.name ?? '')));
  if (pinyinCache.size > live.size * 2 + 64) {
    for (const key of pinyinCache.keys()) if (!live.has(key)) pinyinCache.delete(key);
  }
  const pending = Array.from(live).filter((n) => !pinyinCache.has(n) && !pinyinAsked.has(n));
  if (!pending.length) return;
  if (!pinyinWorker) pinyinWorker = startPinyinWorker();
  if (!pinyinWorker) return;
  for (const n of pending) pinyinAsked.add(n);
  pinyinWorker.postMessage(pending);
}

// renderList is handed in: the list starts conversions, so it cannot be imported here.
export function installPinyin(renderList) {
  redraw = renderList;
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) endPinyinWorker();
    else if (state.currentView === 'favorites') convertFavoriteNames();
  });
}
