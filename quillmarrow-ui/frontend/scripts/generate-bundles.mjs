// Writes src/i18n/bundles/<code>.ts for the fifteen languages from strings/en.json
// and strings/translations.json.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundleModule, pluralCategories } from "./bundle-plan.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const english = JSON.parse(readFileSync(join(root, "strings/en.json"), "utf8"));
const translations = JSON.parse(readFileSync(join(root, "strings/translations.json"), "utf8"));
const outDir = join(root, "src/i18n/bundles");
mkdirSync(outDir, { recursive: true });
for (const code of Object.keys(pluralCategories)) {
  writeFileSync(join(outDir, `${code}.ts`), bundleModule(english, code, translations));
}
console.log(`wrote ${Object.keys(pluralCategories).length} bundles to src/i18n/bundles`);
