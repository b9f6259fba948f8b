// The extension's background script under a stand-in browser: what it hands the program for the
// events a request goes through, and when it has a page ask for a playing source again.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');

function event() {
  const listeners = [];
  return { listeners, addListener: (listener) => listeners.push(listener), fire: (...a) => listeners.map((l) => l(...a)) };
}

// Loads background.js into a fresh browser stand-in; `posted` collects the media messages, `notes`
// the notes of subtitle files named later, and `answer` has the host answer the oldest message
// not yet answered.
function loadExtension() {
  const posted = [];
  const notes = [];
  const fromHost = event();
  const watched = [];
  const web = {};
  for (const name of ['onSendHeaders', 'onResponseStarted', 'onErrorOccurred', 'onBeforeRequest']) web[name] = event();
  const onMessage = event();
  const chrome = {
    webRequest: { ...web, OnSendHeadersOptions: { EXTRA_HEADERS: 'extraHeaders' } },
    runtime: {
      onMessage,
      connectNative: () => ({
        onMessage: fromHost,
        onDisconnect: event(),
        postMessage: (message) => {
          if (message.type === 'media') posted.push(message);
          if (message.type === 'textTracks') notes.push(JSON.parse(JSON.stringify(message)));
        },
      }),
    },
    tabs: { get: async () => ({ title: 'A page' }), query: async () => [], onRemoved: event(), onUpdated: event() },
    scripting: { executeScript: async ({ target }) => { watched.push(target.tabId); return []; } },
    action: { setBadgeText: async () => {}, setTitle: async () => {}, setBadgeBackgroundColor: () => {} },
  };
  const script = fs.readFileSync(path.join(__dirname, '../../browser/background.js'), 'utf8');
  vm.runInNewContext(script, { chrome, URL, setTimeout, Map, Set, Number });
  // The start's ping is answered first.
  const answer = (reply) => fromHost.fire(reply);
  answer({ ok: true, running: true });
  return { web, onMessage, posted, notes, answer, watched, tabs: chrome.tabs };
}

const URL_OF_CLIP = 'https://v.test/clip.mp4';
const sent = { requestId: '7', tabId: 3, url: URL_OF_CLIP,
  requestHeaders: [{ name: 'Cookie', value: 'session=1' }, { name: 'Referer', value: 'https://v.test/watch' }] };
const answered = { requestId: '7', tabId: 3, url: URL_OF_CLIP, method: 'GET', statusCode: 206,
  responseHeaders: [{ name: 'Content-Type', value: 'video/mp4' }, { name: 'Content-Range', value: 'bytes 0-1/5000' }] };

async function settle() {
  await new Promise((resolve) => setImmediate(resolve));
}

test('a response is handed over with the headers its request was sent with', async () => {
  const { web, posted } = loadExtension();
  web.onSendHeaders.fire(sent);
  web.onResponseStarted.fire(answered);
  await settle();
  assert.equal(posted.length, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(posted[0].headers)), { Cookie: 'session=1', Referer: 'https://v.test/watch' });
  assert.equal(posted[0].contentRange, 'bytes 0-1/5000');
});

test('a response whose sent headers went unseen is not handed over', async () => {
  const { web, posted } = loadExtension();
  web.onResponseStarted.fire(answered);
  await settle();
  assert.deepEqual(posted, []);
});

// Whether the page that plays `src` in tab 3 is asked to request it again, after `events`.
async function asksAgain(events, src = URL_OF_CLIP) {
  const extension = loadExtension();
  events(extension.web);
  const answer = await new Promise((resolve) => {
    const waiting = extension.onMessage.fire({ type: 'playing', src }, { tab: { id: 3 } }, resolve);
    assert.deepEqual(waiting, [true]);
  });
  return answer.askAgain;
}

test('a page is asked again only for a source its tab has not requested since it was loaded', async () => {
  const cases = [
    ['never requested', () => {}, true],
    ['requested by the tab', (web) => web.onSendHeaders.fire(sent), false],
    ['requested, with a fragment on the source', (web) => web.onSendHeaders.fire(sent), false, URL_OF_CLIP + '#t=3'],
    ['requested by another tab', (web) => web.onSendHeaders.fire({ ...sent, tabId: 4 }), true],
    ['requested before the page was loaded again', (web) => {
      web.onSendHeaders.fire(sent);
      web.onBeforeRequest.fire({ tabId: 3, url: 'https://v.test/watch', type: 'main_frame' });
    }, true],
  ];
  for (const [name, events, expected, src] of cases) assert.equal(await asksAgain(events, src), expected, name);
});

