// Runs in every page: tells the extension the source of each video or audio element that starts
// playing. A browser may play a source without a request the extension can see (from its media
// cache, or before the extension ran); when the extension has seen none from this tab, it has the
// page ask the server for the source's first two bytes again, so that the request goes out with
// the page's own cookie and referer and the extension sees it like any other.
// It also tells the extension of the subtitle files the page's videos name (their <track>
// children of kind subtitles or captions), as soon as each is in the document with its source.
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

  // A video takes no more subtitle files than this, so a page that keeps adding them is not heard.
  const MAX_TRACKS = 16;
  const toldTracks = new Set();

  function isSubtitleFile(track) {
    const url = track.src;
    return (track.kind === 'subtitles' || track.kind === 'captions') &&
      (url.startsWith('http://') || url.startsWith('https://'));
  }

  function tellTracks() {
    const fresh = [];
    for (const track of document.querySelectorAll('video > track')) {
      if (toldTracks.size >= MAX_TRACKS) break;
      if (!isSubtitleFile(track) || toldTracks.has(track.src)) continue;
      toldTracks.add(track.src);
      fresh.push({ url: track.src, language: track.srclang, label: track.label, default: track.default });
    }
    if (fresh.length > 0) tellBackground({ type: 'textTracks', textTracks: fresh }, 5);
  }

  // A message sent while the extension's background is still starting has no one to take it: it is
  // sent again, half a second later, a few times.
  function tellBackground(message, attempts) {
    api.runtime.sendMessage(message).catch(() => {
      if (attempts > 1) setTimeout(() => tellBackground(message, attempts - 1), 500);
    });
  }

  // Whether a change of the document may have given a video a subtitle file: a <track> added
  // (alone or inside what was added), or one whose source or kind changed.
  function touchesTracks(record) {
    if (record.type === 'attributes') return record.target.nodeName === 'TRACK';
    return [...record.addedNodes].some((node) => node.nodeName === 'TRACK' ||
      (node.nodeType === Node.ELEMENT_NODE && node.getElementsByTagName('track').length > 0));
  }

  new MutationObserver((records) => {
    if (toldTracks.size < MAX_TRACKS && records.some(touchesTracks)) tellTracks();
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'kind'] });
  tellTracks();
})();
