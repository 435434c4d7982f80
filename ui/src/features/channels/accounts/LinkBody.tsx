// The link draft's sheet: whether posts from one project go to one account.
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Checkbox, Notice } from "../../../kit";
import { useRequestContext } from "../../../app/RequestContext";
import { channelErrorText } from "../../content/error-texts";
import { useProjectPanels } from "../../projects/panel-context";
import { useChannelWorkspace } from "../ChannelWorkspace";
import { linkPath, linkSwitchable, readLink, savedLink } from "./project-link";

export function LinkBody({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { request } = useRequestContext();
  const { close } = useProjectPanels();
  const { draft, setDraft, invalidate } = useChannelWorkspace();
  const [failed, setFailed] = useState(false);
  if (!draft || draft.kind !== "link" || !draft.link || !draft.destinationId) return null;
  const { link, destinationId, key } = draft;
  const active = Boolean(draft.active);
  const update = (change: Partial<typeof draft>) => setDraft((d) => (d && d.key === key ? { ...d, ...change } : d));
  const projectName = link.name;

  const save = async () => {
    update({ busy: true, error: "" });
    try {
      await request(linkPath(link.projectId, destinationId), { method: "PUT", body: JSON.stringify({ active, expectedVersion: link.version }), read: savedLink(active) });
      invalidate();
      setDraft((d) => (d && d.key === key ? null : d));
      close(panelId);
    } catch (failure) {
      setFailed(true);
      update({ busy: false, error: channelErrorText(failure) });
    }
  };

  const reload = async () => {
    try {
      const fresh = await readLink(request, link.projectId, destinationId);
      setFailed(false);
      update({ link: fresh, active: fresh.active, error: "" });
    } catch (failure) {
      update({ error: channelErrorText(failure) });
    }
  };

  return (
    <div className="flex flex-col gap-4" data-link-sheet={link.projectId}>
      <Checkbox
        checked={active}
        disabled={!linkSwitchable(link) || draft.busy}
        onCheckedChange={(on) => update({ active: on === true })}
        label={t`Post to this account from ${projectName}`}
        helperText={linkSwitchable(link) ? undefined : t`This project is archived: it can lose an account but not gain one.`}
      />
      {draft.error && (
        <Notice
          tone="bad"
          action={
            failed && (
              <Button size="small" type="outlined" onClick={() => void reload()}>
                <Trans>Reload</Trans>
              </Button>
            )
          }
        >
          {draft.error}
        </Notice>
      )}
      <div className="flex gap-2">
        <Button loading={draft.busy} onClick={() => void save()}>
          <Trans>Save</Trans>
        </Button>
        <Button
          type="outlined"
          onClick={() => {
            setDraft((d) => (d && d.key === key ? null : d));
            close(panelId);
          }}
        >
          <Trans>Discard</Trans>
        </Button>
      </div>
    </div>
  );
}
