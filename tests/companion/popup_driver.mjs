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
// ENDPOINT is Chromium's http://127.0.0.1:PORT or Firefox's ws://127.0.0.1:PORT/session.
import { writeFileSync } from 'node:fs';

const TIMEOUT_MS = 60000;
const [browserName, endpoint, popupUrl, ...rest] = process.argv.slice(2);
const options = {};
for (let i = 0; i < rest.length; i += 2) options[rest[i].replace(/^--/, '')] = rest[i + 1];

function fail(reason) {
  console.log(`failed: ${reason}`);
  process.exit(1);
}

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
    close: () => send('Target.closeTarget', { targetId }),
  };
}

async function firefoxPage() {
  const send = await connect(endpoint);
  await send('session.new', { capabilities: {} });
  const { context } = await send('browsingContext.create', { type: 'tab' });
  await send('browsingContext.navigate', { context, url: popupUrl, wait: 'complete' });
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
    close: async () => {
      await send('browsingContext.close', { context });
      await send('session.end');
    },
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
  await page.close();
  process.exit(0);
} catch (error) {
  fail(error.message);
}
