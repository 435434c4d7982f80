// A custom endpoint: a name, its interface style, its base address and an
// optional key, tested before it is added for agent work.
import { useState } from "react";
import { Trans, useLingui } from "@lingui/react/macro";
import { Button, Input, Notice, Select, Textarea } from "../../kit";
import { ProviderCommands } from "./commands";
import { AddButton, useDraftSlot } from "./parts";
import { commandErrorMessage, splitModels } from "./rules";
import { setProvidersList, useProvidersList } from "./store";
import type { TestAnswer } from "./types";

const NAME_LIMIT = 80;
type Style = "chat" | "responses" | "anthropic";

export function CustomSheet({ onDone }: { onDone: () => void }) {
  const { t } = useLingui();
  const list = useProvidersList();
  const slot = useDraftSlot();
  const [name, setName] = useState("");
  const [nameError, setNameError] = useState("");
  const [style, setStyle] = useState<Style>("chat");
  const [baseUrl, setBaseUrl] = useState("");
  const [key, setKey] = useState("");
  const [testing, setTesting] = useState(false);
  const [testError, setTestError] = useState("");
  const [tested, setTested] = useState<TestAnswer | null>(null);
  const [chosen, setChosen] = useState("");
  const [typed, setTyped] = useState("");
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState("");

  const styles: { value: Style; label: string; path: string }[] = [
    { value: "chat", label: t`OpenAI-compatible · Chat Completions`, path: "/v1/chat/completions" },
    { value: "responses", label: t`OpenAI Responses`, path: "/v1/responses" },
    { value: "anthropic", label: t`Anthropic-compatible · Messages`, path: "/v1/messages" },
  ];

  // Any change of what was tested makes the test stale.
  const changed = <T,>(set: (value: T) => void) => (value: T) => {
    set(value);
    slot.discard();
    setTested(null);
    setTestError("");
    setAddError("");
  };

  const test = async () => {
    setTesting(true);
    setTestError("");
    setAddError("");
    slot.discard();
    setTested(null);
    try {
      const answer = await ProviderCommands.test("custom", key.trim() || null, baseUrl.trim(), style);
      slot.hold(answer.draft);
      setTested(answer);
      if (answer.ok) setChosen(answer.models[0] ?? "");
    } catch (failure) {
      setTestError(commandErrorMessage(failure));
    } finally {
      setTesting(false);
    }
  };

  const listed = tested?.ok ? tested.models : [];
  const unreachable = tested !== null && !tested.ok && tested.failure.kind === "unreachable";
  const canAdd = tested?.ok === true || unreachable;

  const add = async () => {
    const draft = slot.current();
    if (!draft) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setNameError(t`Give it a name.`);
      return;
    }
    const models = listed.length > 0 ? [chosen, ...listed.filter((model) => model !== chosen)] : splitModels(typed);
    setAdding(true);
    setAddError("");
    try {
      const next = await ProviderCommands.add(draft, trimmed, list?.roles.agent ? [] : ["agent"], models);
      slot.forget();
      setProvidersList(next);
      onDone();
    } catch (failure) {
      slot.forget();
      setTested(null);
      setAddError(commandErrorMessage(failure));
    } finally {
      setAdding(false);
    }
  };

  const store = list?.store ?? "";
  const path = styles.find((s) => s.value === style)?.path ?? "";
  return (
    <div className="flex flex-col gap-4 px-5 pb-5" data-custom-sheet="">
      <Input
        label={t`Name`}
        maxLength={NAME_LIMIT}
        value={name}
        error={nameError || undefined}
        onChange={(event) => {
          setName(event.target.value.slice(0, NAME_LIMIT));
          setNameError("");
        }}
      />
      <div className="flex flex-col gap-1">
        <span className="text-sm font-medium">
          <Trans>API style</Trans>
        </span>
        <Select id="custom-style" value={style} options={styles.map(({ value, label }) => ({ value, label }))} onChange={(value) => value && changed(setStyle)(value as Style)} />
        <span className="font-mono text-xs text-faint">{path}</span>
      </div>
      <Input label={t`Base URL`} placeholder="https://" spellCheck={false} value={baseUrl} onChange={(event) => changed(setBaseUrl)(event.target.value)} />
      <Input
        label={t`API key`}
        description={t`Leave empty for a local server with no key.`}
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={key}
        onChange={(event) => changed(setKey)(event.target.value)}
      />
      {testError && (
        <Notice tone="bad" role="alert">
          {testError}
        </Notice>
      )}
      {tested && !tested.ok && (
        <Notice tone={unreachable ? "warn" : "bad"} role="alert">
          {tested.failure.message}
        </Notice>
      )}
      {canAdd &&
        (listed.length > 0 ? (
          <div className="flex flex-col gap-1">
            <span className="text-sm font-medium">
              <Trans>Default model</Trans>
            </span>
            <Select id="custom-model" value={chosen} options={listed.map((model) => ({ value: model, label: model }))} onChange={(value) => value && setChosen(String(value))} />
          </div>
        ) : (
          <Textarea
            label={t`Model IDs`}
            description={t`The server didn’t list its models; type the IDs to use.`}
            rows={2}
            spellCheck={false}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
          />
        ))}
      <p className="text-xs text-faint">
        <Trans>A custom endpoint does agent work only. Only the key goes to {store}; the name, URL and models are kept in Pellora’s settings on this computer.</Trans>
      </p>
      {addError && (
        <Notice tone="bad" role="alert">
          {addError}
        </Notice>
      )}
      <div className="flex flex-wrap gap-2">
        <Button type={canAdd ? "outlined" : "default"} loading={testing} disabled={testing} onClick={() => void test()}>
          <Trans>Test</Trans>
        </Button>
        <AddButton passed={tested?.ok === true} unreachable={unreachable} busy={adding} onAdd={() => void add()} />
      </div>
    </div>
  );
}
