// The page-wide pictures of application icons: the image for each token, size and
// revision, and for each application ("app:" family) the last picture that showed, which
// stands in while a changed icon loads. A failed request is not kept, so a later icon
// asks again.
import { getAppIconDataUrl } from "./app-icon-data-url";
import { BoundedCache } from "./bounded-cache";
import { isImageDataUrl } from "./icon-tokens";

// A 256-pixel PNG is a few hundred kilobytes of base64 at most; anything longer is refused.
export const MAX_ICON_URL_CHARS = 1 << 20;
// Ample for every icon on every page; a long session with many icon changes stays bounded.
const CACHE_BUDGET_CHARS = 16 << 20;
const weighUrl = (url: string) => url.length;

const images = new BoundedCache<string>(CACHE_BUDGET_CHARS, weighUrl);
const families = new BoundedCache<string>(CACHE_BUDGET_CHARS, weighUrl);
const inFlight = new Map<string, Promise<string | undefined>>();

const acceptable = (reply: unknown): reply is string => isImageDataUrl(reply) && reply.length <= MAX_ICON_URL_CHARS;

export const cachedIcon = (key: string) => images.get(key);
export const familyIcon = (familyKey: string) => families.get(familyKey);
export const rememberFamilyIcon = (familyKey: string, url: string) => families.set(familyKey, url);

/** Drops a picture that failed to display, wherever it is kept. */
export function forgetIcon(key: string, url: string, familyKey?: string): void {
  images.delete(key, url);
  if (familyKey) families.delete(familyKey, url);
}

/**
 * The picture of `key`, fetched once however many icons ask at the same time; undefined
 * when the service failed or answered with something that is not an image data URL.
 */
export function loadIcon(key: string, token: string, pixels: number): Promise<string | undefined> {
  const cached = images.get(key);
  if (cached) return Promise.resolve(cached);
  const pending = inFlight.get(key);
  if (pending) return pending;
  const request = getAppIconDataUrl(token, pixels).then(
    (reply) => {
      if (!acceptable(reply)) return undefined;
      images.set(key, reply);
      return reply;
    },
    () => undefined,
  );
  const settled = request.finally(() => inFlight.delete(key));
  inFlight.set(key, settled);
  return settled;
}
