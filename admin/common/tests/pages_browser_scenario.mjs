// Each directive-set page's form filled and submitted in Chromium, the way
// an administrator does: unticked boxes stay unticked, a text field is
// emptied, values hold '+' and '%'. Returns each result page's text.
async function submit(page, url, fill) {
  await page.goto(url);
  await fill(page);
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
  return await page.evaluate(() => document.body.innerText);
}

export default async function ({ page, args }) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => d.accept());
  const u = (p) => args.base + p;
  const out = {};
  out.vmtoggle = await submit(page, u('vmtoggle'), async (p) => {
    await p.check('input[name=global-java-enabler]');
    await p.check('input[name="c1-java-enabler"]');
    await p.uncheck('input[name="web-2-java-enabler"]');
  });
  out.ciphers40 = await submit(page, u('ciphers'), async (p) => {
    await p.check('input[name=secenf][value="40"]');
    await p.fill('input[name=filename]', '');
  });
  out.ciphers128 = await submit(page, u('ciphers'), async (p) => {
    await p.check('input[name=secenf][value="128"]');
    await p.fill('input[name=filename]', '/deny+100%.html');
  });
  out.parsedpanel = await submit(page, u('parsedpanel'), async (p) => {
    await p.check('input[name=shtml_on][value="2"]');
    await p.check('input[name=shtml_meth][value="1"]');
  });
  out.statewipe = await submit(page, u('statewipe'), async (p) => {
    await p.check('input[name=SESSION_RM]');
  });
  out.prefixmount = await submit(page, u('prefixmount'), async (p) => {
    await p.fill('input[name=url_pfx]', '/a+b%c');
    await p.fill('input[name=dir_map]', '/srv/x+y%z');
  });
  out.errors = errors.join('|');
  return out;
}
