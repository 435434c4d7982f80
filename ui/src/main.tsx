import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nProvider } from "@lingui/react";
import "./styles/index.css";
import { AppRoot } from "./app/AppRoot";
import { startInterface } from "./app/start";
import { i18n } from "./i18n/i18n";

// Test hooks exist only outside production builds.
if (import.meta.env.MODE !== "production") void import("./gallery/harness").then((h) => h.installHarness());

void startInterface().then(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <I18nProvider i18n={i18n}>
        <AppRoot />
      </I18nProvider>
    </StrictMode>,
  );
});
