import { invoke } from "../bridge/native-bridge";

/** The service's picture for an icon token at a pixel size; the reply is the data URL text itself, not JSON. */
export async function getAppIconDataUrl(iconToken: string, size = 64): Promise<string> {
  const reply = await invoke("get_app_icon_data_url", { iconToken, size });
  return typeof reply === "string" ? reply : "";
}
