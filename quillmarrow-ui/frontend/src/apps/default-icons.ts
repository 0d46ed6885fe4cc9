// The built-in pictures: 32 x 32 vector images on a faint slate tile, one glyph per
// kind of application, drawn in a 24-unit box inset by 4.
const SLATE = "#64748b";
const GREEN = "#16a34a";
const BLUE = "#2563eb";
const RED = "#ef4444";

interface Glyph {
  colour: string;
  shapes: string;
}

// A cog of eight teeth: each tooth rises from radius 7 to 9.5 and back.
const COG_OUTLINE =
  Array.from({ length: 8 }, (_, tooth) =>
    [
      [7, -17],
      [9.5, -9],
      [9.5, 9],
      [7, 17],
    ].map(([radius, degrees]) => {
      const angle = ((tooth * 45 + degrees) * Math.PI) / 180;
      return `${(12 + radius * Math.cos(angle)).toFixed(2)} ${(12 + radius * Math.sin(angle)).toFixed(2)}`;
    }),
  )
    .flat()
    .map((point, index) => `${index === 0 ? "M" : "L"}${point}`)
    .join("") + "Z";

const GLYPHS: Record<string, Glyph> = {
  "default:service": { colour: GREEN, shapes: `<path d="${COG_OUTLINE}"/><circle cx="12" cy="12" r="3"/>` },
  "default:system": { colour: BLUE, shapes: `<rect x="4" y="5" width="16" height="11" rx="1.5"/><path d="M2 19h20"/>` },
  "default:deleted": {
    colour: RED,
    shapes: `<path d="M14 2.5H7a2 2 0 0 0-2 2v15a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V7.5z"/><path d="M14 2.5v5h5"/><path d="M9.5 12.5l5 5M14.5 12.5l-5 5"/>`,
  },
  "default:win32": { colour: BLUE, shapes: `<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 9h18M6 6.5h.01M9 6.5h.01"/>` },
  "default:store": { colour: GREEN, shapes: `<path d="M5 7h14l1 13.5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1z"/><path d="M9 10V6a3 3 0 0 1 6 0v4"/>` },
};
const QUESTION: Glyph = { colour: SLATE, shapes: `<circle cx="12" cy="12" r="10"/><path d="M9.1 9a3 3 0 0 1 5.8 1c0 2-2.9 3-2.9 3M12 17h.01"/>` };

function pictureOf(glyph: Glyph): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">` +
    `<rect width="32" height="32" rx="6" fill="${SLATE}" fill-opacity="0.16"/>` +
    `<g transform="translate(4 4)" fill="none" stroke="${glyph.colour}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">` +
    glyph.shapes.replace(/\/>/g, ` vector-effect="non-scaling-stroke"/>`) +
    `</g></svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

const pictures = new Map<Glyph, string>();

/** The built-in picture of a token; every token that names no kind gets the question mark. */
export function defaultIconDataUrl(token: string): string {
  const glyph = Object.prototype.hasOwnProperty.call(GLYPHS, token) ? GLYPHS[token] : QUESTION;
  let picture = pictures.get(glyph);
  if (!picture) {
    picture = pictureOf(glyph);
    pictures.set(glyph, picture);
  }
  return picture;
}
