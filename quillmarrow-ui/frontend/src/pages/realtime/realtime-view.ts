// The page's view as the history entry carries it; hand-edited or foreign states count as absent.
export interface RealtimeAppView {
  identity: number;
  appId: number;
  direction?: 0 | 1;
}
export interface RealtimeDrawer {
  rowId: string;
  createdAt: number;
  fromDrawer: boolean;
}
export interface DrawerTransition {
  parent: RealtimeDrawer;
  selection: RealtimeDrawer;
}

const wholeNumber = (value: unknown): value is number => typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
const record = (value: unknown) => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null);

export function readAppView(value: unknown): RealtimeAppView | null {
  const view = record(value);
  if (!view || !wholeNumber(view.identity) || !wholeNumber(view.appId)) return null;
  const shown: RealtimeAppView = { identity: view.identity, appId: view.appId };
  if (view.direction === 0 || view.direction === 1) shown.direction = view.direction;
  return shown;
}

export function readDrawer(value: unknown): RealtimeDrawer | null {
  const drawer = record(value);
  if (!drawer || typeof drawer.rowId !== "string" || drawer.rowId === "" || !wholeNumber(drawer.createdAt)) return null;
  return { rowId: drawer.rowId, createdAt: drawer.createdAt, fromDrawer: drawer.fromDrawer === true };
}
