import { useState } from "react";

export function readFlag(key: string, fallback = false): boolean {
  try {
    const stored = localStorage.getItem(key);
    return stored === null ? fallback : stored === "true";
  } catch {
    return fallback;
  }
}

/** A flag kept in local storage as "true" or "false"; storage failures keep it in memory only. */
export function useStoredFlag(key: string, fallback = false): [boolean, (value: boolean) => void] {
  const [value, setValue] = useState(() => readFlag(key, fallback));
  const set = (next: boolean) => {
    setValue(next);
    try {
      localStorage.setItem(key, next ? "true" : "false");
    } catch {
      // kept in memory only
    }
  };
  return [value, set];
}

export const usePersistedFlag = (key: string) => useStoredFlag(key);
