import { describe, expect, it } from "vitest";
import { normalisePreferences } from "../../src/traffic/realtime-preferences-store";

describe("realtime preferences", () => {
  it("reads older and invalid stored fields", () => {
    expect(normalisePreferences({ interval: 3000, zone: 1, connectedOnly: true })).toMatchObject({ interval: 2000, zone: 2, onlineAppsOnly: true });
    expect(normalisePreferences({ showClosedConnections: false, activeOnly: "yes", policy: "x" })).toMatchObject({
      hideClosedConnections: true,
      activeOnly: false,
      policy: "all",
    });
    expect(normalisePreferences([1])).toMatchObject({ mode: "rate", auto: true, sort: "name" });
  });
});
