import { errorText, logDebug } from "../lib/log-bridge";

/**
 * Brings the main window forward. The desktop program already shows, restores and
 * focuses it before it reports a notification click; the page can only ask for focus.
 */
export function bringMainWindowForward(): void {
  try {
    window.focus();
  } catch (failure) {
    logDebug(`Could not bring the main window forward: ${errorText(failure)}`);
  }
}