test('messages other than a tab telling of a playing source get no answer', () => {
  const { onMessage } = loadExtension();
  assert.deepEqual(onMessage.fire({ type: 'playing', src: URL_OF_CLIP }, {}, () => assert.fail()), [false]);
  assert.deepEqual(onMessage.fire({ type: 'other' }, { tab: { id: 3 } }, () => assert.fail()), [false]);
});

test('a page whose load began before the extension ran gets the watcher once it is loaded', () => {
  const { web, watched, tabs } = loadExtension();
  web.onBeforeRequest.fire({ tabId: 4, url: 'https://v.test/next', type: 'main_frame' });
  tabs.onUpdated.fire(3, { status: 'loading' });
  tabs.onUpdated.fire(3, { status: 'complete' });
  tabs.onUpdated.fire(4, { status: 'complete' });
  assert.deepEqual(watched, [3]);
});

// A page's subtitle files, as the watcher tells them, and as the program gets them.
const english = { url: 'https://v.test/en.vtt', language: 'en', label: 'English', default: true };
const french = { url: 'https://v.test/fr.vtt', language: 'fr', label: '', default: false };

function tellTracks(onMessage, textTracks, tabId = 3) {
  assert.deepEqual(onMessage.fire({ type: 'textTracks', textTracks }, { tab: { id: tabId } }, () => assert.fail()), [false]);
}

async function handOverClip(web) {
  web.onSendHeaders.fire(sent);
  web.onResponseStarted.fire(answered);
  await settle();
}

const plain = (value) => JSON.parse(JSON.stringify(value));

test('subtitle files named before the video go with its message, and a message without them stays as it was', async () => {
  const { web, onMessage, posted } = loadExtension();
  await handOverClip(web);
  assert.equal('textTracks' in posted[0], false);
  tellTracks(onMessage, [english, { url: 'blob:https://v.test/1' }, english]);
  tellTracks(onMessage, [french], 4);
  await handOverClip(web);
  assert.deepEqual(plain(posted[1].textTracks), [english]);
});

// Each later file reaches every video of the page the program took, once, whatever came first:
// the file or the program's answer.
test('subtitle files named later join the videos the program took', async () => {
  const { web, onMessage, notes, answer } = loadExtension();
  await handOverClip(web);
  tellTracks(onMessage, [english]);
  assert.deepEqual(notes, [], 'nothing goes before the program has taken the video');
  answer({ ok: true, running: true, offered: true });
  assert.deepEqual(notes, [{ type: 'textTracks', tabId: 3, url: URL_OF_CLIP, textTracks: [english] }]);
  tellTracks(onMessage, [english, french]);
  assert.equal(notes.length, 2);
  assert.deepEqual(notes[1].textTracks, [english, french]);
  answer({ ok: true, running: true, offered: false });
  tellTracks(onMessage, [french]);
  assert.equal(notes.length, 2, 'a file told again is not sent again');
});

test('a video the program did not take is given no later files, nor a new page the files of the last', async () => {
  const { web, onMessage, posted, notes, answer } = loadExtension();
  await handOverClip(web);
  answer({ ok: true, running: true, offered: false });
  tellTracks(onMessage, [english]);
  assert.deepEqual(notes, []);
  web.onBeforeRequest.fire({ tabId: 3, url: 'https://v.test/next', type: 'main_frame' });
  tellTracks(onMessage, [french]);
  await handOverClip(web);
  assert.deepEqual(plain(posted[1].textTracks), [french]);
});

test('a page gives its videos at most sixteen subtitle files', async () => {
  const { web, onMessage, posted } = loadExtension();
  const many = Array.from({ length: 20 }, (_, n) => ({ url: `https://v.test/${n}.vtt`, language: 'en' }));
  tellTracks(onMessage, many);
  await handOverClip(web);
  assert.equal(posted[0].textTracks.length, 16);
});
