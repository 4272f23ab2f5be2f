// The main window's dialogs (the quit dialog and the update sheets) as modal dialogs: the focus moves
// into one as it opens, Tab keeps it inside, Escape answers with the dialog's own way out (Cancel or
// Later; a required update has none), and the focus goes back to the control that opened it. Every
// handler sits on the document, so that re-rendered pages keep the behaviour.
(() => {
  const ESCAPE_WORDS = ['quit-cancel', 'update-later', 'update-dismiss'];
  const FOCUSABLE = 'button:not([disabled]),a[href],input:not([disabled]),select,textarea,[tabindex]:not([tabindex="-1"])';
  let opener = null;
  let shown = null;

  const visible = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
  const openDialog = () => Array.from(document.querySelectorAll('[aria-modal="true"],.update-modal,.update-lock'))
    .find(visible) || null;
  const focusables = (dialog) => Array.from(dialog.querySelectorAll(FOCUSABLE)).filter(visible);
  const wordOf = (button) => {
    const handler = button.getAttribute('onclick') || '';
    return ESCAPE_WORDS.find((word) => handler.includes(`'${word}'`));
  };

  // The opener may have been replaced by a re-render: the control posting the same word stands in.
  function giveFocusBack() {
    if (!opener) return;
    let target = opener.isConnected ? opener : null;
    if (!target && opener.handler) {
      target = Array.from(document.querySelectorAll('[onclick]'))
        .find((node) => node.getAttribute('onclick') === opener.handler && visible(node)) || null;
    }
    if (target && target.focus) target.focus();
    opener = null;
  }

  function follow() {
    const dialog = openDialog();
    if (dialog === shown) return;
    if (dialog && !shown) {
      const active = document.activeElement;
      if (active && active !== document.body && !dialog.contains(active)) {
        opener = active;
        opener.handler = active.getAttribute('onclick');
      }
    }
    shown = dialog;
    if (dialog) {
      const all = focusables(dialog);
      const safe = all.find((button) => wordOf(button)) || all[0];
      if (safe && !dialog.contains(document.activeElement)) safe.focus();
    } else {
      giveFocusBack();
    }
  }

  follow();
  new MutationObserver(follow).observe(document.documentElement,
    { subtree: true, childList: true, attributes: true, attributeFilter: ['style', 'hidden', 'class'] });

  document.addEventListener('keydown', (event) => {
    const dialog = openDialog();
    if (!dialog) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      const way_out = focusables(dialog).find((button) => wordOf(button));
      if (way_out) window.ipc.postMessage(wordOf(way_out));
      return;
    }
    if (event.key !== 'Tab') return;
    const all = focusables(dialog);
    if (all.length === 0) {
      event.preventDefault();
      return;
    }
    const index = all.indexOf(document.activeElement);
    const next = event.shiftKey ? (index <= 0 ? all.length - 1 : index - 1) : (index + 1) % all.length;
    event.preventDefault();
    all[next].focus();
  }, true);

  // A click outside the open dialog's controls must not move the focus out of it.
  document.addEventListener('focusin', (event) => {
    const dialog = openDialog();
    if (dialog && !dialog.contains(event.target)) {
      const all = focusables(dialog);
      if (all.length) all[0].focus();
    }
  });
})();
