// The settings of one platform's post under review, in a sheet of their
// own: every change withdraws consent, and leaving commits them for a check.
import { useSyncExternalStore } from "react";
import { t as translate } from "@lingui/core/macro";
import { useLingui } from "@lingui/react/macro";
import { Button } from "../../../kit";
import { SheetFooter } from "../../../kit/sheets/StackSheet";
import type { useProjectPanels } from "../../projects/panel-context";
import type { createSettingsStore } from "../rules/platform-settings";
import type { PublishPlatform } from "../rules/platforms";
import { laneEngines, type AnySettings } from "./lane-engines";
import type { PreflightAnswer } from "./preflight";
import { PlatformSettingsForm } from "./SettingsForms";

type OpenPanel = ReturnType<typeof useProjectPanels>["openPanel"];
export type ReviewSettingsStore = ReturnType<typeof createSettingsStore<AnySettings & object>>;

export function openReviewSettings(openPanel: OpenPanel, parentId: string, platform: PublishPlatform, store: ReviewSettingsStore, answer: PreflightAnswer | undefined, close: (id: string) => void) {
  const titles: Record<PublishPlatform, () => string> = {
    facebook: () => translate`Facebook post settings`,
    threads: () => translate`Threads settings`,
    tiktok: () => translate`TikTok settings`,
    youtube: () => translate`YouTube settings`,
  };
  openPanel(titles[platform], (id) => <SettingsSheet panelId={id} platform={platform} store={store} answer={answer} close={close} />, parentId, 520, `review-settings:${parentId}`);
}

function SettingsSheet({ panelId, platform, store, answer, close }: { panelId: string; platform: PublishPlatform; store: ReviewSettingsStore; answer: PreflightAnswer | undefined; close: (id: string) => void }) {
  const { t } = useLingui();
  const pane = useSyncExternalStore(store.subscribe, store.get);
  if (!pane.settings) return null;
  const issues = laneEngines[platform].validate(pane.settings, answer);
  return (
    <div className="flex flex-col">
      <div className="px-5 pb-5">
        <PlatformSettingsForm id={panelId} platform={platform} settings={pane.settings} answer={answer} issues={issues} change={(next) => store.update(() => next)} />
      </div>
      <SheetFooter>
        <Button
          onClick={() => {
            store.commit();
            close(panelId);
          }}
        >
          {t`Check and return to review`}
        </Button>
      </SheetFooter>
    </div>
  );
}
