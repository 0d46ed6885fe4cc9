import * as Popover from "@radix-ui/react-popover";
import { ExternalLink, Info } from "lucide-react";
import { useT } from "../i18n";
import { browserConnectorStore } from "../stores/settings-store";
import { dnsMetadataSettingsStore } from "../stores/dns-metadata-settings-store";
import { useStore } from "../stores/store";
import { Switch } from "../ui/overlays";
import { Button } from "../ui/primitives";
import { SettingsItem, SettingsPage, SettingsSection } from "../ui/SettingsLayout";
import { builtExtensionStoreAddresses, extensionStoreLinks } from "./extension-links";

function BrowserConnectorInfo() {
  const t = useT();
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <Button variant="ghost" size="icon" aria-label={t("settings.dns.browserConnector.infoLabel")}>
          <Info className="h-4 w-4" aria-hidden />
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content sideOffset={4} align="end" className="z-[60] w-72 rounded-md border border-border bg-popover p-3 text-sm text-popover-foreground shadow-md">
          {t("settings.dns.browserConnector.info")}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function DnsPage({ connected }: { connected: boolean }) {
  const t = useT();
  const dns = useStore(dnsMetadataSettingsStore);
  const connector = useStore(browserConnectorStore);
  const dnsDisabled = !connected || dns.status !== "ready";
  const connectorDisabled = !connected || connector.status === "loading" || connector.status !== "ready";
  const links = extensionStoreLinks(builtExtensionStoreAddresses);
  return (
    <SettingsPage title={t("settings.dns.title")} description={t("settings.dns.description")} actions={<BrowserConnectorInfo />}>
      <SettingsSection title={t("settings.dns.nameResolutionGroup")}>
        <SettingsItem
          title={t("settings.dns.dnsCache.title")}
          description={t("settings.dns.dnsCache.description")}
          htmlFor="dns-cache"
          disabled={dnsDisabled}
          error={dns.error || (!connected ? t("settings.dns.metadataDisconnected") : "") || undefined}
          control={
            <Switch
              id="dns-cache"
              checked={dns.dnsCachePollingEnabled}
              disabled={dnsDisabled}
              onCheckedChange={(enabled) => !dnsDisabled && void dnsMetadataSettingsStore.setDnsCachePollingEnabled(enabled)}
            />
          }
        />
        <SettingsItem
          title={t("settings.dns.reverseDns.title")}
          description={t("settings.dns.reverseDns.description")}
          htmlFor="dns-reverse"
          disabled={dnsDisabled}
          control={
            <Switch
              id="dns-reverse"
              checked={dns.reverseDnsEnabled}
              disabled={dnsDisabled}
              onCheckedChange={(enabled) => !dnsDisabled && void dnsMetadataSettingsStore.setReverseDnsEnabled(enabled)}
            />
          }
        />
      </SettingsSection>
      <SettingsSection title={t("settings.dns.browserGroup")}>
        <SettingsItem
          title={t("settings.dns.browserConnector.title")}
          description={connector.status === "loading" ? t("settings.dns.browserConnector.pending") : t("settings.dns.browserConnector.description")}
          htmlFor="dns-browser-connector"
          disabled={connectorDisabled}
          error={connector.error || (!connected ? t("settings.dns.browserConnector.disconnected") : "") || undefined}
          control={
            <Switch
              id="dns-browser-connector"
              checked={connector.browserConnectorEnabled}
              disabled={connectorDisabled}
              onCheckedChange={(enabled) => connected && connector.status !== "loading" && void browserConnectorStore.setBrowserConnectorEnabled(enabled)}
            />
          }
        />
        {links.length > 0 && (
          <SettingsItem title={t("settings.dns.browserConnector.extensionsTitle")} description={t("settings.dns.browserConnector.installNote")}>
            <div className="flex flex-wrap gap-2">
              {links.map((link) => (
                // a plain link: the desktop program hands web addresses to the user's browser
                <a key={link.browser} href={link.href} rel="noreferrer" className="inline-flex h-8 items-center gap-1.5 rounded-md border border-border bg-background px-3 text-sm hover:bg-accent">
                  {t(`settings.dns.browserConnector.store.${link.browser}`, { defaultValue: link.english })}
                  <ExternalLink className="h-3.5 w-3.5" aria-hidden />
                </a>
              ))}
            </div>
          </SettingsItem>
        )}
      </SettingsSection>
    </SettingsPage>
  );
}
