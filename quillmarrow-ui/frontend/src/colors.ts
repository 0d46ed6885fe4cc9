import { useSyncExternalStore } from "react";

export const colorPalette = [
  "red", "orange", "amber", "yellow", "lime", "green", "emerald", "teal", "cyan",
  "sky", "blue", "indigo", "violet", "purple", "fuchsia", "pink", "rose",
] as const;
export type PaletteColor = (typeof colorPalette)[number];
export type ColorRole = "accent" | "inbound" | "outbound";
export type ColorChoice = Record<ColorRole, PaletteColor>;

export const COLORS_STORAGE_KEY = "quillmarrow.colors";
export const defaultColorChoice: ColorChoice = { accent: "blue", inbound: "emerald", outbound: "violet" };
export const colorDisplayName = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

type Ramp = Record<"50" | "500" | "600" | "700" | "800", string>;
const ramp = (s50: string, s500: string, s600: string, s700: string, s800: string): Ramp => ({
  "50": `oklch(${s50})`, "500": `oklch(${s500})`, "600": `oklch(${s600})`, "700": `oklch(${s700})`, "800": `oklch(${s800})`,
});

export const colorRamps: Record<PaletteColor, Ramp> = {
  red: ramp("97.1% 0.013 17.38", "63.7% 0.237 25.331", "57.7% 0.245 27.325", "50.5% 0.213 27.518", "44.4% 0.177 26.899"),
  orange: ramp("98% 0.016 73.684", "70.5% 0.213 47.604", "64.6% 0.222 41.116", "55.3% 0.195 38.402", "47% 0.157 37.304"),
  amber: ramp("98.7% 0.022 95.277", "76.9% 0.188 70.08", "66.6% 0.179 58.318", "55.5% 0.163 48.998", "47.3% 0.137 46.201"),
  yellow: ramp("98.7% 0.026 102.212", "79.5% 0.184 86.047", "68.1% 0.162 75.834", "55.4% 0.135 66.442", "47.6% 0.114 61.907"),
  lime: ramp("98.6% 0.031 120.757", "76.8% 0.233 130.85", "64.8% 0.2 131.684", "53.2% 0.157 131.589", "45.3% 0.124 130.933"),
  green: ramp("98.2% 0.018 155.826", "72.3% 0.219 149.579", "62.7% 0.194 149.214", "52.7% 0.154 150.069", "44.8% 0.119 151.328"),
  emerald: ramp("97.9% 0.021 166.113", "69.6% 0.17 162.48", "59.6% 0.145 163.225", "50.8% 0.118 165.612", "43.2% 0.095 166.913"),
  teal: ramp("98.4% 0.014 180.72", "70.4% 0.14 182.503", "60% 0.118 184.704", "51.1% 0.096 186.391", "43.7% 0.078 188.216"),
  cyan: ramp("98.4% 0.019 200.873", "71.5% 0.143 215.221", "60.9% 0.126 221.723", "52% 0.105 223.128", "45% 0.085 224.283"),
  sky: ramp("97.7% 0.013 236.62", "68.5% 0.169 237.323", "58.8% 0.158 241.966", "50% 0.134 242.749", "44.3% 0.11 240.79"),
  blue: ramp("97% 0.014 254.604", "62.3% 0.214 259.815", "54.6% 0.245 262.881", "48.8% 0.243 264.376", "42.4% 0.199 265.638"),
  indigo: ramp("96.2% 0.018 272.314", "58.5% 0.233 277.117", "51.1% 0.262 276.966", "45.7% 0.24 277.023", "39.8% 0.195 277.366"),
  violet: ramp("96.9% 0.016 293.756", "60.6% 0.25 292.717", "54.1% 0.281 293.009", "49.1% 0.27 292.581", "43.2% 0.232 292.759"),
  purple: ramp("97.7% 0.014 308.299", "62.7% 0.265 303.9", "55.8% 0.288 302.321", "49.6% 0.265 301.924", "43.8% 0.218 303.724"),
  fuchsia: ramp("97.7% 0.017 320.058", "66.7% 0.295 322.15", "59.1% 0.293 322.896", "51.8% 0.253 323.949", "45.2% 0.211 324.591"),
  pink: ramp("97.1% 0.014 343.198", "65.6% 0.241 354.308", "59.2% 0.249 0.584", "52.5% 0.223 3.958", "45.9% 0.187 3.815"),
  rose: ramp("96.9% 0.015 12.422", "64.5% 0.246 16.439", "58.6% 0.253 17.585", "51.4% 0.222 16.935", "45.5% 0.188 13.697"),
};

