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

const PREDEFINED_NAMES: Record<string, string> = {
  tcp_21: "File transfer (FTP)",
  tcp_22: "Remote access (SSH)",
  tcp_23: "Remote access (Telnet)",
  tcp_80: "Web access (HTTP)",
  tcp_135: "Windows RPC",
  tcp_139: "File sharing, legacy (NetBIOS)",
  tcp_443: "Web access (HTTPS)",
  tcp_445: "File sharing (SMB)",
  udp_137: "Windows name lookup (NetBIOS)",
  tcp_1433: "Database (Microsoft SQL Server)",
  tcp_3306: "Database (MySQL)",
  tcp_3389: "Remote Desktop (RDP)",
  tcp_5900: "Screen sharing (VNC)",
  tcp_5985: "PowerShell remoting (WinRM)",
  tcp_5986: "PowerShell remoting (WinRM over HTTPS)",
  tcp_8080: "Web access (HTTP 8080)",
  tcp_8443: "Web access (HTTPS 8443)",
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
  const english = PREDEFINED_NAMES[service];
  return english === undefined ? null : t(`settings.security.services.predefined.${service}.name`, { defaultValue: english });
}

export function watchedServiceName(t: Translate, subject: WatchedServiceSubject, policies: readonly WatchedServicePolicy[]): string {
  const policy = policies.find((p) => p.protocol === subject.protocol && p.port === subject.port);
  return predefinedName(t, subject) ?? (policy?.name || watchedServiceIdentity(t, subject));
}
