// The browsers' extension-store addresses are settings of the deployment, given at build
// time; a build without them shows no links.
export const EXTENSION_BROWSERS = ["chrome", "edge", "firefox"] as const;
export type ExtensionBrowser = (typeof EXTENSION_BROWSERS)[number];

const ENGLISH_LABELS: Record<ExtensionBrowser, string> = { chrome: "Chrome Web Store", edge: "Microsoft Edge Add-ons", firefox: "Firefox Add-ons" };

export function extensionStoreLinks(addresses: Partial<Record<ExtensionBrowser, string>>): { browser: ExtensionBrowser; href: string; english: string }[] {
  return EXTENSION_BROWSERS.filter((browser) => (addresses[browser] ?? "").trim() !== "").map((browser) => ({
    browser,
    href: (addresses[browser] as string).trim(),
    english: ENGLISH_LABELS[browser],
  }));
}

export const builtExtensionStoreAddresses: Partial<Record<ExtensionBrowser, string>> = {
  chrome: import.meta.env.VITE_QUILL_EXTENSION_STORE_CHROME,
  edge: import.meta.env.VITE_QUILL_EXTENSION_STORE_EDGE,
  firefox: import.meta.env.VITE_QUILL_EXTENSION_STORE_FIREFOX,
};
