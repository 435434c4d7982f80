// Pieces the account screen and its panels share.
import type { ReactNode } from "react";
import { useLingui } from "@lingui/react";
import { fullTime, relativeTime, type TimeValue } from "../../i18n/formats";

// A card row: the label column in the muted colour, the content beside it.
export function CardRow({ label, children }: { label: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex gap-4 px-4 py-3 [&+&]:border-t [&+&]:border-border max-[560px]:flex-col max-[560px]:gap-1">
      <div className="w-48 shrink-0 text-muted">{label}</div>
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

// The relative form, with the full date and time as its tooltip.
export function RelativeTime({ value }: { value: TimeValue }) {
  useLingui();
  return <time title={fullTime(value)}>{relativeTime(value)}</time>;
}

