// Choosing what fills a role: the provider, its model and, for images, the
// default shape.
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Notice, RadioCards, Select } from "../../kit";
import { ProviderCommands } from "./commands";
import { commandErrorMessage, DEFAULT_SHAPE, IMAGE_SHAPES, roleTitle, shapeLabel } from "./rules";
import { setProvidersList, useProvidersList } from "./store";
import { isCodex, isSignIn, type ProviderRow, type RoleWord } from "./types";

const modelsFor = (row: ProviderRow | undefined, role: RoleWord) => (row ? (role === "image" ? row.imageModels : row.models) : []);

export function RoleSheet({ role, onDone }: { role: RoleWord; onDone: () => void }) {
  const { t } = useLingui();
  const list = useProvidersList();
  const current = list?.roles[role] ?? null;
  const [provider, setProvider] = useState<string | undefined>(current?.provider);
  const [model, setModel] = useState<string | null>(current?.model ?? null);
  const [shape, setShape] = useState<string>(current?.shape ?? DEFAULT_SHAPE);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  if (!list) return null;

  const able = list.providers.filter((row) => row.can.includes(role));
  const unable = list.providers.filter((row) => !row.can.includes(role)).map((row) => row.name);
  const chosen = able.find((row) => row.id === provider);
  const models = modelsFor(chosen, role);
  const shownModel = model !== null && models.includes(model) ? model : (models[0] ?? null);

  const pick = (id: string) => {
    setProvider(id);
    const row = able.find((r) => r.id === id);
    const list = modelsFor(row, role);
    setModel(id === current?.provider && current.model && list.includes(current.model) ? current.model : (list[0] ?? null));
  };

  const save = async (next: string | null) => {
    setBusy(true);
    setError("");
    try {
      setProvidersList(await ProviderCommands.setRole(role, next, next ? shownModel : null, next && role === "image" ? shape : null));
      onDone();
    } catch (failure) {
      setError(commandErrorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const keyNote = (row: ProviderRow) => (isCodex(row) ? t`ChatGPT account` : isSignIn(row) ? t`signed in` : row.last4 ? `••••${row.last4}` : "");
  const aside = (row: ProviderRow) => {
    const other = row.usedFor.filter((r) => r !== role);
    if (other.length > 0) {
      const use = other.map((r) => roleTitle(r as RoleWord)).join(", ");
      return t`Also used for ${use}`;
    }
    if (isSignIn(row) || isCodex(row)) return t`Counts against your plan`;
    return role === "image" ? t`Billed per image` : "";
  };

  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-role-sheet={role}>
      {able.length === 0 ? (
        <p className="text-sm text-muted">
          <Trans>None of the providers on this computer can do this yet.</Trans>
        </p>
      ) : (
        <RadioCards
          aria-label={roleTitle(role)}
          value={provider}
          onChange={pick}
          options={able.map((row) => ({
            value: row.id,
            label: (
              <span>
                {row.name}
                {keyNote(row) && <span className="text-muted"> · {keyNote(row)}</span>}
              </span>
            ),
            aside: <span className="text-xs text-faint">{aside(row)}</span>,
          }))}
        />
      )}
      {unable.length > 0 &&
        (() => {
          const names = unable.join(", ");
          return <p className="text-xs text-faint">{t`Can’t do this: ${names}`}</p>;
        })()}
      {chosen && models.length > 0 && (
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium">
            <Trans>Model</Trans>
          </span>
          <Select id={`role-model-${role}`} value={shownModel ?? undefined} options={models.map((m) => ({ value: m, label: m }))} onChange={(value) => value !== undefined && setModel(String(value))} />
        </div>
      )}
      {chosen && role === "image" && (
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium">
            <Trans>Default shape</Trans>
          </span>
          <Select id="role-shape" value={shape} options={IMAGE_SHAPES.map((s) => ({ value: s, label: shapeLabel(s) }))} onChange={(value) => value !== undefined && setShape(String(value))} />
        </div>
      )}
      {error && (
        <Notice tone="bad" role="alert">
          {error}
        </Notice>
      )}
      <div className="flex flex-wrap gap-2">
        <Button loading={busy} disabled={busy || !chosen} onClick={() => void save(provider ?? null)}>
          <Trans>Save</Trans>
        </Button>
        {current && (
          <Button type="outlined" disabled={busy} onClick={() => void save(null)}>
            <Trans>Stop using</Trans>
          </Button>
        )}
      </div>
    </div>
  );
}
