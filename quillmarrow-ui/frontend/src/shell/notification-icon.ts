// The picture of a pending-request notification: the application's icon with the
// firewall's shield badge over its lower right.
import { getAppIconDataUrl } from "../apps/app-icon-data-url";
import { isImageDataUrl } from "../apps/icon-tokens";

const CANVAS_PIXELS = 96;
const ICON_PIXELS = 90.24;
const BADGE_CENTRE = 60.9792;
const RING_RADIUS = 31.1808;
const DISC_RADIUS = 27.84;
const SHIELD_PIXELS = 34.8;
const SHIELD_BOX_UNITS = 24;
const SHIELD_PATH = "M12 1.5L21 5V12C21 17.5 16.5 21 12 22.5C7.5 21 3 17.5 3 12V5Z";
const NOTIFICATION_ICON_FETCH_PIXELS = 128;
const PNG_DATA_URL_PREFIX = "data:image/png;base64,";

function decodeImage(dataUrl: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("The icon could not be decoded."));
    image.src = dataUrl;
  });
}

function drawBadge(context: CanvasRenderingContext2D): void {
  const disc = (radius: number, colour: string) => {
    context.beginPath();
    context.arc(BADGE_CENTRE, BADGE_CENTRE, radius, 0, 2 * Math.PI);
    context.fillStyle = colour;
    context.fill();
  };
  disc(RING_RADIUS, "rgba(0, 0, 0, 0.55)");
  disc(DISC_RADIUS, "#3b4ee0");
  const corner = BADGE_CENTRE - SHIELD_PIXELS / 2;
  context.save();
  context.translate(corner, corner);
  context.scale(SHIELD_PIXELS / SHIELD_BOX_UNITS, SHIELD_PIXELS / SHIELD_BOX_UNITS);
  context.fillStyle = "#ffffff";
  context.fill(new Path2D(SHIELD_PATH));
  context.restore();
}

/** The badged 96-pixel PNG of an icon; the icon itself when it cannot be drawn. */
export async function composeNotificationIcon(iconDataUrl: string): Promise<string> {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = CANVAS_PIXELS;
    canvas.height = CANVAS_PIXELS;
    const context = canvas.getContext("2d");
    if (!context) return iconDataUrl;
    const image = await decodeImage(iconDataUrl);
    context.drawImage(image, 0, 0, ICON_PIXELS, ICON_PIXELS);
    drawBadge(context);
    return canvas.toDataURL("image/png");
  } catch {
    return iconDataUrl;
  }
}

/**
 * The notification picture of a request's icon token: only "app:" tokens have one. The
 * desktop program takes PNG data URLs only, so anything else (a failed fetch, a picture
 * that could not be redrawn as PNG) leaves the notification without an icon rather
 * than failing it.
 */
export async function pendingRequestIconDataUrl(iconToken: string): Promise<string | undefined> {
  if (!iconToken.startsWith("app:")) return undefined;
  try {
    const fetched = await getAppIconDataUrl(iconToken, NOTIFICATION_ICON_FETCH_PIXELS);
    if (!isImageDataUrl(fetched)) return undefined;
    const composed = await composeNotificationIcon(fetched);
    return composed.startsWith(PNG_DATA_URL_PREFIX) ? composed : undefined;
  } catch {
    return undefined;
  }
}
