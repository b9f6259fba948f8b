// Watches the requests of every tab and hands the ones a server answered with media to the
// Quillix Dodar program through its native messaging host. What is offered is decided by the
// program; this side only keeps the page's credentials from leaving with anything but media.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;

const HOST_NAME = 'org.quillix_dodar.browser_host';
const FORWARDED_HEADERS = ['referer', 'cookie', 'user-agent', 'origin', 'authorization'];
const MEDIA_TYPE = /^(video\/|audio\/|application\/vnd\.apple\.mpegurl|application\/x-mpegurl|application\/dash\+xml)/;
const MEDIA_NAME = /\.(flv|f4v|mp4|m4v|m4a|m4s|mp3|aac|webm|mkv|mov|avi|wmv|mpg|mpeg|ogg|ogv|oga|opus|ts|3gp|m3u8|mpd)$/i;
// Types a response of a media name cannot have when it really is media: texts (a TypeScript
// source is a .ts, and some servers call every .ts a translation file), scripts, JSON, pages and
// pictures. Servers that know no type for a media name send none or application/octet-stream.
const NOT_MEDIA_TYPE = /^(text\/|image\/|application\/(x-)?(javascript|ecmascript)$|application\/json$|application\/[^;]*\+json$|application\/xhtml\+xml$)/;
const NOT_RUNNING = 'Quillix Dodar is not running';

// Request headers wait here from the moment they are sent until the response starts.
const sentHeaders = new Map();
// What each tab's page has asked for since it was loaded (without fragments; the latest
// REQUESTED_KEPT), so that a source a page plays without a request of its own can be told apart.
const requestedByTab = new Map();
const REQUESTED_KEPT = 2000;
// How long a page's report of a playing source waits for the request's own events.
const PLAYING_SETTLE_MS = 1000;
const sentCount = new Map();
// What each tab's current page told of its subtitle files (the <track> children of its videos,
// each URL once, the first MAX_TRACKS) and which of its videos the program took, each with how
// many of those files it was given. A new page in the tab starts again.
const pages = new Map();
const MAX_TRACKS = 16;
const MAX_TAKEN_VIDEOS = 64;
// Tabs whose current page started loading while this script ran: they have the watcher from the
// page's start.
const loadedSinceStart = new Set();
// One entry for each message sent, in order: the tab, page and URL of a video handed over, with
// the number of its page's subtitle files it carried; empty for other messages.
const awaitingAnswer = [];
let port = null;
let running = true;

function isWebUrl(url) {
  return url.startsWith('http://') || url.startsWith('https://');
}

// "Video/MP4; codecs=avc1" gives "video/mp4".
function mediaTypeOf(contentType) {
  return contentType.split(';')[0].trim().toLowerCase();
}

// Only a download the server has answered is worth handing over: a request that sends data, or
// one the server refused, would take the page's cookie and authorization to the program for
// nothing. A media name alone is not enough either, as a script may be called main.ts.
function isAnsweredMedia(details, contentType) {
  if (details.method !== 'GET' || details.statusCode < 200 || details.statusCode > 299) return false;
  const type = mediaTypeOf(contentType);
  if (MEDIA_TYPE.test(type)) return true;
  return MEDIA_NAME.test(new URL(details.url).pathname) && !NOT_MEDIA_TYPE.test(type);
}

function responseHeader(details, name) {
  const header = (details.responseHeaders ?? []).find((h) => h.name.toLowerCase() === name);
  return header?.value ?? '';
}

function pickHeaders(requestHeaders) {
  const picked = {};
  for (const { name, value } of requestHeaders ?? []) {
    if (value !== undefined && FORWARDED_HEADERS.includes(name.toLowerCase())) picked[name] = value;
  }
  return picked;
}

function showCount(tabId) {
  const count = sentCount.get(tabId) ?? 0;
  api.action.setBadgeText({ tabId, text: count > 0 ? String(count) : '' }).catch(() => {});
  const sent = `Quillix Dodar: ${count} video${count === 1 ? '' : 's'} of this tab sent to the program`;
  api.action.setTitle({ tabId, title: running ? sent : NOT_RUNNING }).catch(() => {});
}

