import { Component, useState, type ErrorInfo, type ReactNode } from "react";
import { invoke } from "./bridge/native-bridge";
import { activeTranslate as t } from "./i18n";
import { errorText, logError } from "./lib/log-bridge";

export function launchProblemReporter(request?: unknown): Promise<unknown> {
  return invoke("launch_problem_reporter", { request: request ?? null });
}

function Fallback() {
  const [launchFailed, setLaunchFailed] = useState(false);
  const button = { padding: "0.5rem 1rem", fontSize: "0.95rem", cursor: "pointer" } as const;
  return (
    <div style={{ padding: "2rem", fontFamily: "system-ui, sans-serif", lineHeight: 1.5 }}>
      <h1 style={{ fontSize: "1.25rem", margin: "0 0 0.5rem" }}>{t("appError.title")}</h1>
      <p style={{ maxWidth: "42rem", margin: "0 0 1rem" }}>{t("appError.description")}</p>
      <div style={{ display: "flex", gap: "0.75rem", flexWrap: "wrap" }}>
        <button type="button" style={button} onClick={() => window.location.reload()}>
          {t("appError.reload")}
        </button>
        <button
          type="button"
          style={button}
          onClick={() =>
            launchProblemReporter().catch((failure) => {
              logError(`Could not launch the problem reporter from the error fallback: ${errorText(failure)}`);
              setLaunchFailed(true);
            })
          }
        >
          {t("appError.createReport")}
        </button>
      </div>
      {launchFailed && <p role="alert">{t("appError.reportLaunchFailed")}</p>}
    </div>
  );
}

export class AppErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    logError(`Render failure: ${errorText(error)}\nComponent stack:${info.componentStack ?? " <unavailable>"}`);
  }

  render() {
    return this.state.failed ? <Fallback /> : this.props.children;
  }
}
