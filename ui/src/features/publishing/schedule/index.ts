export { SchedulePicker, type SchedulePickerProps } from "./SchedulePicker";
export { choiceInstant, scheduleFields, startingChoice, wallTimeOf, type ScheduleChoice } from "./schedule-choice";
