import type { RouterView } from "../../router/router-records";

export function routerMatches(router: RouterView, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  const fields = [router.name, router.mac, ...router.addresses, ...router.keys.map((key) => key.fingerprint)];
  return fields.some((field) => typeof field === "string" && field.toLowerCase().includes(needle));
}

/** A router can be forgotten once it has keys or a notification setting. */
export const isForgettable = (router: RouterView) => router.keys.length > 0 || router.notifyMacChanges !== undefined;

export const routerLabel = (router: RouterView) => router.name || router.mac;
