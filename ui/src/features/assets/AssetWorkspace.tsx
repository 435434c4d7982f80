// The asset workspace of the signed-in person: the one asset import in
// progress with its three steps (choose the file, register the asset, upload
// its file), and the latest known assets, which every asset view shares.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { t } from "@lingui/core/macro";
import { useHeldDraft } from "../../app/held-draft";
import { useRequestContext } from "../../app/RequestContext";
import { checkMediaFile } from "../media/file-checks";
import { rememberOriginal } from "../media/originals";
import { mediaErrorText } from "../content/error-texts";
import { newerRecord } from "../content/section/records-cache";
import { registerAsset, uploadAssetFile, type AssetRecord, type Registration } from "./asset-calls";

export interface AssetImport {
  key: string;
  projectId: string;
  id: string;
  name: string;
  file: File | null;
  filePath: string | null;
  fileHash: string | null;
  asset: AssetRecord | null;
  registration: Registration | null;
  busy: boolean;
  error: string;
}

export const NAME_MOST = 120;
export const nameFits = (name: string) => {
  const length = [...name.trim()].length;
  return length >= 1 && length <= NAME_MOST;
};

// An import the person has done nothing with may go without asking.
export const importUntouched = (d: AssetImport) =>
  !d.busy && !d.error && !d.file && !d.registration && d.name === (d.asset?.name ?? "");

export function newImport(projectId: string, asset: AssetRecord | null): AssetImport {
  return {
    key: crypto.randomUUID(),
    projectId,
    id: asset?.id ?? crypto.randomUUID(),
    name: asset?.name ?? "",
    file: null,
    filePath: null,
    fileHash: null,
    asset,
    registration: null,
    busy: false,
    error: "",
  };
}

export interface AssetWorkspaceValue {
  draft: AssetImport | null;
  draftRef: RefObject<AssetImport | null>;
  setDraft: (next: AssetImport | null | ((latest: AssetImport | null) => AssetImport | null)) => void;
  records: ReadonlyMap<string, AssetRecord>;
  remember: (asset: AssetRecord) => void;
  remove: (id: string) => void;
  refresh: number;
  invalidate: () => void;
  chooseFile: (file: File, path: string | null) => Promise<void>;
  // Registers the import's asset: the asset, or null when it wasn't.
  register: () => Promise<AssetRecord | null>;
  upload: () => Promise<AssetRecord | null>;
}

const Context = createContext<AssetWorkspaceValue | null>(null);

export function useAssetWorkspace(): AssetWorkspaceValue {
  const value = useContext(Context);
  if (!value) throw new Error("Asset workspace context is missing");
  return value;
}

