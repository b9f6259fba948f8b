// Runs in every page: tells the extension the source of each video or audio element that starts
// playing. A browser may play a source without a request the extension can see (from its media
// cache, or before the extension ran); when the extension has seen none from this tab, it has the
// page ask the server for the source's first two bytes again, so that the request goes out with
// the page's own cookie and referer and the extension sees it like any other.
'use strict';

(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  // The script is injected again into pages that were open when the extension started.
  if (globalThis.quillixWatching) return;
  globalThis.quillixWatching = true;

  const told = new Set();

  // Firefox's content.fetch asks as the page does; Chromium's fetch in a page's script already does.
  function askAsThePage(src) {
    const ask = globalThis.content?.fetch ?? globalThis.fetch;
    ask(src, { credentials: 'include', cache: 'no-store', headers: { Range: 'bytes=0-1' } }).catch(() => {});
  }

  function tell(element) {
    const src = element.currentSrc;
    if (!src || !(src.startsWith('http://') || src.startsWith('https://')) || told.has(src)) return;
    told.add(src);
    api.runtime.sendMessage({ type: 'playing', src }).then((answer) => {
      if (answer?.askAgain) askAsThePage(src);
    }, () => {});
  }

  // Media events do not bubble; the document sees them while they are captured.
  document.addEventListener('playing', (event) => {
    if (event.target instanceof HTMLMediaElement) tell(event.target);
  }, true);
  for (const element of document.querySelectorAll('video, audio')) {
    if (!element.paused) tell(element);
  }
})();
