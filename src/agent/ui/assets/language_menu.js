// The settings page's language menu. Every handler sits on the document, not on the elements, so
// that the menu keeps working after the page body is replaced by a re-render.
(() => {
  const trigger = () => document.getElementById('language-trigger');
  const menu = () => document.getElementById('language-menu');
  const options = () => Array.from(document.querySelectorAll('#language-menu .language-option'));
  const isOpen = () => { const m = menu(); return !!m && !m.hidden; };
  const clamp = (value, low, high) => Math.max(low, Math.min(value, high));

  function place(button, list) {
    const box = button.getBoundingClientRect();
    const width = window.innerWidth;
    const below = window.innerHeight - box.bottom;
    const above = box.top;
    const downward = below >= 150 || below > above;
    const room = (downward ? below : above) - 20;
    list.style.position = 'fixed';
    list.style.width = Math.min(box.width, width - 24) + 'px';
    list.style.left = clamp(box.left, 12, width - box.width - 12) + 'px';
    list.style.maxHeight = clamp(room, 70, 280) + 'px';
    list.dataset.placement = downward ? 'below' : 'above';
    if (downward) {
      list.style.top = box.bottom + 8 + 'px';
    } else {
      list.style.top = Math.max(8, box.top - list.offsetHeight - 8) + 'px';
    }
  }

  function open(focusLast) {
    const button = trigger();
    const list = menu();
    if (!button || !list) return;
    list.hidden = false;
    place(button, list);
    button.setAttribute('aria-expanded', 'true');
    const all = options();
    const chosen = focusLast ? all[all.length - 1]
      : all.find((option) => option.getAttribute('aria-selected') === 'true') || all[0];
    if (chosen) chosen.focus();
  }

  function close(refocus) {
    const list = menu();
    if (list) list.hidden = true;
    const button = trigger();
    if (button) {
      button.setAttribute('aria-expanded', 'false');
      if (refocus) button.focus();
    }
  }

  function move(step) {
    const all = options();
    if (all.length === 0) return;
    const index = all.indexOf(document.activeElement);
    const next = index < 0 ? 0 : (index + step + all.length) % all.length;
    all[next].focus();
  }

  document.addEventListener('click', (event) => {
    const option = event.target.closest('#language-menu .language-option');
    if (option) {
      close(false);
      window.ipc.postMessage('language:' + option.dataset.language);
      return;
    }
    if (event.target.closest('#language-trigger')) {
      if (isOpen()) close(false); else open(false);
      return;
    }
    if (isOpen() && !event.target.closest('#language-menu')) close(false);
  });

  window.addEventListener('resize', () => { if (isOpen()) close(false); });
  document.addEventListener('scroll', (event) => {
    if (!isOpen()) return;
    const list = menu();
    if (event.target instanceof Node && list.contains(event.target)) return;
    close(false);
  }, true);

  document.addEventListener('keydown', (event) => {
    const onTrigger = event.target instanceof Element && event.target.closest('#language-trigger');
    if (!isOpen()) {
      if (onTrigger && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
        event.preventDefault();
        open(event.key === 'ArrowUp');
      }
      return;
    }
    const all = options();
    switch (event.key) {
      case 'Escape': event.preventDefault(); close(true); break;
      case 'Tab': close(false); break;
      case 'ArrowDown': event.preventDefault(); move(1); break;
      case 'ArrowUp': event.preventDefault(); move(-1); break;
      case 'Home': event.preventDefault(); if (all[0]) all[0].focus(); break;
      case 'End': event.preventDefault(); if (all.length) all[all.length - 1].focus(); break;
      default: break;
    }
  });
})();
