// The companion's popup: the videos the program has heard of from the tab, what became of each,
// and "Offer again", which has the program show the offer of one of them once more. It asks the
// program through a native messaging port of its own; what the program answers is shown as text.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;

const HOST_NAME = 'org.quillix_dodar.browser_host';
const NOT_RUNNING = 'Quillix Dodar is not running';
const REFRESH_MS = 2000;
const STATES = {
  waiting: 'waiting for its offer',
  dismissed: 'dismissed',
  preview: 'not offered: a preview',
  accepted: 'accepted',
  downloading: 'downloading',
  done: 'downloaded',
  failed: 'failed',
};

const statusLine = document.getElementById('status');
const list = document.getElementById('videos');
let port = null;
const waiting = [];

// The host answers in the order it was asked.
function hostPort() {
  if (port) return port;
  port = api.runtime.connectNative(HOST_NAME);
  port.onMessage.addListener((answer) => waiting.shift()?.(answer));
  port.onDisconnect.addListener(() => {
    port = null;
    while (waiting.length > 0) waiting.shift()({ ok: false, running: false });
  });
  return port;
}

function ask(message) {
  return new Promise((resolve) => {
    try {
      hostPort().postMessage(message);
      waiting.push(resolve);
    } catch {
      resolve({ ok: false, running: false });
    }
  });
}

// The tab the popup belongs to: the active one, or the one its address names ("popup.html?tab=7").
async function tabOfPopup() {
  const named = Number.parseInt(new URLSearchParams(location.search).get('tab') ?? '', 10);
  if (Number.isInteger(named) && named >= 0) return named;
  const [active] = await api.tabs.query({ active: true, currentWindow: true });
  return active?.id;
}

function row(video, tabId) {
  const item = document.createElement('li');
  const about = document.createElement('div');
  about.className = 'about';
  const name = document.createElement('div');
  name.className = 'name';
  name.textContent = String(video.name ?? '');
  const facts = document.createElement('div');
  const state = String(video.state ?? '');
  facts.className = `facts ${Object.hasOwn(STATES, state) ? state : ''}`;
  facts.textContent = [video.kind, video.size, STATES[state] ?? state].filter((part) => part).join(' · ');
  about.append(name, facts);
  const again = document.createElement('button');
  again.textContent = 'Offer again';
  again.disabled = state === 'waiting';
  again.addEventListener('click', () => offerAgain(tabId, video.id, again));
  item.append(about, again);
  return item;
}

function showVideos(answer, tabId) {
  if (answer.running === false || !answer.ok) {
    statusLine.textContent = answer.running === false ? NOT_RUNNING : String(answer.error ?? NOT_RUNNING);
    list.replaceChildren();
    return;
  }
  const videos = Array.isArray(answer.videos) ? answer.videos : [];
  if (statusLine.dataset.note === undefined) {
    statusLine.textContent = videos.length > 0 ? '' : 'The program has heard of no video from this tab yet.';
  }
  list.replaceChildren(...videos.map((video) => row(video, tabId)));
}

async function refresh(tabId) {
  showVideos(await ask({ type: 'tabVideos', tabId }), tabId);
}

async function offerAgain(tabId, id, button) {
  button.disabled = true;
  const answer = await ask({ type: 'offerAgain', tabId, id });
  statusLine.dataset.note = '';
  statusLine.textContent = answer.offered
    ? 'Offered again: answer the offer in the program.'
    : answer.running === false ? NOT_RUNNING : 'The program could not offer it again now.';
  await refresh(tabId);
}

(async () => {
  const tabId = await tabOfPopup();
  if (tabId === undefined) {
    statusLine.textContent = 'This tab shows no page.';
    return;
  }
  await refresh(tabId);
  setInterval(() => refresh(tabId), REFRESH_MS);
})();
