import { Check, Clipboard } from "lucide-react";
import { useEffect, useState } from "react";
import { Tip } from "../ui/overlays";
import { copyToClipboard } from "./clipboard";

export function CopyValueButton({ value, label, size = "h-3 w-3" }: { value: string; label: string; size?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <Tip label={label}>
      <button
        type="button"
        aria-label={label}
        className="bg-transparent text-muted-foreground"
        onClick={() => copyToClipboard(value).then(() => setCopied(true), () => undefined)}
      >
        {copied ? <Check className={`${size} text-success`} aria-hidden /> : <Clipboard className={size} aria-hidden />}
      </button>
    </Tip>
  );
}
