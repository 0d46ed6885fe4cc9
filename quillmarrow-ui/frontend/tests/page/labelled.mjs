// Whether a page shows a string key in place of its text, or a control without a name.
import assert from "node:assert/strict";

const CONTROLS = "button, input, textarea, a[href], [role=button], [role=checkbox], [role=switch], [role=radio], [role=combobox], [role=menuitem], [role=tab]";

/**
 * Fails when the page's text, or a control's name, tooltip or placeholder, holds a match of rawKey,
 * or when a control has no name (its label, aria-label, aria-labelledby, text or title).
 */
export async function assertLabelled(page, where, rawKey) {
  const { text, names, unnamed } = await page.evaluate((selector) => {
    const nameOf = (element) => {
      const byIds = (element.getAttribute("aria-labelledby") ?? "").split(/\s+/).filter(Boolean)
        .map((id) => document.getElementById(id)?.textContent ?? "").join(" ");
      const labels = [...(element.labels ?? [])].map((label) => label.textContent).join(" ");
      return [element.getAttribute("aria-label"), byIds, labels, element.textContent, element.getAttribute("title")]
        .map((part) => (part ?? "").trim()).find((part) => part !== "") ?? "";
    };
    const controls = [...document.querySelectorAll(selector)];
    return {
      text: document.body.innerText,
      names: controls.flatMap((element) => [nameOf(element), element.getAttribute("title") ?? "", element.getAttribute("placeholder") ?? ""]),
      unnamed: controls.filter((element) => nameOf(element) === "").map((element) => element.outerHTML.slice(0, 160)),
    };
  }, CONTROLS);
  const raw = text.match(rawKey)?.[0];
  assert.equal(raw, undefined, `${where}: raw key ${raw} in the text`);
  assert.deepEqual(names.filter((name) => rawKey.test(name)), [], `${where}: raw keys in control names`);
  assert.deepEqual(unnamed, [], `${where}: unnamed controls`);
}
