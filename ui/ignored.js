// The settings panel's page of ignored programs: the programs seen copying
// lately, each with a switch that keeps its copies out of the history, and
// the saved list, each with a way back.
import { el, make } from './dom.js';
import { call, errorText } from './bridge.js';
import { setMessage } from './messages.js';
import { readClipboardSources } from './sources.js';

const EMPTY_SOURCES = '还没有看到哪个程序复制过内容。';
const EMPTY_IGNORED = '没有忽略任何程序。';

// The last state shown, to put a switch back when its change fails.
let shown = null;
// A failed load says so until a load succeeds; a failed change until the next.
let loadFailed = false;

function emptyLine(text) {
  return make('div', 'source-empty', text);
}

function programRow(program) {
  const row = make('div', 'source-row');
  row.dataset.id = program.id;
  const name = make('span', 'source-name', program.name);
  name.title = program.id;
  row.append(name);
  return row;
}

function sourceRow(program) {
  const row = programRow(program);
  const label = make('label', 'switch-row source-switch');
  const input = make('input', 'switch-input');
  input.type = 'checkbox';
  input.checked = program.ignored;
  // Every row's label reads the same: the name tells them apart.
  input.setAttribute('aria-label', '不记录 ' + program.name + ' 复制的内容');
  const track = make('span', 'switch');
  track.setAttribute('aria-hidden', 'true');
  track.append(make('span', 'switch-thumb'));
  label.append(input, track, make('span', 'switch-text', '不记录'));
  input.addEventListener('change', () => setIgnored(program.id, input.checked));
  row.append(label);
  return row;
}

function ignoredRow(program) {
  const row = programRow(program);
  const remove = make('button', 'source-remove', '移除');
  remove.type = 'button';
  remove.tabIndex = -1;
  remove.title = '重新记录 ' + program.name + ' 复制的内容';
  remove.addEventListener('click', () => setIgnored(program.id, false));
  row.append(remove);
  return row;
}

function render(sources) {
  shown = sources;
  const { available } = sources;
  el.sourcesUnavailable.hidden = available;
  el.sourcesRecent.hidden = !available;
  el.sourceList.replaceChildren(...(sources.sources.length ? sources.sources.map(sourceRow) : [emptyLine(EMPTY_SOURCES)]));
  el.ignoredList.replaceChildren(...(sources.ignored.length ? sources.ignored.map(ignoredRow) : [emptyLine(EMPTY_IGNORED)]));
}

function accept(answer) {
  const sources = readClipboardSources(answer);
  if (!sources) throw new Error('answer is not a list of programs');
  render(sources);
}

export function loadIgnoredPrograms() {
  return call('get_clipboard_sources', {})
    .then((answer) => {
      accept(answer);
      if (loadFailed) setMessage(el.ignoredError, '', false);
      loadFailed = false;
    })
    .catch((e) => {
      loadFailed = true;
      setMessage(el.ignoredError, '读取失败: ' + errorText(e), false);
    });
}

function setIgnored(id, ignored) {
  setMessage(el.ignoredError, '', false);
  loadFailed = false;
  return call('set_source_ignored', { id, ignored })
    .then(accept)
    .catch((e) => {
      setMessage(el.ignoredError, '设置失败: ' + errorText(e), false);
      if (shown) render(shown);
    });
}

// A copy may come from a program not listed yet: the page keeps up while it
// is in sight, and loads afresh when opened.
export function refreshIgnoredProgramsIfShown() {
  if (!el.settingsModal.hidden && !el.sectionIgnored.hidden) loadIgnoredPrograms();
}
