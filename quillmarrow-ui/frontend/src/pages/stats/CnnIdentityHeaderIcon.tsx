import { ArrowLeftRight, BarChart3, BookOpen, Target, User } from "lucide-react";
import { AppIcon } from "../../apps/AppIcon";
import { text } from "../../lib/normalise";
import { findStatsApp, type StatsEntityFilter, type TrafficStatsReply } from "../../stats/statsModel";

export function CnnIdentityHeaderIcon({ filter, stats }: { filter: StatsEntityFilter; stats: TrafficStatsReply | null }) {
  const glyph = "h-5 w-5 text-primary";
  switch (filter.kind) {
    case "app": {
      const app = findStatsApp(filter, stats);
      return <AppIcon iconToken={text(app.iconToken)} revision={typeof app.iconRevision === "number" ? app.iconRevision : undefined} size="medium" />;
    }
    case "remoteAddress":
      return <ArrowLeftRight className={glyph} aria-hidden />;
    case "remotePort":
    case "localPort":
      return <Target className={glyph} aria-hidden />;
    case "user":
      return <User className={glyph} aria-hidden />;
    case "protocol":
      return <BookOpen className={glyph} aria-hidden />;
    default:
      return <BarChart3 className={glyph} aria-hidden />;
  }
}
