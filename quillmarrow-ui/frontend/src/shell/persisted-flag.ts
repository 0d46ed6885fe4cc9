import { useState } from "react";

export function readFlag(key: string): boolean {
  try {
    return localStorage.getItem(key) === "true";
  } catch {
    return false;
  }
}

export function usePersistedFlag(key: string): [boolean, (value: boolean) => void] {
  const [value, setValue] = useState(() => readFlag(key));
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
