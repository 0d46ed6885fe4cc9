import { Construction } from "lucide-react";

// A route whose page is not part of this build yet: it says so and shows no data.
export default function NotBuiltPage() {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 text-muted-foreground" data-testid="not-built">
      <Construction className="h-8 w-8" aria-hidden />
      <p>This page is not built yet.</p>
    </div>
  );
}
