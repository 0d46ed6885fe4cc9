// Names of IP protocols, ports and ICMP messages (English only, shortened from the
// IANA registries). ICMP traffic records carry the type in the local-port field and
// the code in the remote-port field.
const PROTOCOL_NAMES: Record<number, string> = {
  1: "ICMP", 2: "IGMP", 6: "TCP", 17: "UDP", 41: "IPv6", 47: "GRE", 50: "ESP", 51: "AH", 58: "ICMPv6", 132: "SCTP",
};
const PORT_PROTOCOLS = new Set([6, 17, 33, 132, 136]);

const ICMP_TYPES: Record<number, string> = {
  0: "Echo Reply", 3: "Destination Unreachable", 4: "Source Quench", 5: "Redirect", 6: "Alternate Host Address",
  8: "Echo Request", 9: "Router Advertisement", 10: "Router Solicitation", 11: "Time Exceeded", 12: "Parameter Problem",
  13: "Timestamp", 14: "Timestamp Reply", 15: "Information Request", 16: "Information Reply", 17: "Address Mask Request",
  18: "Address Mask Reply", 30: "Traceroute", 31: "Datagram Conversion Error", 32: "Mobile Host Redirect",
  33: "IPv6 Where-Are-You", 34: "IPv6 I-Am-Here", 35: "Mobile Registration Request", 36: "Mobile Registration Reply",
  37: "Domain Name Request", 38: "Domain Name Reply", 39: "SKIP", 40: "Photuris", 41: "Experimental Mobility Protocol",
  42: "Extended Echo Request", 43: "Extended Echo Reply", 253: "RFC3692 Experiment 1", 254: "RFC3692 Experiment 2",
};

const ICMP_CODES: Record<number, Record<number, string>> = {
  3: {
    0: "Net Unreachable", 1: "Host Unreachable", 2: "Protocol Unreachable", 3: "Port Unreachable",
    4: "Fragmentation Needed and Don't Fragment was Set", 5: "Source Route Failed", 6: "Destination Network Unknown",
    7: "Destination Host Unknown", 8: "Source Host Isolated", 9: "Network Administratively Prohibited",
    10: "Host Administratively Prohibited", 11: "Network Unreachable for TOS", 12: "Host Unreachable for TOS",
    13: "Communication Administratively Prohibited", 14: "Host Precedence Violation", 15: "Precedence Cutoff in Effect",
  },
  5: {
    0: "Redirect Datagram for the Network", 1: "Redirect Datagram for the Host",
    2: "Redirect Datagram for the TOS and Network", 3: "Redirect Datagram for the TOS and Host",
  },
  6: { 0: "Alternate Address for Host" },
  9: { 0: "Normal Router Advertisement", 16: "Does Not Route Common Traffic" },
  11: { 0: "Time to Live Exceeded in Transit", 1: "Fragment Reassembly Time Exceeded" },
  12: { 0: "Pointer Indicates the Error", 1: "Missing a Required Option", 2: "Bad Length" },
  40: { 0: "Bad SPI", 1: "Authentication Failed", 2: "Decompression Failed", 3: "Decryption Failed", 4: "Need Authentication", 5: "Need Authorization" },
  42: { 0: "No Error" },
  43: { 0: "No Error", 1: "Malformed Query", 2: "No Such Interface", 3: "No Such Table Entry", 4: "Multiple Interfaces Satisfy Query" },
};

const ICMPV6_TYPES: Record<number, string> = {
  1: "Destination Unreachable", 2: "Packet Too Big", 3: "Time Exceeded", 4: "Parameter Problem",
  100: "Private Experimentation", 101: "Private Experimentation", 128: "Echo Request", 129: "Echo Reply",
  130: "Multicast Listener Query", 131: "Multicast Listener Report", 132: "Multicast Listener Done",
  133: "Router Solicitation", 134: "Router Advertisement", 135: "Neighbor Solicitation", 136: "Neighbor Advertisement",
  137: "Redirect Message", 138: "Router Renumbering", 139: "Node Information Query", 140: "Node Information Response",
  141: "Inverse Neighbor Discovery Solicitation", 142: "Inverse Neighbor Discovery Advertisement",
  143: "Multicast Listener Report v2", 144: "Home Agent Address Discovery Request", 145: "Home Agent Address Discovery Reply",
  146: "Mobile Prefix Solicitation", 147: "Mobile Prefix Advertisement", 148: "Certification Path Solicitation",
  149: "Certification Path Advertisement", 150: "Experimental Mobility Protocol", 151: "Multicast Router Advertisement",
  152: "Multicast Router Solicitation", 153: "Multicast Router Termination", 154: "FMIPv6 Message", 155: "RPL Control Message",
  156: "ILNPv6 Locator Update", 157: "Duplicate Address Request", 158: "Duplicate Address Confirmation",
  159: "MPL Control Message", 160: "Extended Echo Request", 161: "Extended Echo Reply",
  200: "Private Experimentation", 201: "Private Experimentation",
};

