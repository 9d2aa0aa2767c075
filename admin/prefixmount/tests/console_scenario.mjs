// The servlet engine and servlet directory pages in the console's content
// frame: switch servlets on, add a directory whose prefix holds a quote, and
// open it for editing with the list's Edit button.
async function contentFrame(page, test) {
  for (let i = 0; i < 200; i++) {
    const f = page.frame({ name: 'content' });
    if (f && test(f.url())) {
      try {
        await f.waitForLoadState('load');
        return f;
      } catch (e) { /* reloading */ }
    }
    await page.waitForTimeout(50);
  }
  throw new Error(`content frame not ready: ${page.frame({ name: 'content' })?.url()}`);
}

export default async function ({ page, args }) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => d.accept());
  await page.goto(args.console);
  let content = await contentFrame(page, (u) => /engineswitch/.test(u));
  await content.check('input[name=servletOn][value="1"]');
  await content.check('input[name=jspOn][value="1"]');
  await Promise.all([content.waitForNavigation(), content.click('input[type=submit]')]);
  const engineResult = await content.evaluate(() => document.body.innerText);

  await content.goto(args.prefixmount);
  await content.fill('input[name=url_pfx]', args.prefix);
  await content.fill('input[name=dir_map]', '/srv/quoted');
  await Promise.all([content.waitForNavigation(), content.click('input[type=submit]')]);
  const addResult = await content.evaluate(() => document.body.innerText);

  await content.goto(args.prefixmount);
  const listed = await content.evaluate(() => document.body.innerText);
  await Promise.all([content.waitForNavigation(), content.click('input[value=Edit]')]);
  content = await contentFrame(page, (u) => /path=/.test(u));
  const editing = await content.inputValue('input[name=editing]');
  const shownPrefix = await content.inputValue('input[name=url_pfx]');

  await content.goto(args.prefixmount);
  await Promise.all([content.waitForNavigation(), content.click('input[value=Remove]')]);
  const removeResult = await content.evaluate(() => document.body.innerText);
  return { engineResult, addResult, listed, editing, shownPrefix, removeResult, errors: errors.join('|') };
}
