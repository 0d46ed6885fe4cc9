import type { Translate } from "../i18n";
import type { SecurityEvent } from "./security-event-records";

export type ServiceProtocol = "tcp" | "udp";

export interface WatchedServiceSubject {
  protocol: ServiceProtocol;
  port: number;
}

/** A watched service of the detection settings, as far as naming needs it. */
export interface WatchedServicePolicy {
  name: string;
  protocol: ServiceProtocol;
  port: number;
}

export const SWEEP_SUBJECT_KEY = "protocol:tcp:sweep";

// The built-in services: English name and description (translated under their service key).
const PREDEFINED: Record<string, { name: string; description: string }> = {
  tcp_21: {
    name: "File transfer (FTP)",
    description: "Unencrypted file transfer. Rarely used on home networks today, so unexpected attempts deserve a look.",
  },
  tcp_22: {
    name: "Remote access (SSH)",
    description: "Encrypted remote command-line access. Windows PCs do not normally try it on their own. Attempts come from a person, an admin tool, or a scanner.",
  },
  tcp_23: {
    name: "Remote access (Telnet)",
    description: "Unencrypted remote command-line access. Almost nothing legitimate uses it anymore.",
  },
  tcp_80: {
    name: "Web access (HTTP)",
    description: "Web server. Smart TVs, media players, and discovery tools sometimes check it, but most attempts come from browsers or scanners.",
  },
  tcp_135: {
    name: "Windows RPC",
    description: "Windows remote procedure calls. Other Windows PCs and management tools contact it during discovery and remote administration.",
  },
  tcp_139: {
    name: "File sharing, legacy (NetBIOS)",
    description: "Older Windows file and printer sharing. Windows PCs, NAS devices, and network scanners still try it alongside SMB.",
  },
  tcp_443: {
    name: "Web access (HTTPS)",
    description: "Secure web server. Attempts usually come from browsers, discovery tools, or scanners.",
  },
  tcp_445: {
    name: "File sharing (SMB)",
    description: "Windows file and printer sharing. Other Windows PCs, NAS devices, phones, and network scanners contact it while browsing the network or reconnecting mapped drives. A few blocked attempts from a device you know are normal. Many attempts from an unknown device are not.",
  },
  udp_137: {
    name: "Windows name lookup (NetBIOS)",
    description: "NetBIOS name resolution. Windows PCs use it to find each other by name. Direct queries from unusual source ports can indicate scanning.",
  },
  tcp_1433: {
    name: "Database (Microsoft SQL Server)",
    description: "SQL Server connections. Only database clients and management tools have a reason to contact it.",
  },
  tcp_3306: {
    name: "Database (MySQL)",
    description: "MySQL connections. Only database clients and management tools have a reason to contact it.",
  },
  tcp_3389: {
    name: "Remote Desktop (RDP)",
    description: "Windows Remote Desktop. Attempts come from people, remote-support tools, or scanners, not from ordinary network browsing.",
  },
  tcp_5900: {
    name: "Screen sharing (VNC)",
    description: "VNC remote screen control. Attempts come from people, remote-support tools, or scanners.",
  },
  tcp_5985: {
    name: "PowerShell remoting (WinRM)",
    description: "Windows Remote Management over HTTP. Used by administrators and management tools.",
  },
  tcp_5986: {
    name: "PowerShell remoting (WinRM over HTTPS)",
    description: "Windows Remote Management over HTTPS. Used by administrators and management tools.",
  },
  tcp_8080: {
    name: "Web access (HTTP 8080)",
    description: "Alternate web server port used by development servers, proxies, and some devices. Attempts usually come from browsers or scanners.",
  },
  tcp_8443: {
    name: "Web access (HTTPS 8443)",
    description: "Alternate secure web server port used by device dashboards and management consoles. Attempts usually come from browsers or scanners.",
  },
};

const SUBJECT_KEY = /^protocol:(tcp|udp):port:(\d{1,5})$/;

export function watchedServiceSubject(event: Pick<SecurityEvent, "category" | "subjectKey">): WatchedServiceSubject | null {
  if (event.category !== "sensitivePortProbe") return null;
  const match = SUBJECT_KEY.exec(event.subjectKey);
  if (!match) return null;
  const port = Number(match[2]);
  return port >= 1 && port <= 65535 ? { protocol: match[1] as ServiceProtocol, port } : null;
}

export const watchedServiceIdentity = (t: Translate, subject: WatchedServiceSubject) =>
  t("security.service.identity", { protocol: subject.protocol.toUpperCase(), port: subject.port });

function predefinedName(t: Translate, subject: WatchedServiceSubject): string | null {
  const service = `${subject.protocol}_${subject.port}`;
  const english = PREDEFINED[service]?.name;
  return english === undefined ? null : t(`settings.security.services.predefined.${service}.name`, { defaultValue: english });
}

export function watchedServiceName(t: Translate, subject: WatchedServiceSubject, policies: readonly WatchedServicePolicy[]): string {
  const policy = policies.find((p) => p.protocol === subject.protocol && p.port === subject.port);
  return predefinedName(t, subject) ?? (policy?.name || watchedServiceIdentity(t, subject));
}

/** The built-in description of a service, empty for one that is not built in. */
export function watchedServiceDescription(t: Translate, subject: WatchedServiceSubject): string {
  const service = `${subject.protocol}_${subject.port}`;
  const english = PREDEFINED[service]?.description;
  return english === undefined ? "" : t(`settings.security.services.predefined.${service}.description`, { defaultValue: english });
}
