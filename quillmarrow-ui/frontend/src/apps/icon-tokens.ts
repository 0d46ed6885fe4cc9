// Icon tokens are the service's opaque names for pictures. "default:" tokens name a
// built-in picture; "app:" tokens come in families whose last part changes with the
// application's icon.
export type AppIconSize = "small" | "medium" | "large";

export const ICON_LAYOUT_PIXELS: Record<AppIconSize, number> = { small: 16, medium: 24, large: 48 };

const MIN_ICON_PIXELS = 16;
const MAX_ICON_PIXELS = 256;

export const UNKNOWN_ICON_TOKEN = "default:unknown";

export const isDefaultIconToken = (token: string) => token.startsWith("default:");

/** The token an icon draws: an empty one stands for the unknown picture. */
export const effectiveIconToken = (token: unknown) => (typeof token === "string" && token !== "" ? token : UNKNOWN_ICON_TOKEN);

/** Device pixels for a layout size: rounded up, 16..256; a missing ratio or one below 1 counts as 1. */
export function iconPixelSize(layoutPixels: number, devicePixelRatio: unknown): number {
  const ratio = typeof devicePixelRatio === "number" && Number.isFinite(devicePixelRatio) ? Math.max(1, devicePixelRatio) : 1;
  // 1e-9 keeps products such as 1.1 * 20 from rounding up past a whole number.
  const pixels = Math.ceil(ratio * layoutPixels - 1e-9);
  return Math.min(MAX_ICON_PIXELS, Math.max(MIN_ICON_PIXELS, pixels));
}

export const iconCacheKey = (token: string, pixels: number, revision?: number) =>
  `${token}:${pixels}:${typeof revision === "number" && Number.isFinite(revision) ? revision : 0}`;

/**
 * The application an "app:" token belongs to, at one pixel size: the token without its
 * last part. A token without that part (no colon after "app:") has no family, so that
 * malformed tokens of different applications never share a picture.
 */
export function iconFamilyKey(token: string, pixels: number): string | undefined {
  if (!token.startsWith("app:")) return undefined;
  const lastColon = token.lastIndexOf(":");
  if (lastColon <= "app:".length - 1) return undefined;
  return `${token.slice(0, lastColon)}:${pixels}`;
}

/** Only image data URLs are shown; any other reply leaves the current picture. */
export const isImageDataUrl = (value: unknown): value is string => typeof value === "string" && value.startsWith("data:image/");
