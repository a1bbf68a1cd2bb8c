// The settings panel's message lines: a failure in the error colour, a
// success in the primary one, scrolled into sight as they change.

export function setMessage(node, text, success) {
  node.textContent = text;
  node.classList.toggle('success', !!success);
  keepMessageInSight(node);
}

// At the launcher's usual height a section can be taller than the panel, and
// its message line is the last thing in it: scroll the content just enough
// that a message shows, whatever the reloads change above it.
export function keepMessageInSight(node) {
  if (!node.textContent || node.offsetParent === null) return;
  const area = node.closest('.settings-content');
  if (!area) return;
  const view = area.getBoundingClientRect();
  const line = node.getBoundingClientRect();
  const bottom = view.top + area.clientTop + area.clientHeight - (parseFloat(getComputedStyle(area).paddingBottom) || 0);
  const top = view.top + area.clientTop;
  if (line.bottom > bottom) area.scrollTop += Math.ceil(line.bottom - bottom);
  else if (line.top < top) area.scrollTop -= Math.ceil(top - line.top);
}
