// The window's own buttons and edges: stay on top, hide, resize.
import { state } from './state.js';
import { el } from './dom.js';
import { win, windowOp } from './bridge.js';

export function hideWindow() {
  if (!win) return;
  windowOp('hide').catch(() => {});
}

export function togglePin() {
  state.pinned = !state.pinned;
  const want = state.pinned;
  windowOp('setAlwaysOnTop', want).then(
    () => {
      el.pinBtn.classList.toggle('active', want);
      el.pinBtn.title = want ? '取消钉住' : '钉住窗口';
    },
    (e) => {
      console.error('setAlwaysOnTop:', e);
      state.pinned = !want;
    },
  );
}

export function installResizeHandles() {
  for (const handle of document.querySelectorAll('.resize-handle')) {
    handle.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      windowOp('startResizeDragging', handle.dataset.dir).catch((err) => console.error('startResizeDragging:', err));
    });
  }
}
