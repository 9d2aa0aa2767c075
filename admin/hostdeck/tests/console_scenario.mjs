// The console's navigation in Chromium: frameset, tabs, options, content,
// icons, a tab click, the tab-set arrows and the server selector. Script
// errors and console errors of the console's own pages are collected; the
// content frame's programs are not installed here, so their failed loads
// are not counted.
let lastError;
async function frameNamed(page, name, test) {
  for (let i = 0; i < 200; i++) {
    const f = page.frame({ name });
    if (f && (!test || test(f.url()))) {
      try {
        await f.waitForLoadState('load');
        return f;
      } catch (e) { lastError = e; }
    }
    await page.waitForTimeout(50);
  }
  throw new Error(`frame ${name} not ready: ${page.frame({ name })?.url()} ${lastError}`);
}

async function tabsState(tabs) {
  return tabs.evaluate(() => {
    const imgs = Array.from(document.images);
    return {
      tabs: imgs.filter((i) => /LeftTab/.test(i.src)).length,
      current: Array.from(document.querySelectorAll('td[bgcolor="#cccccc"] b')).map((b) => b.textContent),
      next: imgs.some((i) => /next\.gif/.test(i.src)),
      prev: imgs.some((i) => /prev\.gif/.test(i.src)),
      imagesOk: imgs.every((i) => i.complete && i.naturalWidth > 0),
      labels: Array.from(document.querySelectorAll('td[bgcolor="#cccccc"][nowrap] b, td[bgcolor="#999999"][nowrap] b')).map((b) => b.textContent),
      options: Array.from(document.querySelectorAll('select[name=servSelect] option')).map((o) => o.text + (o.selected ? '*' : '')),
    };
  });
}

// The current tab once the reloaded tabs frame shows want (or the last one seen).
async function settledCurrent(page, want) {
  let seen = '';
  for (let i = 0; i < 100; i++) {
    try {
      const f = page.frame({ name: 'tabs' });
      seen = (await tabsState(f)).current.join(',');
      if (seen === want) break;
    } catch (e) { /* the frame is reloading */ }
    await page.waitForTimeout(100);
  }
  return seen;
}

export default async function ({ page, args }) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const where = (m.location() && m.location().url) || '';
    if (/Failed to load resource/.test(m.text()) && !/(hostdeck|groupdeck|icons)/.test(where)) return;
    errors.push(`console: ${m.text()} ${where}`);
  });
  await page.setViewportSize({ width: args.width, height: 600 });
  await page.goto(args.url);
  const tabs = await frameNamed(page, 'tabs');
  const options = await frameNamed(page, 'options');
  const content = await frameNamed(page, 'content', (u) => /engineswitch/.test(u));
  const first = await tabsState(tabs);
  const buttons = await options.evaluate(() => Array.from(document.querySelectorAll('a')).map((a) => a.textContent.trim()));
  const spacersOk = await options.evaluate(() => Array.from(document.images).every((i) => i.complete && i.naturalWidth > 0));
  const result = {
    title: await page.title(),
    tabCount: first.tabs,
    current: first.current.join(','),
    imagesOk: first.imagesOk && spacersOk,
    selector: first.options.join(','),
    buttons: buttons.join(','),
    labels: first.labels.join(','),
    content: content.url(),
    narrowNext: false,
  };
  if (args.clickTab) {
    await tabs.getByText(args.clickTab, { exact: true }).click();
    const opts2 = await frameNamed(page, 'options', (u) => u.includes(args.clickCategory));
    const content2 = await frameNamed(page, 'content', (u) => u.includes(args.clickProgram));
    result.afterClickCurrent = await settledCurrent(page, args.clickTab);
    result.afterClickOptions = opts2.url();
    result.afterClickContent = content2.url();
  }
  if (args.selectServer) {
    const t = await frameNamed(page, 'tabs');
    await Promise.all([page.waitForNavigation(), t.selectOption('select[name=servSelect]', { label: args.selectServer })]);
    result.afterSelect = page.url();
    await frameNamed(page, 'tabs');
  }
  if (args.narrow) {
    await page.setViewportSize({ width: args.narrow, height: 600 });
    await page.reload();
    const t = await frameNamed(page, 'tabs');
    await t.waitForFunction(() => document.images.length > 0);
    const s = await tabsState(t);
    result.narrowTabs = s.tabs;
    result.narrowNext = s.next;
    result.narrowPrev = s.prev;
    if (s.next) {
      await Promise.all([t.waitForNavigation(), t.locator('img[src$="next.gif"]').click()]);
      const t2 = await frameNamed(page, 'tabs');
      await t2.waitForFunction(() => document.images.length > 0);
      const s2 = await tabsState(t2);
      result.secondSetPrev = s2.prev;
      result.secondSetTabs = s2.tabs;
      result.firstSetLabels = s.labels.join(',');
      result.secondSetLabels = s2.labels.join(',');
    }
  }
  await page.waitForTimeout(200);
  result.errors = errors.join('\n');
  return result;
}
