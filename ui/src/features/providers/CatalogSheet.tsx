// Adding a catalogue service: its key is tested first (a service that needs
// none is tested as soon as the sheet opens), then added with the roles
// ticked.
import { useEffect, useRef, useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice } from "../../kit";
import { ProviderCommands } from "./commands";
import { AddButton, RoleChecks, useDraftSlot } from "./parts";
import { commandErrorMessage, offeredRoles, unsetRoles } from "./rules";
import { setProvidersList, useProvidersList } from "./store";
import type { CatalogRow, RoleWord, TestAnswer } from "./types";

const NAME_LIMIT = 80;

export function CatalogSheet({ row, onDone }: { row: CatalogRow; onDone: () => void }) {
  const { t } = useLingui();
  const list = useProvidersList();
  const slot = useDraftSlot();
  const [key, setKey] = useState("");
  const [keyError, setKeyError] = useState("");
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState<TestAnswer | null>(null);
  const [name, setName] = useState("");
  const [ticked, setTicked] = useState<RoleWord[]>(() => (list ? unsetRoles(list, offeredRoles(row)) : []));
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState("");

  const test = async () => {
    const pasted = key.trim();
    if (row.needsKey && !pasted) {
      setKeyError(t`Paste the API key.`);
      return;
    }
    setTesting(true);
    setKeyError("");
    setAddError("");
    slot.discard();
    setTested(null);
    try {
      const answer = await ProviderCommands.test(row.id, pasted || null, null, null);
      slot.hold(answer.draft);
      setTested(answer);
      setKey("");
      if (answer.ok && list) setTicked(unsetRoles(list, offeredRoles(row, answer)));
    } catch (failure) {
      setKeyError(commandErrorMessage(failure));
    } finally {
      setTesting(false);
    }
  };

  const autoTested = useRef(false);
  useEffect(() => {
    if (row.needsKey || autoTested.current) return;
    autoTested.current = true;
    void test();
    // Once, when the sheet opens.
  }, []);

  const change = () => {
    slot.discard();
    setTested(null);
    setAddError("");
  };

  const add = async () => {
    const draft = slot.current();
    if (!draft) return;
    setAdding(true);
    setAddError("");
    try {
      const roles = ticked.filter((role) => offered.includes(role));
      const next = await ProviderCommands.add(draft, name.trim() || null, roles, null);
      slot.forget();
      setProvidersList(next);
      onDone();
    } catch (failure) {
      // The draft is used up by any add.
      slot.forget();
      setTested(null);
      setAddError(commandErrorMessage(failure));
    } finally {
      setAdding(false);
    }
  };

  const passed = tested?.ok ? tested : null;
  const failed = tested && !tested.ok ? tested : null;
  const unreachable = failed?.failure.kind === "unreachable";
  const offered = offeredRoles(row, passed ?? undefined);
  const entryName = row.name;
  const canAdd = passed !== null || unreachable;

  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-catalog-sheet={row.id}>
      {row.keyHint && <p className="text-sm text-muted">{row.keyHint}</p>}
      {row.needsKey &&
        (tested && tested.last4 ? (
          <div className="flex items-center gap-3">
            <span className="font-mono text-sm" data-masked-key="">
              {"•".repeat(12)}
              {tested.last4}
            </span>
            <Button size="small" type="text" onClick={change}>
              <Trans>Change</Trans>
            </Button>
          </div>
        ) : (
          <Input
            label={t`API key`}
            type="password"
            autoComplete="off"
            spellCheck={false}
            value={key}
            onChange={(event) => {
              setKey(event.target.value);
              setKeyError("");
            }}
            onKeyDown={(event) => event.key === "Enter" && void test()}
            error={keyError || undefined}
          />
        ))}
      {!row.needsKey && keyError && <Notice tone="bad">{keyError}</Notice>}
      {failed && !unreachable && (
        <Notice tone="bad" role="alert">
          {failed.failure.message}
        </Notice>
      )}
      {unreachable && (
        <Notice tone="warn" role="alert">
          <Trans>Couldn’t reach {entryName}</Trans>
        </Notice>
      )}
      {passed && <TestedAbilities models={passed.models} imageModels={passed.imageModels} row={row} />}
      {canAdd && (
        <>
          <Input
            label={t`Name`}
            description={t`Optional`}
            maxLength={NAME_LIMIT}
            placeholder={row.name}
            value={name}
            onChange={(event) => setName(event.target.value.slice(0, NAME_LIMIT))}
          />
          <RoleChecks roles={offered} ticked={ticked} onChange={setTicked} />
        </>
      )}
      {addError && (
        <Notice tone="bad" role="alert">
          {addError}
        </Notice>
      )}
      <div className="flex flex-wrap gap-2">
        {!canAdd && (!row.needsKey || !tested) && (
          <Button loading={testing} disabled={testing} onClick={() => void test()}>
            {row.needsKey ? <Trans>Test key</Trans> : <Trans>Test again</Trans>}
          </Button>
        )}
        <AddButton passed={passed !== null} unreachable={unreachable} busy={adding} onAdd={() => void add()} />
      </div>
    </div>
  );
}

function TestedAbilities({ models, imageModels, row }: { models: string[]; imageModels: string[]; row: CatalogRow }) {
  const { t } = useLingui();
  const first = models[0];
  const moreModels = models.length - 1;
  const later = row.later.filter((word) => word === "video" || word === "speech");
  return (
    <Notice tone="ok" title={t`The key works`}>
      <ul className="flex list-disc flex-col gap-1 pl-4 text-sm">
        {first !== undefined && (
          <li>{moreModels > 0 ? t`Agent work with ${first} and ${moreModels} more models` : t`Agent work with ${first}`}</li>
        )}
        <li>
          {imageModels.length > 0
            ? (() => {
                const names = imageModels.join(", ");
                return t`Images with ${names}`;
              })()
            : row.image
              ? t`No image models on this key`
              : t`This service makes no images here`}
        </li>
        {later.length > 0 && <li>{t`Video and speech: Not offered by this adapter yet`}</li>}
      </ul>
    </Notice>
  );
}
