import { describe, expect, it } from "vitest";
import { describeIcmp, icmpTypeLabel, isIcmpProtocol, portSuffix, protocolEndpointLabel, protocolHasPorts, protocolName } from "../../src/traffic/ip-protocols";

describe("ip protocols", () => {
  it.each([
    [58, 135, 0, "Neighbor Solicitation", "", "Asking which hardware address owns an IPv6 address — the IPv6 equivalent of ARP."],
    [1, 3, 13, "Destination Unreachable", "Communication Administratively Prohibited", "A host or network could not be reached."],
    [58, 1, 4, "Destination Unreachable", "Port Unreachable", "A host or network could not be reached."],
    [1, 7, 0, "", "", ""],
    [6, 8, 0, "Echo Request", "", "A ping — a check whether this machine is reachable."],
  ])("protocol %d type %d code %d", (protocol, type, code, typeName, codeName, description) => {
    expect(describeIcmp(protocol, type, code)).toEqual({ typeName, codeName, description });
  });

  it.each([
    [1, 7, "Type 7"],
    [1, 8, "Echo Request (8)"],
    [58, 128, "Echo Request (128)"],
  ])("protocol %d type %d is labelled %s", (protocol, type, label) => {
    expect(icmpTypeLabel(protocol, type)).toBe(label);
  });

  it.each([
    [47, 0, "GRE", ""],
    [6, 443, "TCP/443", ":443"],
    [136, 9, "136/9", ":9"],
    [1, 0, "ICMP Echo Reply (0)", ""],
    [99, 5, "99", ""],
  ])("protocol %d port %d has endpoint label %s and suffix %s", (protocol, port, label, suffix) => {
    expect(protocolEndpointLabel(protocol, port)).toBe(label);
    expect(portSuffix(protocol, port)).toBe(suffix);
  });

  it("names and classes", () => {
    expect([protocolName(99), protocolName(58), protocolName(132)]).toEqual(["99", "ICMPv6", "SCTP"]);
    expect([1, 58, 6].map(isIcmpProtocol)).toEqual([true, true, false]);
    expect([6, 17, 33, 132, 136, 1, 47].map(protocolHasPorts)).toEqual([true, true, true, true, true, false, false]);
  });
});
