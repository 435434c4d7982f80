import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nProvider } from "@lingui/react";
import "../styles/index.css";
import { startInterface } from "../app/start";
import { i18n } from "../i18n/i18n";
import { Gallery } from "./Gallery";
import { installHarness } from "./harness";
import { SessionPanelDemo } from "./SessionPanelDemo";
import { SkillsDemo } from "./SkillsDemo";
import { PublishingDemo } from "./PublishingDemo";
import { VisibilityReviewDemo } from "./VisibilityReviewDemo";
import { VisibilityAnswersDemo } from "./VisibilityAnswersDemo";

installHarness();
void startInterface().then(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <I18nProvider i18n={i18n}>
        {location.hash === "#skills" ? <SkillsDemo /> : location.hash === "#session-panel" ? <SessionPanelDemo /> : location.hash === "#publishing" ? <PublishingDemo /> : location.hash === "#visibility-review" ? <VisibilityReviewDemo /> : location.hash === "#visibility-answers" ? <VisibilityAnswersDemo /> : <Gallery />}
      </I18nProvider>
    </StrictMode>,
  );
});