export function AssetWorkspaceProvider({ children }: { children: ReactNode }) {
  const context = useRequestContext();
  const { paused, request, session, setNotice } = context;
  const userId = session.user.id;
  const { draft, draftRef, setDraft } = useHeldDraft<AssetImport>(paused);
  const [records, setRecords] = useState<ReadonlyMap<string, AssetRecord>>(new Map());
  const removed = useRef(new Set<string>());
  const [refresh, setRefresh] = useState(0);
  const generation = useRef(0);
  const pausedRef = useRef(paused);
  pausedRef.current = paused;

  const invalidate = useCallback(() => setRefresh((n) => n + 1), []);
  const remember = useCallback((asset: AssetRecord) => {
    setRecords((held) => (newerRecord(held.get(asset.id), asset, removed.current) ? new Map(held).set(asset.id, asset) : held));
  }, []);
  const remove = useCallback(
    (id: string) => {
      removed.current.add(id);
      setRecords((held) => {
        const next = new Map(held);
        next.delete(id);
        return next;
      });
      invalidate();
    },
    [invalidate],
  );

  // A pause or resume drops what is under way: answers of an older
  // generation change nothing.
  useEffect(() => {
    generation.current += 1;
  }, [paused]);
  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  // Runs one step on the current import: the answer applies only while the
  // import and the generation are the ones it started with.
  const step = useCallback(
    async <T,>(work: (held: AssetImport, current: () => boolean) => Promise<T>): Promise<T | null> => {
      const held = draftRef.current;
      if (!held) return null;
      const mine = generation.current;
      const current = () => generation.current === mine && draftRef.current?.key === held.key;
      setDraft({ ...held, busy: true, error: "" });
      try {
        return await work(held, current);
      } catch (failure) {
        if (current()) setDraft((d) => d && { ...d, busy: false, error: mediaErrorText(failure) });
        return null;
      }
    },
    [setDraft],
  );

  const chooseFile = useCallback(
    async (file: File, path: string | null) => {
      const held = draftRef.current;
      if (!held || held.busy || pausedRef.current || (held.registration && !held.asset)) return;
      await step(async (start, current) => {
        const checked = await checkMediaFile(file);
        if (!current()) return;
        const asset = start.asset;
        if (asset && (checked.sha256 !== asset.sha256 || checked.file.size !== asset.size || checked.mimeType !== asset.mimeType)) {
          setDraft((d) => d && { ...d, busy: false, error: t`This is a different file. Select the original to resume, or import it with a new immutable identity.` });
          return;
        }
        if (asset) await rememberOriginal(userId, start.projectId, asset.id, path).catch(() => undefined);
        setDraft((d) => d && { ...d, busy: false, file: checked.file, filePath: path, fileHash: checked.sha256, name: asset?.name || d.name || checked.file.name });
      });
    },
    [step, setDraft, userId],
  );

  const register = useCallback(async (): Promise<AssetRecord | null> => {
    const held = draftRef.current;
    if (!held || !held.file || !held.fileHash || held.busy || held.asset || pausedRef.current) return null;
    const registration = held.registration ?? {
      id: held.id,
      originalName: held.file.name,
      name: held.name.trim(),
      mimeType: held.file.type,
      size: held.file.size,
      sha256: held.fileHash,
    };
    if (!nameFits(registration.name)) {
      setDraft({ ...held, error: t`Use an asset name of 1–120 characters.` });
      return null;
    }
    setDraft({ ...held, registration });
    return step(async (start, current) => {
      const asset = await registerAsset(request, start.projectId, registration);
      if (!current()) return null;
      await rememberOriginal(userId, start.projectId, asset.id, start.filePath).catch(() => undefined);
      remember(asset);
      invalidate();
      context.invalidate();
      setDraft((d) => d && { ...d, busy: false, asset });
      return asset;
    });
  }, [step, request, setDraft, remember, invalidate, context, userId]);

  const upload = useCallback(async (): Promise<AssetRecord | null> => {
    const held = draftRef.current;
    if (!held || !held.file || !held.asset || held.busy || pausedRef.current) return null;
    return step(async (start, current) => {
      const asset = await uploadAssetFile(request, start.asset!.id, start.file!, (read) => {
        if (!current()) return false;
        remember(read);
        return true;
      });
      if (!asset || !current()) return null;
      remember(asset);
      invalidate();
      context.invalidate();
      const name = asset.name;
      // Read back after the transfer: only an accessible asset is uploaded.
      // Otherwise the import stays, with its file, and says what to do.
      if (asset.state === "transferring") throw new Error(t`Pellora is still processing “${name}”. Your file is kept; upload it again in a moment.`);
      if (asset.state !== "accessible") throw new Error(t`“${name}” didn’t upload: Pellora doesn’t have its file. Your file is kept; upload it again.`);
      setDraft(null);
      setNotice(t`“${name}” is uploaded. Nothing is published until you review a post and send it.`);
      return asset;
    });
  }, [step, request, remember, invalidate, context, setDraft, setNotice]);

  const value = useMemo<AssetWorkspaceValue>(
    () => ({ draft, draftRef, setDraft, records, remember, remove, refresh, invalidate, chooseFile, register, upload }),
    [draft, setDraft, records, remember, remove, refresh, invalidate, chooseFile, register, upload],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