const ICMPV6_CODES: Record<number, Record<number, string>> = {
  1: {
    0: "No Route to Destination", 1: "Communication with Destination Administratively Prohibited",
    2: "Beyond Scope of Source Address", 3: "Address Unreachable", 4: "Port Unreachable",
    5: "Source Address Failed Ingress/Egress Policy", 6: "Reject Route to Destination",
    7: "Error in Source Routing Header", 8: "Headers Too Long",
  },
  3: { 0: "Hop Limit Exceeded in Transit", 1: "Fragment Reassembly Time Exceeded" },
  4: {
    0: "Erroneous Header Field Encountered", 1: "Unrecognized Next Header Type Encountered",
    2: "Unrecognized IPv6 Option Encountered", 3: "First Fragment Has Incomplete Header Chain",
    4: "SR Upper-layer Header Error", 5: "Unrecognized Next Header Type Encountered by Intermediate Node",
    6: "Extension Header Too Big", 7: "Extension Header Chain Too Long", 8: "Too Many Extension Headers",
    9: "Too Many Options in Extension Header", 10: "Option Too Big",
  },
  138: { 0: "Router Renumbering Command", 1: "Router Renumbering Result", 255: "Sequence Number Reset" },
  139: { 0: "Data Contains an IPv6 Address", 1: "Data Contains a Name", 2: "Data Contains an IPv4 Address" },
  140: { 0: "Successful Reply", 1: "Responder Refuses to Supply the Answer", 2: "Qtype Unknown to the Responder" },
  160: { 0: "No Error" },
  161: { 0: "No Error", 1: "Malformed Query", 2: "No Such Interface", 3: "No Such Table Entry", 4: "Multiple Interfaces Satisfy Query" },
};

const PING = "A ping — a check whether this machine is reachable.";
const PING_REPLY = "Reply to a ping.";
const UNREACHABLE = "A host or network could not be reached.";
const EXPIRED = "A packet expired before it arrived, usually a traceroute hop or a routing loop.";
const MALFORMED = "A packet header was malformed.";
const REPORTS_GROUPS = "This machine reporting which multicast groups it listens to.";

const DESCRIPTIONS: Record<string, string> = {
  "1/0": PING_REPLY, "1/3": UNREACHABLE, "1/5": "A router asked this machine to use a different route.", "1/8": PING,
  "1/11": EXPIRED, "1/12": MALFORMED,
  "58/1": UNREACHABLE, "58/2": "A packet was too large for a link along the path.", "58/3": EXPIRED, "58/4": MALFORMED,
  "58/128": PING, "58/129": PING_REPLY, "58/130": "A router asking which multicast groups this machine listens to.",
  "58/131": REPORTS_GROUPS, "58/132": "This machine leaving a multicast group.",
  "58/133": "A request for routers on the link to identify themselves.",
  "58/134": "A router announcing itself and the network prefix to use.",
  "58/135": "Asking which hardware address owns an IPv6 address — the IPv6 equivalent of ARP.",
  "58/136": "Answering which hardware address owns an IPv6 address.",
  "58/137": "A router pointing to a better first hop for a destination.",
  "58/143": REPORTS_GROUPS,
};

export const protocolName = (protocol: number): string => PROTOCOL_NAMES[protocol] ?? String(protocol);
export const isIcmpProtocol = (protocol: number): boolean => protocol === 1 || protocol === 58;
export const protocolHasPorts = (protocol: number): boolean => PORT_PROTOCOLS.has(protocol);

export function describeIcmp(protocol: number, type: number, code: number): { typeName: string; codeName: string; description: string } {
  const v6 = protocol === 58;
  const types = v6 ? ICMPV6_TYPES : ICMP_TYPES;
  const codes = v6 ? ICMPV6_CODES : ICMP_CODES;
  return {
    typeName: types[type] ?? "",
    codeName: codes[type]?.[code] ?? "",
    description: DESCRIPTIONS[`${v6 ? 58 : 1}/${type}`] ?? "",
  };
}

export function icmpTypeLabel(protocol: number, type: number): string {
  const { typeName } = describeIcmp(protocol, type, -1);
  return typeName ? `${typeName} (${type})` : `Type ${type}`;
}

export const portSuffix = (protocol: number, port: number): string => (protocolHasPorts(protocol) ? `:${port}` : "");

export function protocolEndpointLabel(protocol: number, port: number): string {
  if (isIcmpProtocol(protocol)) return `${protocolName(protocol)} ${icmpTypeLabel(protocol, port)}`;
  if (protocolHasPorts(protocol)) return `${protocolName(protocol)}/${port}`;
  return protocolName(protocol);
}
