// Small pieces the providers sheets share.
import { useEffect, useRef, type ReactNode } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Badge, Button, Checkbox, cn } from "../../kit";
import { ProviderCommands } from "./commands";
import { abilityLabel, roleTitle } from "./rules";
import type { CatalogRow, RoleWord } from "./types";

export function Facts({ rows }: { rows: [ReactNode, ReactNode][] }) {
  return (
    <dl className="flex flex-col rounded-lg border border-border">
      {rows.map(([label, value], i) => (
        <div key={i} className="flex gap-3 px-3 py-2 text-sm [&+&]:border-t [&+&]:border-border">
          <dt className="w-32 shrink-0 text-muted">{label}</dt>
          <dd className="min-w-0 flex-1 break-words">{value}</dd>
        </div>
      ))}
    </dl>
  );
}

// Ticks for the roles a new provider takes.
export function RoleChecks({ roles, ticked, onChange }: { roles: RoleWord[]; ticked: RoleWord[]; onChange: (next: RoleWord[]) => void }) {
  const { t } = useLingui();
  if (roles.length === 0) return null;
  return (
    <fieldset className="flex flex-col gap-2">
      <legend className="mb-1 text-sm font-medium">{t`Use it for`}</legend>
      {roles.map((role) => (
        <Checkbox
          key={role}
          data-role-check={role}
          checked={ticked.includes(role)}
          label={roleTitle(role)}
          onCheckedChange={(on) => onChange(on === true ? [...ticked.filter((r) => r !== role), role] : ticked.filter((r) => r !== role))}
        />
      ))}
    </fieldset>
  );
}

// The "Can do" chips: what it does now, and, dimmed, what the service may
// do later.
export function AbilityChips({ can, later = [], className }: { can: string[]; later?: string[]; className?: string }) {
  const { t } = useLingui();
  return (
    <span className={cn("flex flex-wrap gap-1", className)}>
      {can.map((word) => (
        <Badge key={word}>{abilityLabel(word)}</Badge>
      ))}
      {later
        .filter((word) => !can.includes(word))
        .map((word) => (
          <span key={word} title={t`Not offered by this adapter yet`} className={cn("opacity-50")}>
            <Badge>{abilityLabel(word)}</Badge>
          </span>
        ))}
    </span>
  );
}

export const laterOf = (catalog: CatalogRow[], kind: string) => catalog.find((row) => row.id === kind)?.later ?? [];

// The one draft an add sheet holds: a new one discards the old, and so does
// closing the sheet before the draft was added.
export function useDraftSlot() {
  const draft = useRef<string | null>(null);
  const closed = useRef(false);
  useEffect(() => {
    closed.current = false;
    return () => {
      closed.current = true;
      if (draft.current) void ProviderCommands.discardDraft(draft.current).catch(() => undefined);
      draft.current = null;
    };
  }, []);
  return {
    current: () => draft.current,
    // A test that answers after the sheet closed leaves nothing behind.
    hold: (id: string) => {
      if (draft.current && draft.current !== id) void ProviderCommands.discardDraft(draft.current).catch(() => undefined);
      draft.current = closed.current ? null : id;
      if (closed.current) void ProviderCommands.discardDraft(id).catch(() => undefined);
    },
    discard: () => {
      if (draft.current) void ProviderCommands.discardDraft(draft.current).catch(() => undefined);
      draft.current = null;
    },
    // Added: nothing left to discard.
    forget: () => {
      draft.current = null;
    },
  };
}

// Adding after a test: plainly after a pass, as not tested when the service
// was out of reach; any other failure can't be added.
export function AddButton({ passed, unreachable, busy, onAdd }: { passed: boolean; unreachable: boolean; busy: boolean; onAdd: () => void }) {
  if (!passed && !unreachable) return null;
  return (
    <Button loading={busy} disabled={busy} onClick={onAdd}>
      {passed ? <Trans>Add provider</Trans> : <Trans>Add as Not tested</Trans>}
    </Button>
  );
}
