import type { RouterPort } from "../router/router-records";

const MAX_PORTS = 16;

/** A field's ports: empty means none; each comma-separated piece read as a number, an empty piece as 0. */
export function parsePortField(field: string): number[] {
  if (field.trim() === "") return [];
  return field.split(",").map((piece) => (piece.trim() === "" ? 0 : Number(piece.trim())));
}

export const portsText = (ports: RouterPort[], protocol: string) =>
  ports.filter((entry) => entry.protocol === protocol).map((entry) => entry.port).join(", ");

/** The SSH entries followed by the TLS entries, or null when they are more than 16, out of range or repeated. */
export function routerPortsFrom(sshField: string, tlsField: string): RouterPort[] | null {
  const ports = [
    ...parsePortField(sshField).map((port) => ({ protocol: "ssh", port })),
    ...parsePortField(tlsField).map((port) => ({ protocol: "tls", port })),
  ];
  if (ports.length > MAX_PORTS) return null;
  const seen = new Set<string>();
  for (const { protocol, port } of ports) {
    if (!Number.isInteger(port) || port < 1 || port > 65535) return null;
    const key = `${protocol}:${port}`;
    if (seen.has(key)) return null;
    seen.add(key);
  }
  return ports;
}
