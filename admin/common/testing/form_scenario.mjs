// Opens one form page, changes its fields as a user does and submits it.
//   args.url       the page
//   args.fill      {name: text} text fields to type into ("" empties one)
//   args.check     {name: true|false} checkboxes to tick or untick
//   args.select    {name: word} selectors to set
//   args.submit    the value of the submit button to press (default: the first)
// Returns the result page's text and any script errors.
export default async function ({ page, args }) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(args.url);
  for (const [name, text] of Object.entries(args.fill || {}))
    await page.fill(`input[name="${name}"]`, text);
  for (const [name, on] of Object.entries(args.check || {}))
    await page.setChecked(`input[name="${name}"]`, on);
  for (const [name, word] of Object.entries(args.select || {}))
    await page.selectOption(`select[name="${name}"]`, { label: word });
  const button = args.submit ? `input[type=submit][value="${args.submit}"]` : 'input[type=submit]';
  await Promise.all([page.waitForNavigation(), page.click(button)]);
  const result = await page.evaluate(() => document.body.innerText);
  return { result, errors: errors.join('|') };
}
