import { createContext, useContext } from "react";
import type { ServiceConnectionState } from "../bridge/service-events";
import type { UnitsSystem } from "../lib/traffic-formatters";
import type { StatsState } from "./use-stats-state";
import type { RealtimeNavigation } from "./realtime-navigation";

export type Theme = "light" | "dark" | "system";

/** The statistics view state is handed to the pages under its own key names. */
export interface AppShellContextValue extends StatsState, RealtimeNavigation {
  activeLanguage: string;
  connection: ServiceConnectionState;
  displayLocale: string;
  languagePreference: string;
  settings: { languagePreference: string; theme: Theme };
  theme: Theme;
  unitsSystem: UnitsSystem;
  openSettings: (category?: string) => void;
  openUpdateDialog: () => void;
  openConnectionRequest: (appIdentityId: number) => void;
  onLanguagePreferenceChange: (preference: string) => void;
  onThemeChange: (theme: Theme) => void;
}

export const AppShellContext = createContext<AppShellContextValue | null>(null);

export function useAppShell(): AppShellContextValue {
  const value = useContext(AppShellContext);
  if (!value) throw new Error("App shell context is not available");
  return value;
}
