// The programs a copy comes from, as get_clipboard_sources and
// set_source_ignored answer them, read for the settings panel. No document,
// no bridge: node can test it.

// The file name of a program's path, Linux or Windows, without ".exe", as
// the back end names programs: for an entry it sent without a name.
export function programName(id) {
  const parts = String(id).split(/[\\/]/).filter((p) => p !== '');
  const file = parts.length ? parts[parts.length - 1] : '';
  const name = /.\.exe$/i.test(file) ? file.slice(0, -4) : file;
  return name || String(id);
}

// Entries without a usable id cannot be switched, so they are left out; an
// id listed twice is shown once, where it first came.
function readPrograms(list) {
  if (!Array.isArray(list)) return [];
  const seen = new Set();
  const out = [];
  for (const p of list) {
    if (!p || typeof p !== 'object' || typeof p.id !== 'string' || p.id === '' || seen.has(p.id)) continue;
    seen.add(p.id);
    const name = typeof p.name === 'string' && p.name.trim() !== '' ? p.name.trim() : programName(p.id);
    out.push({ id: p.id, name, ignored: p.ignored === true });
  }
  return out;
}

// { available, sources: [{id, name, ignored}], ignored: [{id, name}] }, or
// null when the answer is no such object. A program on the saved list shows
// its switch on even where its own entry says otherwise: the list is what the
// back end acts on.
export function readClipboardSources(answer) {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return null;
  const ignored = readPrograms(answer.ignored).map(({ id, name }) => ({ id, name }));
  const saved = new Set(ignored.map((p) => p.id));
  const sources = readPrograms(answer.sources).map((p) => ({ ...p, ignored: p.ignored || saved.has(p.id) }));
  return { available: answer.available === true, sources, ignored };
}
