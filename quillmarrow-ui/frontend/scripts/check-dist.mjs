// Checks the built set: the page-test fake bridge never ships, and the style sheet
// holds nothing Chromium 102 cannot parse.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dist = join(import.meta.dirname, "..", "dist");
const files = [];
const walk = (dir) => readdirSync(dir, { withFileTypes: true }).forEach((e) => (e.isDirectory() ? walk(join(dir, e.name)) : files.push(join(dir, e.name))));
walk(dist);
const problems = [];
for (const file of files.filter((f) => /\.(js|css|html)$/.test(f))) {
  const text = readFileSync(file, "utf8");
  if (text.includes("__quillFake") || text.includes("fake-bridge")) problems.push(`${file}: holds the page-test fake bridge`);
  if (file.endsWith(".css")) {
    for (const feature of ["oklch(", "color-mix(", ":has(", "lab("]) if (text.includes(feature)) problems.push(`${file}: uses ${feature}`);
    if (/\{[^{}]*&[^{}]*\{/.test(text)) problems.push(`${file}: uses CSS nesting`);
  }
}
if (!files.some((f) => f.endsWith("index.html"))) problems.push("dist has no index.html");
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`check-dist: ${files.length} files, no fake bridge, no Chromium 102 incompatibilities`);
