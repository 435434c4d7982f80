import { useLingui } from "@lingui/react/macro";
import { LoaderCircle } from "lucide-react";
import { cn } from "../cn";

export function Spinner({ className }: { className?: string }) {
  const { t } = useLingui();
  return (
    <span role="status" aria-label={t`Loading`} className="inline-flex">
      <LoaderCircle aria-hidden className={cn("pq-spinner size-4 animate-spin", className)} />
    </span>
  );
}