// A tab's own title would hide the browser-wide one, so every counted tab is told as well.
function showRunning(nowRunning) {
  if (nowRunning === running) return;
  running = nowRunning;
  api.action.setTitle({ title: running ? 'Quillix Dodar' : NOT_RUNNING });
  api.action.setBadgeBackgroundColor({ color: running ? '#2a6db0' : '#9a9a9a' });
  for (const tabId of sentCount.keys()) showCount(tabId);
}

function pageOf(tabId) {
  if (!pages.has(tabId)) pages.set(tabId, { tracks: [], videos: new Map() });
  return pages.get(tabId);
}

// Gives each video of the page that the program took the subtitle files it has not had yet: the
// page may name them after the video's request went out, or before the program's answer came.
function giveTracks(tabId, page) {
  for (const [url, given] of page.videos) {
    if (given >= page.tracks.length) continue;
    page.videos.set(url, page.tracks.length);
    send({ type: 'textTracks', tabId, url, textTracks: page.tracks }, {});
  }
}

function noteTakenVideo(waiting) {
  const { videos } = waiting.page;
  if (!videos.has(waiting.url) && videos.size >= MAX_TAKEN_VIDEOS) videos.delete(videos.keys().next().value);
  videos.set(waiting.url, Math.max(videos.get(waiting.url) ?? 0, waiting.given));
  giveTracks(waiting.tabId, waiting.page);
}

function takeAnswer(answer) {
  const waiting = awaitingAnswer.shift();
  showRunning(answer.running !== false);
  if (waiting?.url === undefined || !answer.offered) return;
  sentCount.set(waiting.tabId, (sentCount.get(waiting.tabId) ?? 0) + 1);
  showCount(waiting.tabId);
  noteTakenVideo(waiting);
}

// One port for the whole session: it keeps the host running and, in Chromium, the worker alive.
function hostPort() {
  if (port) return port;
  port = api.runtime.connectNative(HOST_NAME);
  port.onMessage.addListener(takeAnswer);
  port.onDisconnect.addListener(() => {
    port = null;
    awaitingAnswer.length = 0;
    showRunning(false);
  });
  return port;
}

function send(message, waiting) {
  try {
    hostPort().postMessage(message);
    awaitingAnswer.push(waiting);
  } catch {
    showRunning(false);
  }
}

// The program names the video after its page; the page's address stays in the browser.
async function titleOf(tabId) {
  try {
    return (await api.tabs.get(tabId)).title ?? '';
  } catch {
    return '';
  }
}

function withoutFragment(url) {
  const hash = url.indexOf('#');
  return hash < 0 ? url : url.slice(0, hash);
}

function noteRequested(tabId, url) {
  const requested = requestedByTab.get(tabId) ?? new Set();
  requestedByTab.set(tabId, requested);
  requested.delete(url);
  requested.add(url);
  if (requested.size > REQUESTED_KEPT) requested.delete(requested.values().next().value);
}

// A response whose request went out before the listeners were there (the extension was still
// starting) is not handed over: without the headers it was sent with, its download would be
// refused. The page's next request of it, or its element playing, brings the headers.
async function forward(details) {
  const headers = sentHeaders.get(details.requestId);
  sentHeaders.delete(details.requestId);
  if (headers === undefined) return;
  const contentType = responseHeader(details, 'content-type');
  if (details.tabId < 0 || !isWebUrl(details.url) || !isAnsweredMedia(details, contentType)) return;
  const length = Number.parseInt(responseHeader(details, 'content-length'), 10);
  const page = pageOf(details.tabId);
  const pageTitle = await titleOf(details.tabId);
  const message = {
    type: 'media',
    url: details.url,
    method: details.method,
    headers,
    status: details.statusCode,
    contentType,
    contentLength: Number.isNaN(length) ? -1 : length,
    contentRange: responseHeader(details, 'content-range'),
    pageTitle,
    tabId: details.tabId,
  };
  // Only a page that named subtitle files adds them, so that the message stays as it was otherwise.
  if (page.tracks.length > 0) message.textTracks = [...page.tracks];
  send(message, { tabId: details.tabId, url: details.url, page, given: page.tracks.length });
}

