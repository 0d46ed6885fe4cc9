import { useEffect, useState } from "react";
import { defaultIconDataUrl } from "./default-icons";
import { cachedIcon, familyIcon, forgetIcon, loadIcon, rememberFamilyIcon } from "./icon-cache";
import { effectiveIconToken, iconCacheKey, iconFamilyKey, iconPixelSize, isDefaultIconToken, ICON_LAYOUT_PIXELS, type AppIconSize } from "./icon-tokens";
import { usePixelRatio } from "./pixel-ratio";

export interface AppIconProps {
  iconToken: string;
  revision?: number;
  size?: AppIconSize;
  loadRemote?: boolean;
}

interface Loaded {
  key: string;
  url: string;
}

/**
 * An application's icon at the display's pixel density. Decorative: the name is always
 * shown beside it. Until (or instead of) the service's picture, the built-in one of the
 * token's kind shows.
 */
export function AppIcon({ iconToken, revision, size = "small", loadRemote = true }: AppIconProps) {
  const layoutPixels = ICON_LAYOUT_PIXELS[size] ?? ICON_LAYOUT_PIXELS.small;
  const pixels = iconPixelSize(layoutPixels, usePixelRatio());
  const token = effectiveIconToken(iconToken);
  const key = iconCacheKey(token, pixels, revision);
  const family = iconFamilyKey(token, pixels);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [brokenKey, setBrokenKey] = useState<string | null>(null);

  useEffect(() => {
    if (!loadRemote || isDefaultIconToken(token) || cachedIcon(key)) return;
    let current = true;
    void loadIcon(key, token, pixels).then((url) => {
      if (current && url) setLoaded({ key, url });
    });
    return () => {
      current = false;
    };
  }, [key, token, pixels, loadRemote]);

  const builtIn = defaultIconDataUrl(token);
  const shown =
    brokenKey === key ? builtIn : (loaded?.key === key ? loaded.url : undefined) ?? cachedIcon(key) ?? (family && familyIcon(family)) ?? builtIn;

  return (
    <img
      src={shown}
      alt=""
      width={layoutPixels}
      height={layoutPixels}
      draggable={false}
      data-app-icon={token}
      className="shrink-0 select-none object-contain"
      style={{ width: layoutPixels, height: layoutPixels }}
      onLoad={() => {
        if (family && shown !== builtIn) rememberFamilyIcon(family, shown);
      }}
      onError={() => {
        if (shown === builtIn) return;
        forgetIcon(key, shown, family);
        setBrokenKey(key);
      }}
    />
  );
}