/**
 * Chromium 102 cannot parse oklch(), so the ramps are converted to sRGB hex before
 * they reach the style sheet (out-of-gamut channels are clipped).
 */
export function oklchToHex(value: string): string {
  const match = /^oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)\)$/.exec(value.trim());
  if (!match) return value;
  const l = Number(match[1]) / 100;
  const c = Number(match[2]);
  const h = (Number(match[3]) * Math.PI) / 180;
  const a = c * Math.cos(h);
  const b = c * Math.sin(h);
  const l1 = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m1 = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s1 = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [
    4.0767416621 * l1 - 3.3077115913 * m1 + 0.2309699292 * s1,
    -1.2684380046 * l1 + 2.6097574011 * m1 - 0.3413193965 * s1,
    -0.0041960863 * l1 - 0.7034186147 * m1 + 1.707614701 * s1,
  ];
  return (
    "#" +
    linear
      .map((channel) => {
        const clipped = Math.min(1, Math.max(0, channel));
        const encoded = clipped <= 0.0031308 ? 12.92 * clipped : 1.055 * clipped ** (1 / 2.4) - 0.055;
        return Math.round(encoded * 255).toString(16).padStart(2, "0");
      })
      .join("")
  );
}

const isPaletteColor = (value: unknown): value is PaletteColor =>
  typeof value === "string" && (colorPalette as readonly string[]).includes(value);

export function parseColorChoice(stored: string | null): ColorChoice {
  let parsed: unknown;
  try {
    parsed = stored === null ? null : JSON.parse(stored);
  } catch {
    return { ...defaultColorChoice };
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return { ...defaultColorChoice };
  const record = parsed as Record<string, unknown>;
  const pick = (role: ColorRole) => (isPaletteColor(record[role]) ? (record[role] as PaletteColor) : defaultColorChoice[role]);
  return { accent: pick("accent"), inbound: pick("inbound"), outbound: pick("outbound") };
}

function readStoredChoice(): ColorChoice {
  try {
    return parseColorChoice(localStorage.getItem(COLORS_STORAGE_KEY));
  } catch {
    return { ...defaultColorChoice };
  }
}

export function applyColorChoice(choice: ColorChoice, root: HTMLElement = document.documentElement): void {
  const accent = colorRamps[choice.accent];
  for (const shade of ["50", "500", "600", "700", "800"] as const) {
    root.style.setProperty(`--accent-ramp-${shade}`, oklchToHex(accent[shade]));
  }
  root.style.setProperty("--traffic-received", oklchToHex(colorRamps[choice.inbound]["500"]));
  root.style.setProperty("--traffic-sent", oklchToHex(colorRamps[choice.outbound]["500"]));
}

let current: ColorChoice = { ...defaultColorChoice };
const subscribers = new Set<() => void>();

function commit(choice: ColorChoice): void {
  current = choice;
  applyColorChoice(choice);
  try {
    localStorage.setItem(COLORS_STORAGE_KEY, JSON.stringify(choice));
  } catch {
    // the choice stays in effect for this page only
  }
  for (const subscriber of [...subscribers]) subscriber();
}

export function startColorChoice(): void {
  current = readStoredChoice();
  applyColorChoice(current);
}

export function setColorRole(role: ColorRole, name: PaletteColor): void {
  if (current[role] === name) return;
  commit({ ...current, [role]: name });
}

export const resetColors = () => commit({ ...defaultColorChoice });

export function subscribeColorChoice(listener: () => void): () => void {
  subscribers.add(listener);
  return () => subscribers.delete(listener);
}

export const getColorChoice = () => current;
export const useColorChoice = () => useSyncExternalStore(subscribeColorChoice, getColorChoice);
