// The pairing window: its own title bar drags the window, Escape refuses, and the loop learns that
// the countdown element exists.
(() => {
  const post = (word) => window.ipc.postMessage(word);
  document.getElementById('title-bar').addEventListener('mousedown', (event) => {
    if (event.button === 0 && !event.target.closest('button')) post('drag');
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      post('no');
    }
  });
  post('countdown-ready');
})();