// Chromium shows Cookie, Referer and Origin only to listeners that ask for them; Firefox has no
// such option and shows them anyway.
const sendOptions = ['requestHeaders'];
if (api.webRequest.OnSendHeadersOptions?.EXTRA_HEADERS) sendOptions.push('extraHeaders');

api.webRequest.onSendHeaders.addListener((details) => {
  if (!isWebUrl(details.url)) return;
  sentHeaders.set(details.requestId, pickHeaders(details.requestHeaders));
  if (details.tabId >= 0) noteRequested(details.tabId, withoutFragment(details.url));
}, { urls: ['<all_urls>'] }, sendOptions);

api.webRequest.onResponseStarted.addListener(forward, { urls: ['<all_urls>'] }, ['responseHeaders']);

api.webRequest.onErrorOccurred.addListener((details) => sentHeaders.delete(details.requestId), { urls: ['<all_urls>'] });

// A new page in a tab starts its count and its requests again.
api.webRequest.onBeforeRequest.addListener((details) => {
  sentCount.delete(details.tabId);
  requestedByTab.delete(details.tabId);
  pages.delete(details.tabId);
  loadedSinceStart.add(details.tabId);
  showCount(details.tabId);
}, { urls: ['<all_urls>'], types: ['main_frame'] });

api.tabs.onRemoved.addListener((tabId) => {
  requestedByTab.delete(tabId);
  pages.delete(tabId);
  loadedSinceStart.delete(tabId);
});

// A subtitle file as the program takes it; nothing for one without an http or https URL.
function trackOf(told) {
  if (typeof told?.url !== 'string' || !isWebUrl(told.url)) return undefined;
  const text = (value) => (typeof value === 'string' ? value : '');
  return { url: told.url, language: text(told.language), label: text(told.label), default: told.default === true };
}

// A page tells of subtitle files its videos name (watcher.js): they go with every video of the
// page handed over from now on, and to those the program took already.
function takeTracks(tabId, told) {
  const page = pageOf(tabId);
  for (const track of told.map(trackOf)) {
    if (page.tracks.length >= MAX_TRACKS) break;
    if (track && !page.tracks.some((known) => known.url === track.url)) page.tracks.push(track);
  }
  giveTracks(tabId, page);
}

// A page tells of a source that started playing (watcher.js). Once the request's own events have
// had their time, the page is asked to request it again when its tab never asked for it: the
// browser played it from its cache, or before this script ran.
api.runtime.onMessage.addListener((message, sender, answer) => {
  const tabId = sender.tab?.id;
  if (message?.type === 'textTracks' && Array.isArray(message.textTracks) && tabId !== undefined) {
    takeTracks(tabId, message.textTracks);
    return false;
  }
  if (message?.type !== 'playing' || typeof message.src !== 'string' || tabId === undefined) return false;
  setTimeout(() => {
    answer({ askAgain: !(requestedByTab.get(tabId)?.has(withoutFragment(message.src)) ?? false) });
  }, PLAYING_SETTLE_MS);
  return true;
});

function watchPage(tabId) {
  api.scripting.executeScript({ target: { tabId, allFrames: true }, files: ['watcher.js'] }).catch(() => {});
}

// Pages opened before the extension ran (the browser's first page, restored tabs) get the
// watcher too; a page that already has it keeps the one it has.
async function watchOpenPages() {
  for (const tab of await api.tabs.query({ url: ['http://*/*', 'https://*/*'] })) watchPage(tab.id);
}

// A page still loading as the extension started may have been given the watcher before its
// document replaced the one it was put into: it gets it again once loaded.
api.tabs.onUpdated.addListener((tabId, change) => {
  if (change.status === 'complete' && !loadedSinceStart.has(tabId)) watchPage(tabId);
});

watchOpenPages().catch(() => {});
send({ type: 'ping' }, {});
