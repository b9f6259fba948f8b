// Drives the companion's popup page in a running browser as a person would: opens it in a tab,
// waits for its text, clicks a row's "Offer again" button with the mouse, waits for what the
// popup says then and closes the tab, so that the page's own tab is in front again (a tab behind
// others may not load its video). Chromium is driven through its DevTools protocol, Firefox through WebDriver
// BiDi. Needs node --experimental-websocket (Node 20). Prints the popup's text at each step;
// exits 1 with the reason when a step does not come.
//
//   node --experimental-websocket popup_driver.mjs chromium|firefox ENDPOINT POPUP_URL
//        --wait TEXT [--shot FILE] [--click-row TEXT --then TEXT]
//
// ENDPOINT is Chromium's http://127.0.0.1:PORT or Firefox's ws://127.0.0.1:PORT/session. For
// Firefox, POPUP_URL is the page's path in the add-on ("popup.html?tab=7"), named by --addon ID.
import { writeFileSync } from 'node:fs';

const TIMEOUT_MS = 60000;
const [browserName, endpoint, popupUrl, ...rest] = process.argv.slice(2);
const options = {};
for (let i = 0; i < rest.length; i += 2) options[rest[i].replace(/^--/, '')] = rest[i + 1];

function fail(reason) {
  throw new Error(reason);
}

// What ends the driver's hold on the browser (its tab, and Firefox's one session) on any way out.
let release = async () => {};

// One WebSocket with numbered commands; each answer settles its command.
async function connect(url) {
  const socket = new WebSocket(url);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error(`cannot connect to ${url}`));
  });
  let next = 1;
  const pending = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (message.error) waiting.reject(new Error(`${message.error.message ?? message.error} ${message.message ?? ''}`));
    else waiting.resolve(message.result);
  };
  return (method, params = {}, extra = {}) =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, method, params, ...extra }));
    });
}

async function chromiumPage() {
  const version = await (await fetch(`${endpoint}/json/version`)).json();
  const send = await connect(version.webSocketDebuggerUrl);
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  release = () => send('Target.closeTarget', { targetId });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const inPage = (method, params) => send(method, params, { sessionId });
  // A popup's size, so that the screenshot shows what the button's popup shows.
  await inPage('Emulation.setDeviceMetricsOverride', { width: 440, height: 260, deviceScaleFactor: 1, mobile: false });
  await inPage('Page.enable');
  await inPage('Page.navigate', { url: popupUrl });
  return {
    evaluate: async (expression) =>
      (await inPage('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true })).result.value,
    click: async (x, y) => {
      await inPage('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
      await inPage('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
      await inPage('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
    },
    screenshot: async () => Buffer.from((await inPage('Page.captureScreenshot', { format: 'png' })).data, 'base64'),
  };
}

// BiDi may not navigate a tab to an extension's page; the browser's own window opens it instead,
// which Firefox allows with --remote-allow-system-access.
async function firefoxPage() {
  const send = await connect(endpoint);
  await send('session.new', { capabilities: {} });
  release = () => send('session.end');
  const windows = await send('browsingContext.getTree', { 'moz:scope': 'chrome' });
  // The add-on's pages live under a host Firefox makes up for each profile.
  const opened = `(() => {
    const url = WebExtensionPolicy.getByID(${JSON.stringify(options.addon)}).getURL(${JSON.stringify(popupUrl)});
    gBrowser.selectedTab = gBrowser.addTab(url, { triggeringPrincipal: Services.scriptSecurityManager.getSystemPrincipal() });
    return url;
  })()`;
  const target = { context: windows.contexts[0].context };
  const url = (await send('script.evaluate', { expression: opened, target, awaitPromise: false })).result.value;
  let context;
  let seen = [];
  const deadline = Date.now() + TIMEOUT_MS;
  while (!context && Date.now() < deadline) {
    const tabs = await send('browsingContext.getTree', {});
    seen = tabs.contexts.map((tab) => tab.url);
    context = tabs.contexts.find((tab) => tab.url === url)?.context;
    if (!context) await new Promise((resolve) => setTimeout(resolve, 250));
  }
  if (!context) fail(`the popup page never opened; the tabs show ${seen.join(' ')}`);
  release = async () => {
    await send('browsingContext.close', { context });
    await send('session.end');
  };
  return {
    evaluate: async (expression) =>
      (await send('script.evaluate', { expression, target: { context }, awaitPromise: true })).result.value,
    click: async (x, y) => {
      const mouse = [
        { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ];
      await send('input.performActions', {
        context,
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: mouse }],
      });
    },
    screenshot: async () => Buffer.from((await send('browsingContext.captureScreenshot', { context })).data, 'base64'),
  };
}

async function waitForText(page, text) {
  const deadline = Date.now() + TIMEOUT_MS;
  let shown = '';
  while (Date.now() < deadline) {
    shown = (await page.evaluate('document.body ? document.body.innerText : ""').catch(() => '')) ?? '';
    if (shown.includes(text)) return shown;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  fail(`the popup never showed "${text}"; it showed:\n${shown}`);
}

// The middle of the "Offer again" button of the first row whose text holds `text`.
const buttonCentre = (text) => `(() => {
  const row = [...document.querySelectorAll('li')].find((item) => item.innerText.includes(${JSON.stringify(text)}));
  const button = row?.querySelector('button');
  if (!button || button.disabled) return null;
  const box = button.getBoundingClientRect();
  return JSON.stringify({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
})()`;

try {
  const page = browserName === 'chromium' ? await chromiumPage() : await firefoxPage();
  console.log(`shown:\n${await waitForText(page, options.wait)}`);
  if (options.shot) writeFileSync(options.shot, await page.screenshot());
  if (options['click-row']) {
    const centre = await page.evaluate(buttonCentre(options['click-row']));
    if (!centre) fail(`no row with "${options['click-row']}" and a button to click`);
    const { x, y } = JSON.parse(centre);
    await page.click(x, y);
    console.log(`clicked:\n${await waitForText(page, options.then)}`);
  }
  await release();
  process.exit(0);
} catch (error) {
  console.log(`failed: ${error.message}`);
  await release().catch(() => {});
  process.exit(1);
}
