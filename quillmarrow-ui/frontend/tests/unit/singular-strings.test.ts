// A count of one reads in the singular: every "_one" English text differs from its "_other"
// sibling unless the wording has no number to agree with (a symbol, an abbreviation, a count
// in brackets).
import { describe, expect, it } from "vitest";
import english from "../../strings/en.json";
import { translate } from "../../src/i18n";

type Tree = { [name: string]: string | Tree };

function leaves(node: Tree, prefix = ""): [string, string][] {
  return Object.entries(node).flatMap(([name, child]) =>
    typeof child === "string" ? [[prefix + name, child] as [string, string]] : leaves(child, `${prefix}${name}.`),
  );
}

const table = new Map(leaves(english as Tree));
const oneKeys = [...table.keys()].filter((key) => key.endsWith("_one")).map((key) => key.slice(0, -"_one".length));

// Texts that stay the same for one and for many.
const SAME_FOR_ONE: string[] = [
  "apps.remove.moreApps",
  "apps.remove.skipReason.notDeleted",
  "apps.remove.skipReason.notFound",
  "apps.remove.skipReason.other",
  "apps.remove.skipReason.unknownExecutableState",
  "apps.selection.selectedCount",
  "devices.detail.occurrences",
  "devices.detail.sections.evidence",
  "devices.list.moreIps",
  "discards.list.coalesced",
  "overview.security.showAll",
  "pending.selection.selectedCount",
  "realtime.seconds",
  "security.detail.duration.hours",
  "security.detail.duration.minutes",
  "security.detail.duration.seconds",
  "security.hero.acknowledgeAll",
  "security.list.occurrences",
  "security.timeline.groupLabel",
];

// What a count of one shows, with the count filled in.
const SINGULAR: [string, string][] = [
  ["appInfo.identityPathsBadge", "1 path"],
  ["apps.actions.removeSelectedDeleted", "Remove selected deleted app"],
  ["apps.remove.confirmDescription", "Quillmarrow will remove the selected app from this list after confirming its files are gone. Traffic history will be kept."],
  ["devices.detail.fields.macChanges", "1 MAC change"],
  ["devices.list.services", "1 service"],
  ["discards.detail.activity.attempts", "1 attempt"],
  ["discards.evidence.available", "1 matching record in this time range"],
  ["discards.list.matched", "1 event"],
  ["discards.list.matchedGroups", "1 group"],
  ["overview.hero.pendingPart", "1 app is waiting for a firewall decision."],
  ["overview.hero.securityPart", "1 security event needs review."],
  ["pending.attemptCount", "1 attempt observed"],
  ["pending.connectionCount", "1 connection waiting"],
  ["realtime.connectionCount", "1 connection"],
  ["security.detail.activity.attempts", "1 attempt"],
  ["security.detail.duration.days", "1 day"],
  ["security.detail.fields.macChanges", "1 MAC change"],
  ["security.hero.warning.title", "1 warning needs review"],
  ["settings.discards.customHours", "1 hour"],
  ["settings.discards.customHoursCustom", "1 hour (custom)"],
  ["settings.discards.eventsOption", "1 event"],
  ["settings.discards.eventsOptionCustom", "1 event (custom)"],
];

describe("counts of one", () => {
  it("finds the singular texts to check", () => expect(oneKeys.length).toBeGreaterThan(SAME_FOR_ONE.length));

  it.each(oneKeys)("%s_one has an _other sibling", (key) => {
    expect(table.get(`${key}_other`)).toBeTypeOf("string");
  });

  it.each(oneKeys.filter((key) => !SAME_FOR_ONE.includes(key)))("%s_one differs from its _other text", (key) => {
    expect(table.get(`${key}_one`)).not.toBe(table.get(`${key}_other`));
  });

  it.each(SAME_FOR_ONE)("%s is meant to read the same for one and still does", (key) => {
    expect(table.get(`${key}_one`)).toBeTypeOf("string");
    expect(table.get(`${key}_one`)).toBe(table.get(`${key}_other`));
  });

  it.each(SINGULAR)("%s with a count of one reads %j", (key, text) => {
    expect(translate("en", key, { count: 1, formatted: "1", formattedCount: "1" })).toBe(text);
  });
});
