// The project's website as a read-only row, with a way to change it where it lives.
import type { ReactNode } from "react";
import { t } from "@lingui/core/macro";
import { Globe } from "lucide-react";
import { addressHost } from "./address";
import { Button } from "../controls/Button";

export function WebsiteRow({ website, onChange, hint }: { website: string; onChange?: () => void; hint?: ReactNode }) {
  const host = addressHost(website) || website;
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center gap-3 rounded-lg border border-border bg-sunk px-3 py-2">
        <Globe aria-hidden size={16} className="shrink-0 text-muted" />
        <span className="min-w-0 flex-1 truncate text-[13px]" title={website}>
          {host}
        </span>
        {onChange && (
          <Button size="small" type="text" onClick={onChange}>
            {t`Change`}
          </Button>
        )}
      </div>
      {hint !== undefined && <div className="text-[13px] text-faint">{hint}</div>}
    </div>
  );
}
