// "Ask now" and "Resume" of the AI answers check. An ask is checked against
// the limits and the assistants first, read fresh together, so a refusal is
// said in words before any session starts.
import { t } from "@lingui/core/macro";
import { commandErrorText } from "../../../app/helpers";
import type { AskBounds, AssistantChoice } from "../../../api/visibility";
import type { Automation, AutomationRun } from "../../automations/records";
import { askRefusal, askRefusalText } from "../answers-status";
import type { Say } from "../review/fix-actions";

export interface AskNowServices {
  readBounds: () => Promise<AskBounds | null>;
  readAssistants: () => Promise<readonly AssistantChoice[] | undefined>;
  runNow: (automationId: string) => Promise<AutomationRun | null | undefined>;
  runReason: (run: AutomationRun) => string;
  openSession: (sessionId: string) => void;
  whenText: (time: number) => string;
}

export interface AskNowInput {
  automation: Automation;
  website: string;
  chosen: readonly string[];
  product: string;
}

const started = (run: AutomationRun | null | undefined): run is AutomationRun => !!run && run.outcome !== "failed" && run.outcome !== "skipped";

export async function askNow(services: AskNowServices, input: AskNowInput, say: Say): Promise<void> {
  try {
    const [bounds, choices] = await Promise.all([services.readBounds(), services.readAssistants()]);
    const refusal = askRefusal(bounds, input.automation, input.website, input.chosen, choices);
    if (refusal) {
      say(askRefusalText(refusal, services.whenText, input.product));
      return;
    }
    const run = await services.runNow(input.automation.id);
    if (started(run)) {
      const sessionId = run.sessionId;
      say(t`AI answers check started in a new session`, sessionId ? { label: t`Open session`, run: () => services.openSession(sessionId) } : undefined);
    } else {
      say((run && services.runReason(run)) || t`The check couldn’t start.`);
    }
  } catch (failure) {
    say(commandErrorText(failure));
  }
}

export async function resumeAnswers(resume: () => Promise<Automation>, nextSlot: (automation: Automation) => number | null, whenText: (time: number) => string, say: Say): Promise<void> {
  try {
    const automation = await resume();
    const next = nextSlot(automation);
    if (next === null) say(t`AI answers resumed`);
    else {
      const when = whenText(next);
      say(t`AI answers resumed · next check ${when}`);
    }
  } catch (failure) {
    say(commandErrorText(failure));
  }
}
