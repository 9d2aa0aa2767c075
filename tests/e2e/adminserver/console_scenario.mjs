// The console in Chromium against the administration server: log in (the context answers
// the basic-authentication challenge), switch servlets on in the servlet engine page that
// the console opens first, open the servlet directories page through the
// options frame (then its list view) and add a directory, switch to the Content Management tab, open the file
// cache page and save a new maximum age.
async function frameNamed(page, name, test) {
  let last;
  for (let i = 0; i < 300; i++) {
    const f = page.frame({ name });
    if (f && (!test || test(f.url()))) {
      try {
        await f.waitForLoadState('load');
        return f;
      } catch (e) { last = e; }
    }
    await page.waitForTimeout(50);
  }
  throw new Error(`frame ${name} not ready: ${page.frame({ name })?.url()} ${last}`);
}

// Fills a field; when it is not there, fails with what the frame shows instead.
async function fill(frame, selector, text) {
  try {
    await frame.fill(selector, text, { timeout: 10000 });
  } catch (e) {
    const shown = await frame.evaluate(() => document.body && document.body.innerText).catch(() => '?');
    throw new Error(`${selector} not in ${frame.url()}: ${shown}`);
  }
}

async function submit(frame) {
  await Promise.all([frame.waitForNavigation(), frame.click('input[type=submit]')]);
  return frame.evaluate(() => document.body.innerText);
}

export default async function ({ page, args }) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => d.accept());
  const statuses = [];
  page.on('response', (r) => { if (r.status() >= 400) statuses.push(`${r.status()} ${r.url()}`); });
  await page.goto(args.console);
  const tabs = await frameNamed(page, 'tabs');
  let options = await frameNamed(page, 'options');
  let content = await frameNamed(page, 'content', (u) => /engineswitch/.test(u));
  const title = await page.title();

  // Servlets on (the servlet directories need them), on the page the console opened first.
  await content.check('input[name=servletOn][value="1"]');
  const engineResult = await submit(content);

  // The options frame opens the page with "?vsid=...", which the page reads as a request to
  // edit a servlet directory (it answers "Missing servlet directory"); its list view is the
  // page without a query.
  await options.getByText('Servlet Directories', { exact: true }).click();
  content = await frameNamed(page, 'content', (u) => /prefixmount/.test(u));
  const framedPrefix = await content.evaluate(() => document.body.innerText);
  await content.goto(args.prefixmount);
  await fill(content, 'input[name=url_pfx]', args.prefix);
  await fill(content, 'input[name=dir_map]', args.dir);
  const prefixResult = await submit(content);

  await tabs.getByText('Content Management', { exact: true }).click();
  options = await frameNamed(page, 'options', (u) => u.includes('content'));
  await options.getByText('File Cache', { exact: true }).click();
  content = await frameNamed(page, 'content', (u) => /cachedial/.test(u));
  await fill(content, 'input[name=MaxAge]', args.maxAge);
  const cacheResult = await submit(content);
  return { title, engineResult, framedPrefix, prefixResult, cacheResult, statuses: statuses.join('|'), errors: errors.join('|') };
}
