// When one platform's post goes, as a lane of the Publish sheet or the
// review of one platform holds it: now, or a time of the person's own (a
// request's suggestion to start with), checked against the window the
// platform's checks last gave, else the platform's own.
import { useEffect, useRef, useState } from "react";
import type { PublishWhen } from "../gate/publish-body";
import type { PublishPlatform } from "../rules/platforms";
import { choiceInstant, scheduleFields, startingChoice, type ScheduleChoice } from "../schedule";
import { nativeScheduleWindows, scheduleTimeError, type ScheduleWindow } from "../schedule/schedule-time";
import { dueTimeText } from "../sheet/publication-texts";
import { thisComputerZone } from "./body-maker";
import type { SchedulingOption } from "./scheduling-option";

const platformWindow = (platform: PublishPlatform): ScheduleWindow | undefined => (platform === "youtube" || platform === "facebook" ? nativeScheduleWindows[platform] : undefined);

export function useScheduleChoice(platform: PublishPlatform, suggested?: ScheduleChoice) {
  const holds = platformWindow(platform);
  const [scheduled, setScheduled] = useState(Boolean(suggested));
  const [choice, setChoice] = useState<ScheduleChoice>(() => suggested ?? startingChoice(undefined, thisComputerZone(), holds));
  const window = useRef(holds);
  const offered = useRef<SchedulingOption["kind"]>("checking");

  // A platform whose checks say it can't hold this post goes out now.
  useEffect(() => {
    if (scheduled && offered.current === "disabled") setScheduled(false);
  });

  const instant = scheduled ? choiceInstant(choice) : undefined;
  const when: PublishWhen = scheduled ? { mode: "scheduled", ...scheduleFields(choice) } : { mode: "now", timeZone: thisComputerZone() };
  return {
    scheduled,
    setScheduled,
    choice,
    setChoice,
    when,
    error: scheduled ? scheduleTimeError(choice, window.current) : undefined,
    // The time it goes out, in the chosen zone ("" while none is chosen or it goes now).
    at: instant === undefined ? "" : dueTimeText(instant, choice.zone),
    // What the checks offered, read at each render.
    follow(option: SchedulingOption): void {
      offered.current = option.kind;
      if (option.kind === "native") window.current = option.window ?? holds;
    },
  };
}
