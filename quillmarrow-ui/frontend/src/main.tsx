import "@fontsource-variable/inter";
import "./theme.css";
import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { AppErrorBoundary } from "./AppErrorBoundary";
import { startColorChoice } from "./colors";
import { initTranslations } from "./i18n";
import { installLogHooks } from "./lib/log-bridge";

const AppShell = lazy(() => import("./shell/AppShell"));

installLogHooks();
startColorChoice();
void initTranslations().then(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppErrorBoundary>
        <Suspense fallback={null}>
          <AppShell />
        </Suspense>
      </AppErrorBoundary>
    </StrictMode>,
  );
});
