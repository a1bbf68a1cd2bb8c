// The search rules. The history is searched by text, the favourites by name
// (letters in order, gaps allowed), by the name's pinyin the same way, and by
// text. No document here: the rules are tested on their own.

export const CLIPBOARD_RENDER_LIMIT = 20;

// Walks the target once; gaps are allowed, order is not. Compares whole
// code points so that a character outside the basic plane matches only itself.
export function isSubsequence(query, target) {
  if (!query) return true;
  const qn = query.length;
  let qi = 0;
  let q = query.codePointAt(0);
  for (let ti = 0; ti < target.length;) {
    const c = target.codePointAt(ti);
    ti += c > 0xffff ? 2 : 1;
    if (c === q) {
      qi += q > 0xffff ? 2 : 1;
      if (qi >= qn) return true;
      q = query.codePointAt(qi);
    }
  }
  return false;
}

// Converting a name costs tens of microseconds, which thousands of
// favourites would turn into a dropped frame per keystroke: names are
// converted once, cached across reloads, and looked up while typing.
export const pinyinCache = new Map();
const lowerCache = new WeakMap();

export function pinyinOf(name) {
  const s = pinyinCache.get(String(name));
  return s === undefined ? null : s;
}

export function lowerOf(item) {
  let l = lowerCache.get(item);
  if (!l) {
    l = { name: String(item.name ?? '').toLowerCase(), text: String(item.text ?? '').toLowerCase() };
    lowerCache.set(item, l);
  }
  return l;
}

export function favoriteMatches(item, q) {
  const l = lowerOf(item);
  if (isSubsequence(q, l.name)) return true;
  if (l.text.includes(q)) return true;
  const py = pinyinOf(item.name ?? '');
  return py !== null && isSubsequence(q, py);
}

// What the search box typed becomes the query: trimmed and lower-cased.
export function searchQueryOf(typed) {
  return String(typed).trim().toLowerCase();
}

// The entries a view shows for a query: the history by text and at most its
// first twenty, the favourites by the rules above and all of them.
export function filterItems(source, favorites, q) {
  let items = source;
  if (q) {
    items = favorites
      ? source.filter((f) => favoriteMatches(f, q))
      : source.filter((c) => lowerOf(c).text.includes(q));
  }
  if (!favorites) items = items.slice(0, CLIPBOARD_RENDER_LIMIT);
  return items;
}
