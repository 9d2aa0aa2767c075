// The edit page in Chromium: open it from the list page (as the Create/Edit
// button does), read window.aclparam, save the form unchanged, twice.
// args: { url } of grantdesk with the instance as its query.
async function openEdit(page, url) {
  await page.goto(url);
  await Promise.all([
    page.waitForNavigation(),
    page.evaluate(() => { const f = document.forms[0]; f.edit.value = 1; f.submit(); }),
  ]);
  return page.evaluate(() => ({ aclparam: window.aclparam, area: document.forms[0].acl.value,
                                programList: window.programList }));
}

async function save(page) {
  page.once('dialog', (d) => d.dismiss());
  await Promise.all([page.waitForNavigation(), page.click('#save')]);
  // The result page sends the browser back on its own; let that settle.
  await page.waitForTimeout(1500);
  await page.waitForLoadState('load');
}

export default async function ({ page, args }) {
  const first = await openEdit(page, args.url);
  await save(page);
  const second = await openEdit(page, args.url);
  await save(page);
  return { first: first.aclparam, firstArea: first.area, second: second.aclparam, programList: first.programList };
}
