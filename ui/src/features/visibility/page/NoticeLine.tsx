// The page's notice line: one text, an optional button, and "Dismiss"; it
// goes after eight seconds.
import { useCallback, useEffect, useState } from "react";
import { t } from "@lingui/core/macro";
import { Button, Toast } from "../../../kit";
import type { NoticeAction } from "./actions";

const NOTICE_MS = 8000;

export function useNoticeLine() {
  const [notice, setNotice] = useState<{ text: string; action?: NoticeAction; seq: number } | null>(null);
  const say = useCallback((text: string, action?: NoticeAction) => setNotice((held) => ({ text, action, seq: (held?.seq ?? 0) + 1 })), []);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  const line = notice ? (
    <Toast sidebar>
      <span className="min-w-0 flex-1" data-testid="visibility-notice" role="status">
        {notice.text}
      </span>
      {notice.action && (
        <Button
          size="small"
          type="text"
          className="text-bg hover:bg-transparent hover:text-bg"
          onClick={() => {
            notice.action?.run();
            setNotice(null);
          }}
        >
          {notice.action.label}
        </Button>
      )}
      <Button size="small" type="text" className="text-bg hover:bg-transparent hover:text-bg" onClick={() => setNotice(null)}>
        {t`Dismiss`}
      </Button>
    </Toast>
  ) : null;
  return { say, line };
}
