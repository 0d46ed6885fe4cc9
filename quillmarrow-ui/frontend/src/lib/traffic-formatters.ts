export type UnitsSystem = "windowsBytes" | "decimalBits" | "iecBytes";
export const UNITS_STORAGE_KEY = "quillmarrow.traffic.units";
const UNITS_SYSTEMS: readonly UnitsSystem[] = ["windowsBytes", "decimalBits", "iecBytes"];

const SCALES: Record<UnitsSystem, { base: number; factor: number; units: string[] }> = {
  windowsBytes: { base: 1024, factor: 1, units: ["B", "KB", "MB", "GB", "TB"] },
  iecBytes: { base: 1024, factor: 1, units: ["B", "KiB", "MiB", "GiB", "TiB"] },
  decimalBits: { base: 1000, factor: 8, units: ["bit", "kbit", "Mbit", "Gbit", "Tbit"] },
};

const numberFormats = new Map<string, Intl.NumberFormat>();
function numberFormat(locale: string, maximumFractionDigits: number, grouping = true): Intl.NumberFormat {
  const id = `${locale}|${maximumFractionDigits}|${grouping}`;
  let format = numberFormats.get(id);
  if (!format) {
    try {
      format = new Intl.NumberFormat(locale, { maximumFractionDigits, useGrouping: grouping });
    } catch {
      format = new Intl.NumberFormat("en", { maximumFractionDigits, useGrouping: grouping });
    }
    numberFormats.set(id, format);
  }
  return format;
}

export function splitTraffic(bytes: number, system: UnitsSystem | string, locale: string): { value: string; unit: string } {
  const scale = SCALES[system as UnitsSystem] ?? SCALES.windowsBytes;
  const input = Number.isFinite(bytes) ? bytes * scale.factor : 0;
  let magnitude = Math.abs(input);
  let index = 0;
  while (magnitude >= scale.base && index < scale.units.length - 1) {
    magnitude /= scale.base;
    index++;
  }
  const signed = input < 0 ? -magnitude : magnitude;
  return { value: numberFormat(locale, index === 0 ? 0 : 2).format(signed), unit: scale.units[index] };
}

export function formatTraffic(bytes: number, system: UnitsSystem | string, locale: string): string {
  const { value, unit } = splitTraffic(bytes, system, locale);
  return `${value} ${unit}`;
}

export function formatPercent(value: number, locale: string): string {
  return `${numberFormat(locale, Math.abs(value) >= 10 ? 0 : 1).format(value)}%`;
}

export function formatCount(value: number, locale: string): string {
  return numberFormat(locale, 0).format(value);
}

export function niceStep(value: number): number {
  if (!Number.isFinite(value) || value <= 0) return 1;
  const power = 10 ** Math.floor(Math.log10(value));
  for (const multiple of [5, 2, 1]) {
    // rounding guards against 0.03 / 0.01 landing just under 3
    if (multiple * power <= value * (1 + 1e-12)) return Number((multiple * power).toPrecision(12));
  }
  return Number((power / 2).toPrecision(12));
}

export function readUnitsSystem(): UnitsSystem {
  try {
    const stored = localStorage.getItem(UNITS_STORAGE_KEY);
    return UNITS_SYSTEMS.includes(stored as UnitsSystem) ? (stored as UnitsSystem) : "windowsBytes";
  } catch {
    return "windowsBytes";
  }
}

export function writeUnitsSystem(system: UnitsSystem): void {
  try {
    localStorage.setItem(UNITS_STORAGE_KEY, system);
  } catch {
    // kept in memory only
  }
}
